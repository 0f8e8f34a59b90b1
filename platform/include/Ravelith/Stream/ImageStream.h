#pragma once

#include <Ravelith/Stream/Stream.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {

class ImageStream;
class SharedImage;
class SharedImageSet;

/// A frame of an image stream: one image or several taken at the same time.
class ImageStreamData : public StreamData
{
public:
    explicit ImageStreamData(const ImageStream* stream = nullptr);
    ~ImageStreamData() override;

    const std::vector<std::shared_ptr<const SharedImage>>& images() const { return m_images; }
    void setImages(std::vector<std::shared_ptr<const SharedImage>> images) { m_images = std::move(images); }

    /// A set of the frame's images, shared and not copied (null entries left out): whoever writes into the set's
    /// images writes into the frame's.
    std::unique_ptr<SharedImageSet> shallowCloneToSharedImageSet() const;

private:
    std::vector<std::shared_ptr<const SharedImage>> m_images;
};

/// A stream whose frames are ImageStreamData.
class ImageStream : public Stream
{
public:
    explicit ImageStream(std::string name = {}) : Stream(std::move(name)) {}
    ~ImageStream() override;

    /// Whether the first row of the images is the top one of the picture; true.
    virtual bool topDown() const { return true; }
};

/// An image stream fed by its owner: sendFrame emits images as a frame while the stream runs. Its impls succeed
/// unless told to fail, and its closeImpl emits signalClosed. It stands for a device stream wherever one is needed
/// without a device (the command-line host, tests).
class ManualImageStream : public ImageStream
{
public:
    explicit ManualImageStream(std::string name = {}, Kind kind = STREAM, bool topDown = true);
    ~ManualImageStream() override;

    Kind kind() const override { return m_kind; }
    bool topDown() const override { return m_topDown; }

    /// Emits a frame of the images with the timestamps (milliseconds) on the calling thread and returns it; null,
    /// emitting nothing, unless the stream is running.
    std::shared_ptr<const ImageStreamData> sendFrame(std::vector<std::shared_ptr<SharedImage>> images,
                                                     uint64_t timestampDevice, uint64_t timestampArrival);

    /// Makes later opens or starts answer false.
    void setFailOpen(bool fail) { m_failOpen = fail; }
    void setFailStart(bool fail) { m_failStart = fail; }

protected:
    bool openImpl() override { return !m_failOpen; }
    bool startImpl() override { return !m_failStart; }
    bool stopImpl() override { return true; }
    bool closeImpl() override;

private:
    Kind m_kind;
    bool m_topDown;
    std::atomic<bool> m_failOpen{false};
    std::atomic<bool> m_failStart{false};
};

} // namespace Ravelith
