#pragma once

#include <RavelithML/data/SISBasedElement.h>

namespace Ravelith::ML {

/// The element kind Image: an image set whose frames are real images (some extent above 1).
class ImageElement : public SISBasedElement
{
public:
    /// Throws DataElementException for a null set and for a set holding a 1x1x1 frame.
    explicit ImageElement(std::shared_ptr<SharedImageSet> images);
    ~ImageElement() override;

    ElementType type() const override { return ElementType::Image; }
    std::vector<std::shared_ptr<DataElement>> split() override;
    std::unique_ptr<DataElement> clone(CloneOptions options) const override;

    /// One element with the frames of all inputs; an empty list throws DataElementException, an input without
    /// content gives null with an error logged.
    static std::unique_ptr<ImageElement> stack(const std::vector<std::shared_ptr<ImageElement>>& elements);
};

} // namespace Ravelith::ML
