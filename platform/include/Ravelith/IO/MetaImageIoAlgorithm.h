#pragma once

#include <Ravelith/Core/Parameter.h>
#include <Ravelith/IO/ImageFileIoAlgorithm.h>

#include <memory>
#include <vector>

namespace Ravelith {

/// Reads and writes MetaImage files, id "IO.MetaImageIo": ".mha" (header and data in one file) and ".mhd"
/// (header, with the data in a separate file next to it).
///
/// All eight pixel types, channels (ElementNumberOfChannels), spacing, Offset and TransformMatrix, 2-D and 3-D
/// images, raw or zlib-compressed data, either byte order. A fourth dimension becomes the frames of the set.
/// A data file is only read from the header's folder or below it: absolute paths and ".." are refused.
/// Shift and scale, which the format does not know, are written as "IntensityShift" and "IntensityScale"
/// when they are not 0 and 1. Half-float images are written as float.
class MetaImageIoAlgorithm : public ImageFileIoAlgorithm
{
public:
    /// Loads when the list is empty; saves the one image set of the list otherwise.
    explicit MetaImageIoAlgorithm(const DataList& data = {});
    ~MetaImageIoAlgorithm() override;

    static bool createCompatible(const DataList& data, Algorithm** created)
    {
        return createCompatibleAs<MetaImageIoAlgorithm>(data, created);
    }

    std::vector<std::string> supportedFileExtensions() const override { return {"mhd", "mha"}; }

    /// The image set of a header file; null, with a log line, when it cannot be read.
    static std::unique_ptr<SharedImageSet> load(const Filesystem::Path& path);
    /// Writes the set; an ".mhd" path gets its data in a file of the same base name (".raw", or ".zraw" when
    /// compressed). With a progress object, a task "Writing <file name>" on it counts the bytes written (of the
    /// data file for ".mhd"). Memory that runs out throws std::bad_alloc (OutOfMemory with the bytes asked for, where
    /// known).
    static bool save(const SharedImageSet& set, const Filesystem::Path& path, bool compress,
                     Progress* progress = nullptr);

    /// Whether saving compresses the data (zlib).
    Parameter<bool> p_compress{"compress", false, this};

protected:
    std::unique_ptr<SharedImageSet> loadFile(const Filesystem::Path& path) const override;
    bool saveFile(const SharedImageSet& set, const Filesystem::Path& path) const override;
};

} // namespace Ravelith
