/*
 * Gives algorithms their default behaviour, an empty output and no survival of deleted data, and
 * the common part of file input and output. An IoAlgorithm built with data saves it, one built
 * with none loads. Failures go through fail, which sets the status and writes the log together.
 */
#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Core/Timer.h>

namespace Ravelith {

Algorithm::~Algorithm() = default;

OwningDataList Algorithm::takeOutput()
{
    return {};
}

bool Algorithm::survivesDataDeletion(const Data*) const
{
    return false;
}

IoAlgorithm::IoAlgorithm(const DataList& dataToSave) : m_mode(dataToSave.empty() ? Load : Save), m_input(dataToSave) {}

IoAlgorithm::~IoAlgorithm() = default;

bool IoAlgorithm::canLoad(const Filesystem::Path& path) const
{
    const std::string name = String::toLowerCopy(path.fileName());
    for (const auto& ext : supportedFileExtensions())
    {
        std::string suffix(1, '.');
        suffix += String::toLowerCopy(ext);
        // The name must be longer than the suffix, so a file called only ".png" is refused. With
        // the extension "PNG", "Scan.png" matches and "scanpng" does not.
        if (name.size() > suffix.size() && String::endsWith(name, suffix))
            return true;
    }
    return false;
}

std::string IoAlgorithm::suggestedSaveFileName() const
{
    std::string base = "data";
    if (Data* first = m_input.getItem(0); first && !first->name().empty())
        base = first->name();
    const auto exts = supportedFileExtensions();
    return exts.empty() ? base : base + "." + exts.front();
}

void IoAlgorithm::configureFromGlobalSettings()
{
    // On a fully built object typeid names the most derived class, so each subclass has settings
    // under its own key.
    const std::string name = Platform::demangleTypeName(typeid(*this).name());
    GlobalSettings::get().load(name, *this);
}

void IoAlgorithm::fail(const std::string& category, const std::string& message, int status, const std::string& reason)
{
    setStatus(status, reason.empty() ? message : reason);
    Log::write(Log::Error, category, "{}", message);
}

} // namespace Ravelith
