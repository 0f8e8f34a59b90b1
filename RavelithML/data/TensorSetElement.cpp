/*
 * Makes a tensor set usable as a data element. The set is owned through m_content, and m_tensors
 * is a plain pointer to the same object that spares a cast on each access; setTensorSet() writes
 * both, and the constructors and setContent() go through it. split(), clone() and stack() build
 * new elements whose sets refer to the same tensor objects.
 */
#include <RavelithML/data/TensorSetElement.h>

#include <RavelithML/data/TensorSet.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>

namespace Ravelith::ML {

TensorSetElement::TensorSetElement(std::shared_ptr<TensorSet> tensors)
{
    setTensorSet(std::move(tensors));
}

TensorSetElement::TensorSetElement(std::shared_ptr<Tensor> tensor)
{
    setTensorSet(std::make_shared<TensorSet>(std::move(tensor)));
}

TensorSetElement::TensorSetElement()
{
    setTensorSet(std::make_shared<TensorSet>());
}

TensorSetElement::~TensorSetElement() = default;

std::shared_ptr<TensorSet> TensorSetElement::tensorSet() const
{
    return std::dynamic_pointer_cast<TensorSet>(m_content);
}

void TensorSetElement::setTensorSet(std::shared_ptr<TensorSet> tensors)
{
    if (!tensors)
        throw DataElementException("Input Tensor must be valid.");
    // The pointer is taken before the move empties the argument, and both members must change
    // together, or m_tensors could outlive its set.
    m_tensors = tensors.get();
    m_content = std::move(tensors);
}

void TensorSetElement::setContent(std::shared_ptr<Data> content)
{
    // A null content fails the cast as well and throws.
    auto tensors = std::dynamic_pointer_cast<TensorSet>(content);
    if (!tensors)
        throw DataElementException("Can only set content of type Tensor");
    setTensorSet(std::move(tensors));
}

int TensorSetElement::dimension() const
{
    return m_tensors ? m_tensors->dimension() : 0;
}

uint64_t TensorSetElement::batchSize() const
{
    return m_tensors ? static_cast<uint64_t>(m_tensors->size()) : 0;
}

std::shared_ptr<Tensor> TensorSetElement::tensor(size_t index) const
{
    return m_tensors ? m_tensors->getShared(index) : nullptr;
}

std::vector<std::shared_ptr<DataElement>> TensorSetElement::split()
{
    std::vector<std::shared_ptr<DataElement>> result;
    const uint64_t n = batchSize();
    result.reserve(n);
    for (uint64_t i = 0; i < n; ++i)
    {
        auto element = std::make_shared<TensorSetElement>(m_tensors->getShared(i));
        element->components().add(components());
        result.push_back(std::move(element));
    }
    return result;
}

std::unique_ptr<DataElement> TensorSetElement::clone(CloneOptions options) const
{
    // The set is new but the tensors are shared even for DeepCopy, so editing elements through the
    // clone alters this element's data.
    auto element = std::make_unique<TensorSetElement>(std::make_shared<TensorSet>(*m_tensors));
    if (options == DeepCopy)
        element->components().add(components());
    return element;
}

std::unique_ptr<TensorSetElement>
TensorSetElement::stack(const std::vector<std::shared_ptr<TensorSetElement>>& elements)
{
    if (elements.empty())
        return nullptr;
    // All inputs are checked before anything is built; an empty list was already answered with
    // null and without a log entry.
    for (const auto& element : elements)
        if (!element || element->batchSize() != 1)
        {
            Log::write(Log::Error, "", "Stack not possible when sets have multiple elements");
            return nullptr;
        }
    auto result = std::make_unique<TensorSetElement>();
    for (const auto& element : elements)
        result->m_tensors->add(element->tensor(0));
    result->components().add(elements.front()->components());
    return result;
}

} // namespace Ravelith::ML
