/*
 * Guards access to an element's shared content and joins several elements into one. The component
 * and tag methods all go through m_content: components() throws when it is empty, while the tag
 * methods treat an empty content as nothing to do. Stacking first checks the whole list, then
 * picks the concrete class from the common type and hands a typed list to that class's own stack
 * function.
 */
#include <RavelithML/data/DataElement.h>

#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/TargetTag.h>

#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/DataComponentList.h>

namespace Ravelith::ML {

DataElement::~DataElement() = default;

std::shared_ptr<Data> DataElement::content() const
{
    return m_content;
}

DataComponentList& DataElement::components()
{
    if (!m_content)
        throw DataElementException("Element has no content.");
    return m_content->components();
}

const DataComponentList& DataElement::components() const
{
    if (!m_content)
        throw DataElementException("Element has no content.");
    return m_content->components();
}

// The tag lives in the content's component list, not in the element, so elements that share one
// content also share their target state.
bool DataElement::isTarget() const
{
    return m_content && TargetTag::isIn(m_content->components());
}

void DataElement::tagAsTarget()
{
    if (m_content)
        TargetTag::addTo(m_content->components());
}

void DataElement::untagAsTarget()
{
    if (m_content)
        TargetTag::removeFrom(m_content->components());
}

} // namespace Ravelith::ML

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/TensorSetElement.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Core/Log.h>

namespace Ravelith::ML {

namespace {

// Turns the list into pointers of one concrete class, since Kind::stack needs them typed. The
// inputs are only read; the typed list shares ownership of the same elements.
template <typename Kind>
std::unique_ptr<DataElement> stackAs(const std::vector<std::shared_ptr<DataElement>>& elements)
{
    std::vector<std::shared_ptr<Kind>> typed;
    typed.reserve(elements.size());
    for (const auto& element : elements)
    {
        auto cast = std::dynamic_pointer_cast<Kind>(element);
        // Equal type() values do not prove equal classes, so a failed cast gives null here instead
        // of passing an empty pointer on.
        if (!cast)
        {
            Log::write(Log::Error, "ML.DataElement", "Cannot stack elements of different types");
            return nullptr;
        }
        typed.push_back(std::move(cast));
    }
    return Kind::stack(typed);
}

} // namespace

std::unique_ptr<DataElement> DataElement::stack(const std::vector<std::shared_ptr<DataElement>>& elements)
{
    if (elements.empty())
        return nullptr;
    // This check comes first because the type comparison below dereferences each element,
    // beginning with the front one.
    for (const auto& element : elements)
        if (!element || !element->content())
        {
            Log::write(Log::Error, "ML.DataElement", "Cannot stack elements without content");
            return nullptr;
        }
    const ElementType type = elements.front()->type();
    for (const auto& element : elements)
        if (element->type() != type)
        {
            Log::write(Log::Error, "ML.DataElement", "Cannot stack elements of different types");
            return nullptr;
        }
    switch (type)
    {
        case ElementType::Image: return stackAs<ImageElement>(elements);
        case ElementType::Vector: return stackAs<VectorElement>(elements);
        case ElementType::BoundingBox: return stackAs<BoundingBoxElement>(elements);
        case ElementType::Keypoint: return stackAs<KeypointsElement>(elements);
        case ElementType::Tensor: return stackAs<TensorSetElement>(elements);
        default: break;
    }
    // Reached only for a type without a case above; unlike mismatched lists, which give null, this
    // throws.
    throw DataItemException(fmt::format("Elements of type {} cannot be stacked!", static_cast<int>(type)));
}

} // namespace Ravelith::ML
