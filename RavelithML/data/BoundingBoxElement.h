#pragma once

#include <RavelithML/data/DataElement.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

class BoundingBoxSet;

/// The element kind BoundingBox: one bounding-box set.
class BoundingBoxElement : public DataElement
{
public:
    /// Shares the set; a null set throws DataElementException.
    explicit BoundingBoxElement(std::shared_ptr<BoundingBoxSet> boxes);
    /// Takes over the set.
    explicit BoundingBoxElement(BoundingBoxSet&& boxes);
    /// Holds a copy of the set.
    explicit BoundingBoxElement(const BoundingBoxSet& boxes);
    ~BoundingBoxElement() override;

    ElementType type() const override { return ElementType::BoundingBox; }
    void setContent(std::shared_ptr<Data> content) override;
    /// Decided by the first frame holding a box: 2 when all its boxes have z centre and z extent exactly 0, else
    /// 3; 0 without content or without any box.
    int dimension() const override;
    uint64_t batchSize() const override;
    /// One element per frame over a plain set holding a copy of the frame; the element is spent afterwards.
    std::vector<std::shared_ptr<DataElement>> split() override;
    /// A copy of the set (an empty set for EmptyCopy) carrying this element's data components.
    std::unique_ptr<DataElement> clone(CloneOptions options) const override;

    /// One element over a plain set with the frames of all inputs in order; null for an empty list and, with an
    /// error logged, for an input without content.
    static std::unique_ptr<BoundingBoxElement> stack(const std::vector<std::shared_ptr<BoundingBoxElement>>& elements);

    std::shared_ptr<BoundingBoxSet> boxes() const;
    void setBoxes(std::shared_ptr<BoundingBoxSet> boxes);

private:
    BoundingBoxSet* m_boxes = nullptr;
};

} // namespace Ravelith::ML
