#pragma once

#include <RavelithML/data/SISBasedElement.h>

namespace Ravelith::ML {

/// The element kind Vector: an image set whose frames are single voxels (1x1x1) with any number of channels.
class VectorElement : public SISBasedElement
{
public:
    /// Throws DataElementException for a null set and for a set holding a frame with an extent above 1.
    explicit VectorElement(std::shared_ptr<SharedImageSet> images);
    ~VectorElement() override;

    ElementType type() const override { return ElementType::Vector; }
    /// Always 1.
    int dimension() const override { return 1; }
    std::vector<std::shared_ptr<DataElement>> split() override;
    std::unique_ptr<DataElement> clone(CloneOptions options) const override;

    /// One element with the frames of all inputs; an empty list throws DataElementException, an input without
    /// content gives null with an error logged.
    static std::unique_ptr<VectorElement> stack(const std::vector<std::shared_ptr<VectorElement>>& elements);
};

} // namespace Ravelith::ML
