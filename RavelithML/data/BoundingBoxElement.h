#pragma once

#include <RavelithML/data/FrameTableElement.h>

#include <memory>

namespace Ravelith::ML {

class BoundingBoxElement;
class BoundingBoxSet;

extern template class FrameTableElement<BoundingBoxElement, BoundingBoxSet>;

/// The element kind BoundingBox: one bounding-box set. Constructed from a shared set (null throws
/// DataElementException), a set to take over or a set to copy.
class BoundingBoxElement : public FrameTableElement<BoundingBoxElement, BoundingBoxSet>
{
public:
    using FrameTableElement::FrameTableElement;
    ~BoundingBoxElement() override;

    ElementType type() const override { return ElementType::BoundingBox; }
    /// Decided by the first frame holding a box: 2 when all its boxes have z centre and z extent exactly 0, else
    /// 3; 0 without content or without any box.
    int dimension() const override;

    std::shared_ptr<BoundingBoxSet> boxes() const { return set(); }
    void setBoxes(std::shared_ptr<BoundingBoxSet> boxes) { setSet(std::move(boxes)); }
};

} // namespace Ravelith::ML
