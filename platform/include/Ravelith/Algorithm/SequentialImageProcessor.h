#pragma once

#include <Ravelith/Data/DataComponentList.h>

#include <memory>
#include <utility>

namespace Ravelith {

class SharedImage;

/// The host's frame-by-frame interface: an algorithm that implements it takes one image at a time with the
/// image's data components and gives one processed image with components back. The host switches the
/// sequential mode on before it hands over the first image; the mode is off after construction.
class SequentialImageProcessor
{
public:
    SequentialImageProcessor() = default;
    virtual ~SequentialImageProcessor() = default;

    /// Processes one image; a null image in the result tells that the image could not be processed.
    virtual std::pair<std::shared_ptr<SharedImage>, DataComponentList>
    processImage(const SharedImage& image, const DataComponentList& components) const = 0;

    virtual void setSequentialMode(bool sequential) { m_sequentialMode = sequential; }
    virtual bool isSequentialMode() const { return m_sequentialMode; }

private:
    bool m_sequentialMode = false;
};

} // namespace Ravelith
