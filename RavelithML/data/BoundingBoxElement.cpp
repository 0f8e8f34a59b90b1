#include <RavelithML/data/BoundingBoxElement.h>

#include <RavelithML/data/BoundingBoxSet.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>

namespace Ravelith::ML {

BoundingBoxElement::BoundingBoxElement(std::shared_ptr<BoundingBoxSet> boxes)
{
    setBoxes(std::move(boxes));
}

BoundingBoxElement::BoundingBoxElement(BoundingBoxSet&& boxes)
    : BoundingBoxElement(std::make_shared<BoundingBoxSet>(std::move(boxes)))
{
}

BoundingBoxElement::BoundingBoxElement(const BoundingBoxSet& boxes)
    : BoundingBoxElement(std::make_shared<BoundingBoxSet>(boxes))
{
}

BoundingBoxElement::~BoundingBoxElement() = default;

std::shared_ptr<BoundingBoxSet> BoundingBoxElement::boxes() const
{
    return std::dynamic_pointer_cast<BoundingBoxSet>(m_content);
}

void BoundingBoxElement::setBoxes(std::shared_ptr<BoundingBoxSet> boxes)
{
    if (!boxes)
        throw DataElementException("Input BoundingBoxSet must be valid.");
    m_boxes = boxes.get();
    m_content = std::move(boxes);
}

void BoundingBoxElement::setContent(std::shared_ptr<Data> content)
{
    auto boxes = std::dynamic_pointer_cast<BoundingBoxSet>(content);
    if (!boxes)
        throw DataElementException("Can only set content of type BoundingBoxSet");
    setBoxes(std::move(boxes));
}

int BoundingBoxElement::dimension() const
{
    if (!m_boxes)
        return 0;
    // The first frame holding a box decides; 2-D boxes have a z centre and z extent of exactly 0.
    for (const auto& frame : m_boxes->boxes)
    {
        bool any = false;
        bool flat = true;
        for (const auto& channel : frame)
            for (const auto& box : channel)
            {
                any = true;
                flat = flat && box.center.z() == 0.0 && box.extent.z() == 0.0;
            }
        if (any)
            return flat ? 2 : 3;
    }
    return 0;
}

uint64_t BoundingBoxElement::batchSize() const
{
    return m_boxes ? static_cast<uint64_t>(m_boxes->size()) : 0;
}

std::vector<std::shared_ptr<DataElement>> BoundingBoxElement::split()
{
    const uint64_t n = batchSize();
    if (n == 0)
        return {};
    std::vector<std::shared_ptr<DataElement>> result;
    result.reserve(n);
    // The frames are copied: the set may be held elsewhere and must keep its boxes.
    for (uint64_t i = 0; i < n; ++i)
        result.push_back(std::make_shared<BoundingBoxElement>(BoundingBoxSet(BoundingBoxSet::Table{m_boxes->boxes[i]})));
    m_content.reset();
    m_boxes = nullptr;
    return result;
}

std::unique_ptr<DataElement> BoundingBoxElement::clone(CloneOptions options) const
{
    if (!m_boxes)
        throw DataElementException("Input BoundingBoxSet must be valid.");
    auto element = options == EmptyCopy ? std::make_unique<BoundingBoxElement>(BoundingBoxSet())
                                        : std::make_unique<BoundingBoxElement>(*m_boxes);
    element->components().add(components());
    return element;
}

std::unique_ptr<BoundingBoxElement> BoundingBoxElement::stack(const std::vector<std::shared_ptr<BoundingBoxElement>>& elements)
{
    if (elements.empty())
        return nullptr;
    uint64_t total = 0;
    for (const auto& element : elements)
    {
        if (!element || !element->m_boxes)
        {
            Log::write(Log::Error, "ML.DataElement", "Cannot stack elements without content");
            return nullptr;
        }
        total += element->batchSize();
    }
    BoundingBoxSet::Table table;
    table.reserve(total);
    for (const auto& element : elements)
        for (const auto& frame : element->m_boxes->boxes)
            table.push_back(frame);
    return std::make_unique<BoundingBoxElement>(BoundingBoxSet(std::move(table)));
}

} // namespace Ravelith::ML
