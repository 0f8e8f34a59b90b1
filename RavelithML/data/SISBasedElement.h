#pragma once

#include <RavelithML/data/DataElement.h>

#include <memory>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

/// Base of the element kinds whose content is an image set: answers batch size and dimension and does the
/// image-set work behind cloning, splitting and stacking, carrying the per-frame source and dataset records.
class SISBasedElement : public DataElement
{
public:
    /// A null set throws DataElementException.
    explicit SISBasedElement(std::shared_ptr<SharedImageSet> images);
    ~SISBasedElement() override;

    /// Image sets only; anything else throws DataElementException.
    void setContent(std::shared_ptr<Data> content) override;
    /// 0 without frames; else 3, 2 or 1 by the slices and rows of the current frame.
    int dimension() const override;
    uint64_t batchSize() const override;

    std::shared_ptr<SharedImageSet> sis() const;
    /// Replaces the content; a null set throws DataElementException. The kind's frame rule is not applied.
    void setSis(std::shared_ptr<SharedImageSet> images);

    /// The content cloned for a clone mode; null (with an error logged) for a mode outside 0 to 3.
    std::unique_ptr<SharedImageSet> cloneToSIS(CloneOptions options) const;
    /// One single-frame set per frame sharing the frame objects; spends the element when it has frames.
    std::vector<std::shared_ptr<SharedImageSet>> splitToSIS();
    /// One set with the frames of all inputs (shared, not copied) and the set-level attributes of the first;
    /// null for an empty list and, with an error logged, for an input without content.
    static std::unique_ptr<SharedImageSet> stackToSIS(const std::vector<std::shared_ptr<SISBasedElement>>& elements);

protected:
    /// Largest of width, height and slices of every frame, in order.
    std::vector<int> largestExtents() const;

    SharedImageSet* m_sis = nullptr;
};

} // namespace Ravelith::ML
