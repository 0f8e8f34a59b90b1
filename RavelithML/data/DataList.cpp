#include <RavelithML/data/DataList.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <utility>

namespace Ravelith::ML {

namespace {

constexpr const char* dataListCategory = "ML.Utils.readDataList";

/// Values separated by tabs; a last value is kept only when it is not empty.
std::vector<std::string> splitDataListLine(const std::string& line)
{
    std::vector<std::string> values;
    size_t start = 0;
    while (true)
    {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        values.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    if (start < line.size())
        values.push_back(line.substr(start));
    return values;
}

/// A line ending of another system leaves one carriage return behind the line.
void dropCarriageReturn(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace

std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns)
{
    const std::string folder = Filesystem::Path(path).parentDirectory().makeAbsolute().string();

    // Opened once: what lies at the name when it is read is read whole, or named (a folder, a named pipe).
    Filesystem::InputFile input{Filesystem::Path(path)};
    const std::optional<ByteBuffer> bytes = input.readAll();
    if (!bytes)
    {
        if (input.error() == ENOENT)
            Log::write(Log::Error, dataListCategory, "Couldn't open datalist: {}", path);
        else
            Log::write(Log::Error, dataListCategory, "Couldn't open datalist: {}: {}", path, input.reason());
        return {};
    }
    std::istringstream file(bytes->toString());

    std::string line;
    if (std::getline(file, line))
        dropCarriageReturn(line);
    else
        line.clear();
    if (line.empty() || line.front() != '#')
    {
        Log::write(Log::Error, dataListCategory, "datalist file didn't start with '#', make sure it has a header");
        return {};
    }

    const std::vector<std::string> names = splitDataListLine(line.substr(1));
    std::vector<bool> isPathColumn(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i)
        for (const auto& column : pathColumns)
            if (names[i] == column)
                isPathColumn[i] = true;

    std::vector<std::vector<std::string>> columns(names.size());
    while (std::getline(file, line))
    {
        dropCarriageReturn(line);
        std::vector<std::string> values = splitDataListLine(line);
        for (size_t i = 0; i < values.size() && i < names.size(); ++i)
        {
            // Absolute values already name their file; only relative ones live under the list's folder.
            if (isPathColumn[i] && !Filesystem::Path(values[i]).isAbsolute())
                values[i] = fmt::format("{}/{}", folder, values[i]);
            columns[i].push_back(std::move(values[i]));
        }
    }

    std::map<std::string, std::vector<std::string>> result;
    for (size_t i = 0; i < names.size(); ++i)
        result[names[i]] = std::move(columns[i]);
    return result;
}

} // namespace Ravelith::ML
