/*
 * Runs one load or save per compute() call, with ioMode() choosing the direction. A load fills
 * m_output for takeOutput() to hand on, while a save writes input(). A step that fails returns
 * early, before the success status is set.
 */
#include <Ravelith/IO/RavelithFileIoAlgorithm.h>

namespace Ravelith {

namespace {
constexpr const char* ravelithFileIoCategory = "IO.RavelithFileIo";
}

RavelithFileIoAlgorithm::RavelithFileIoAlgorithm(const DataList& data) : IoAlgorithm(data) {}

RavelithFileIoAlgorithm::~RavelithFileIoAlgorithm() = default;

// A null created only asks whether the algorithm fits; otherwise the caller receives a raw pointer
// to a new object.
bool RavelithFileIoAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (created)
        *created = new RavelithFileIoAlgorithm(data);
    return true;
}

void RavelithFileIoAlgorithm::compute()
{
    // Clearing first keeps an earlier load's data from surviving a failed run.
    m_output.clear();
    RavelithFile file{Filesystem::Path(location()), progress()};
    if (ioMode() == Load)
    {
        auto loaded = file.load(-1);
        if (!loaded)
            return fail(ravelithFileIoCategory, "Could not load file '" + location() + "'");
        m_output = std::move(*loaded);
    }
    else
    {
        const int mode = p_compression;
        if (mode != RavelithFile::NoCompression && mode != RavelithFile::Zstd)
            return fail(ravelithFileIoCategory, "Unknown compression mode " + std::to_string(mode));
        file.setCompression(static_cast<RavelithFile::CompressionMode>(mode));
        file.setCompressionOverride(m_overrides);
        file.setCommitMode(m_commit);
        if (!file.save(input()))
            return fail(ravelithFileIoCategory, "Could not save file '" + location() + "'", Error, file.saveError());
    }
    setStatus(Success);
}

OwningDataList RavelithFileIoAlgorithm::takeOutput()
{
    return std::move(m_output);
}

} // namespace Ravelith
