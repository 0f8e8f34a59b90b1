#pragma once

#include <Ravelith/Core/ByteBuffer.h>
#include <Ravelith/IO/ImageFileIoAlgorithm.h>

#include <memory>
#include <optional>
#include <vector>

namespace Ravelith {

/// Reads and writes 2-D image files (PNG), id "IO.ImageIo".
///
/// 8- and 16-bit images with 1 (grey), 2 (grey and alpha), 3 (RGB) or 4 (RGBA) channels; palette images and
/// grey levels below 8 bits are expanded to 8 bits, a transparency chunk to an alpha channel. A picture shows the
/// front of the world (-y; the world's y axis points to the back) at its top, as viewers of medical images draw an
/// axial slice. A file read gives an image whose pixel row 0 is the top row of the picture, placed with the
/// identity (its y axis pointing to the back, down the picture), and the set's property "topDown" is true. An
/// image is written top row first unless its y axis points more to the front than along any other axis of the
/// world (as in a slice of a scan whose rows run from the back to the front): then its last row is the top row of
/// the picture. Columns keep their order. Only uint8 and uint16 images of one frame and one slice can be written.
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

    static std::unique_ptr<SharedImageSet> load(const Filesystem::Path& path);
    /// The image of the bytes of a PNG file; null, with a log line, when they are not one.
    static std::unique_ptr<SharedImageSet> load(ByteBufferView bytes);
    /// The bytes of a PNG file for the set; empty optional when it cannot be stored.
    static std::optional<std::vector<uint8_t>> encode(const SharedImageSet& set);
    /// Writes the set; with a progress object, a task "Writing <file name>" on it counts the bytes written.
    static bool save(const SharedImageSet& set, const Filesystem::Path& path, Progress* progress = nullptr);

protected:
    std::unique_ptr<SharedImageSet> loadFile(const Filesystem::Path& path) const override;
    bool saveFile(const SharedImageSet& set, const Filesystem::Path& path) const override;
};

} // namespace Ravelith
