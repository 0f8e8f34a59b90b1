#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/IO/ImageFileIoAlgorithm.h>

#include <memory>
#include <optional>
#include <vector>

namespace Ravelith {

/// Reads and writes NIfTI-1 files (".nii", and gzip-compressed ".nii.gz"), id "IO.NiftiIo".
///
/// Dimensions 1 to 3 are space, the fourth becomes the frames of the set and the fifth the channels. All
/// eight pixel types and RGB24/RGBA32 (as 3 or 4 channels of uint8) are read; the scaling scl_slope/scl_inter
/// becomes shift and scale, except for RGB24/RGBA32, whose bytes are no intensities, and a file whose slope is set
/// but whose intercept is not finite is refused. The placement comes from the sform when its code is set, else from
/// the qform, else from the voxel sizes alone; an axis of one voxel places nothing, so its voxel size of 0 or not
/// finite is taken as 1 and an sform axis of no length for it is completed by the normal of the other two (towards the
/// right, front or top, whichever it lies nearest), as long as the voxel size the file states for it where that is
/// positive and finite, else of unit length. The writer refuses a placement that cannot place the voxels, naming its
/// fault, and a shift and scale that give no slope and intercept a single-precision header holds. NIfTI world
/// coordinates are RAS; they are turned into the LPS coordinates that MetaImage files use, so that both formats place
/// the same scan alike. The spacing read is the lengths of the placement's axes, and the voxel sizes written (pixdim)
/// are those lengths too: when the set's matrix scales, they are the spacing times the lengths of the matrix's axes,
/// and the file reads back with that spacing and a matrix of unit axes, every pixel in its place. Half-float images are
/// written as float. NIfTI-2 files are refused, and said to be.
class NiftiIoAlgorithm : public ImageFileIoAlgorithm
{
public:
    /// Loads when the list is empty; saves the one image set of the list otherwise.
    explicit NiftiIoAlgorithm(const DataList& data = {});
    ~NiftiIoAlgorithm() override;

    /// An empty list (load) or a list of exactly one image set (save).
    static bool createCompatible(const DataList& data, Algorithm** created)
    {
        return createCompatibleAs<NiftiIoAlgorithm>(data, created);
    }

    std::vector<std::string> supportedFileExtensions() const override { return {"nii", "nii.gz"}; }

    /// The image set of a file; null, with a log line, when it cannot be read.
    static std::unique_ptr<SharedImageSet> load(const Filesystem::Path& path);
    /// The image set of the bytes of a file (gzip-compressed or not).
    static std::unique_ptr<SharedImageSet> load(ByteBufferView bytes);
    /// The bytes of a file for the set (not compressed); empty optional when the set cannot be stored. Here and in
    /// save, memory that runs out throws std::bad_alloc (OutOfMemory with the bytes asked for, where known).
    static std::optional<std::vector<uint8_t>> encode(const SharedImageSet& set);
    /// Writes the set; gzip-compressed when the path ends in ".gz". With a progress object, a task "Writing <file
    /// name>" on it counts the bytes written (for a compressed file, those of its content).
    static bool save(const SharedImageSet& set, const Filesystem::Path& path, Progress* progress = nullptr);

protected:
    std::unique_ptr<SharedImageSet> loadFile(const Filesystem::Path& path) const override;
    bool saveFile(const SharedImageSet& set, const Filesystem::Path& path) const override;
};

} // namespace Ravelith
