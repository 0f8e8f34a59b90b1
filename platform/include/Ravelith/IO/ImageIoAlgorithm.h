#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/IO/ImageFileIoAlgorithm.h>

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Ravelith {

/// Reads and writes 2-D image files (PNG), id "IO.ImageIo".
///
/// 8- and 16-bit images with 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA) channels; palette images and
/// grey levels below 8 bits are expanded to 8 bits, a transparency chunk to an alpha channel. A picture is laid out
/// from the world, whatever order the image's pixels are stored in (pictureLayout): the patient's left on its left,
/// the front or the head at its top. A file read gives an image whose pixel row 0 is the top row of the picture and
/// whose column 0 is its left column, placed so that it is written back as it was read: its x axis to the patient's
/// right (-x of the world, whose x axis points to the patient's left), its y axis to the back (+y), down the picture,
/// and its z axis to the feet (-z); the set's property "topDown" is true. Only uint8 and uint16 images of one frame
/// and of one voxel along one of their axes can be written: a 2-D image, or a single plane stored as a volume (one
/// coronal or sagittal slice, 181x1x181), which is the picture of its other two axes (pictureAxes).
class ImageIoAlgorithm : public ImageFileIoAlgorithm
{
public:
    explicit ImageIoAlgorithm(const DataList& data = {});
    ~ImageIoAlgorithm() override;

    /// An empty list (load) or a list of exactly one image set (save).
    static bool createCompatible(const DataList& data, Algorithm** created)
    {
        return createCompatibleAs<ImageIoAlgorithm>(data, created);
    }

    std::vector<std::string> supportedFileExtensions() const override { return {"png"}; }

    /// How the pixels of a 2-D image become a picture: the picture's columns follow the image's y axis when
    /// `transposed`, else its x axis, and its rows the other one; column c from the left is pixel c along its axis,
    /// counted from the axis's end when `columnsReversed`, and row r from the top likewise with `rowsReversed`.
    struct PictureLayout
    {
        bool transposed = false;
        bool columnsReversed = false;
        bool rowsReversed = false;
    };

    /// The layout of a picture of a 2-D image placed by the image -> world matrix. The image's plane is axial,
    /// coronal or sagittal by the world axis its normal points most along. The picture's columns run along the image
    /// axis that points more along the world's left-right axis (in a sagittal plane, more along front-back), its
    /// rows along the other; each is ordered so that the patient's left comes first on the columns (the front in a
    /// sagittal plane), and the front (axial) or the head (coronal, sagittal) on the rows. An image placed with the
    /// identity, its x axis to the patient's left, is drawn with its columns reversed.
    static PictureLayout pictureLayout(const Eigen::Matrix4d& imageToWorld);

    /// The axes of the picture of an image of the dimensions: an image of one voxel along one of its axes is the 2-D
    /// image of the other two, whose pixels its memory holds in their order (the first of them fastest); the two
    /// axes in their order and then that one. Of several axes of one voxel, the last one is taken (z before y
    /// before x). None for an image of more than one voxel along every axis.
    static std::optional<std::array<int, 3>> pictureAxes(const Eigen::Vector3i& dimensions);

    static std::unique_ptr<SharedImageSet> load(const Filesystem::Path& path);
    /// The image of the bytes of a PNG file; null, with a log line, when they are not one.
    static std::unique_ptr<SharedImageSet> load(ByteBufferView bytes);
    /// The bytes of a PNG file for the set; empty optional when it cannot be stored. Here and in save, memory that
    /// runs out throws std::bad_alloc (OutOfMemory with the bytes asked for, where known).
    static std::optional<std::vector<uint8_t>> encode(const SharedImageSet& set);
    /// Writes the set; with a progress object, a task "Writing <file name>" on it counts the bytes written.
    static bool save(const SharedImageSet& set, const Filesystem::Path& path, Progress* progress = nullptr);

protected:
    std::unique_ptr<SharedImageSet> loadFile(const Filesystem::Path& path) const override;
    bool saveFile(const SharedImageSet& set, const Filesystem::Path& path) const override;
};

} // namespace Ravelith
