#pragma once

#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/IO/RavelithFile.h>

#include <map>
#include <string>
#include <vector>

namespace Ravelith {

/// Loads and saves container files (".vkt") through the IO algorithm interface, id "IO.RavelithFileIo".
/// Created on an empty list it loads every object of the file; created on data it saves all of it. The status
/// is 1 when the file could not be read or written.
class RavelithFileIoAlgorithm : public IoAlgorithm
{
public:
    explicit RavelithFileIoAlgorithm(const DataList& data = {});
    ~RavelithFileIoAlgorithm() override;

    /// Any list: empty loads, anything else is saved.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void compute() override;
    OwningDataList takeOutput() override;
    std::vector<std::string> supportedFileExtensions() const override { return {"vkt"}; }

    /// The compression of every block without an override (the parameter "compression": 0 none, 65 zstd).
    void setCompression(RavelithFile::CompressionMode mode) { p_compression = static_cast<int>(mode); }
    /// Compression per data name.
    void setCompressionOverride(std::map<std::string, RavelithFile::CompressionMode> overrides)
    {
        m_overrides = std::move(overrides);
    }

    /// How a saved file takes its name (RavelithFile::setCommitMode).
    void setCommitMode(Filesystem::CommitMode mode) { m_commit = mode; }

    Parameter<int> p_compression{"compression", 0, this};

private:
    std::map<std::string, RavelithFile::CompressionMode> m_overrides;
    Filesystem::CommitMode m_commit = Filesystem::CommitMode::Replace;
    OwningDataList m_output;
};

} // namespace Ravelith
