#pragma once

#include <RavelithML/data/DataElement.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// The common part of the elements over one per-frame annotation set (a FrameTableSet such as KeypointSet or
/// BoundingBoxSet): holding the set, batch size, split, clone and stack. The messages name the set by
/// `Set::typeName`.
///
/// The members are instantiated once, in the derived element's source file (`template class ...`); its
/// header declares that instantiation `extern`, so that users of the element need not see the set.
template <typename Derived, typename Set>
class FrameTableElement : public DataElement
{
public:
    /// Shares the set; a null set throws DataElementException.
    explicit FrameTableElement(std::shared_ptr<Set> set);
    /// Takes over the set.
    explicit FrameTableElement(Set&& set);
    /// Holds a copy of the set.
    explicit FrameTableElement(const Set& set);

    void setContent(std::shared_ptr<Data> content) override;
    uint64_t batchSize() const override;
    /// One element per frame over a plain set holding a copy of the frame; the element is spent afterwards.
    std::vector<std::shared_ptr<DataElement>> split() override;
    /// A copy of the set (an empty set for EmptyCopy) carrying this element's data components.
    std::unique_ptr<DataElement> clone(CloneOptions options) const override;

    /// One element over a plain set with the frames of all inputs in order; null for an empty list and, with an
    /// error logged, for an input without content.
    static std::unique_ptr<Derived> stack(const std::vector<std::shared_ptr<Derived>>& elements);

protected:
    std::shared_ptr<Set> set() const;
    /// A null set throws DataElementException.
    void setSet(std::shared_ptr<Set> shared);

    /// The content as its own type; null for a spent element.
    Set* m_set = nullptr;
};

template <typename Derived, typename Set>
FrameTableElement<Derived, Set>::FrameTableElement(std::shared_ptr<Set> shared)
{
    setSet(std::move(shared));
}

template <typename Derived, typename Set>
FrameTableElement<Derived, Set>::FrameTableElement(Set&& set) : FrameTableElement(std::make_shared<Set>(std::move(set)))
{
}

template <typename Derived, typename Set>
FrameTableElement<Derived, Set>::FrameTableElement(const Set& set) : FrameTableElement(std::make_shared<Set>(set))
{
}

template <typename Derived, typename Set>
std::shared_ptr<Set> FrameTableElement<Derived, Set>::set() const
{
    return std::dynamic_pointer_cast<Set>(m_content);
}

template <typename Derived, typename Set>
void FrameTableElement<Derived, Set>::setSet(std::shared_ptr<Set> shared)
{
    if (!shared)
        throw DataElementException("Input " + std::string(Set::typeName) + " must be valid.");
    m_set = shared.get();
    m_content = std::move(shared);
}

template <typename Derived, typename Set>
void FrameTableElement<Derived, Set>::setContent(std::shared_ptr<Data> content)
{
    auto shared = std::dynamic_pointer_cast<Set>(content);
    if (!shared)
        throw DataElementException("Can only set content of type " + std::string(Set::typeName));
    setSet(std::move(shared));
}

template <typename Derived, typename Set>
uint64_t FrameTableElement<Derived, Set>::batchSize() const
{
    return m_set ? static_cast<uint64_t>(m_set->size()) : 0;
}

template <typename Derived, typename Set>
std::vector<std::shared_ptr<DataElement>> FrameTableElement<Derived, Set>::split()
{
    const uint64_t n = batchSize();
    if (n == 0)
        return {};
    std::vector<std::shared_ptr<DataElement>> result;
    result.reserve(n);
    // The frames are copied: the set may be held elsewhere and must keep its items.
    for (uint64_t i = 0; i < n; ++i)
        result.push_back(std::make_shared<Derived>(Set(typename Set::Table{m_set->frames()[i]})));
    m_content.reset();
    m_set = nullptr;
    return result;
}

template <typename Derived, typename Set>
std::unique_ptr<DataElement> FrameTableElement<Derived, Set>::clone(CloneOptions options) const
{
    if (!m_set)
        throw DataElementException("Input " + std::string(Set::typeName) + " must be valid.");
    auto element = options == EmptyCopy ? std::make_unique<Derived>(Set()) : std::make_unique<Derived>(*m_set);
    element->components().add(components());
    return element;
}

template <typename Derived, typename Set>
std::unique_ptr<Derived> FrameTableElement<Derived, Set>::stack(const std::vector<std::shared_ptr<Derived>>& elements)
{
    if (elements.empty())
        return nullptr;
    uint64_t total = 0;
    for (const auto& element : elements)
    {
        if (!element || !element->m_set)
        {
            Log::write(Log::Error, "ML.DataElement", "Cannot stack elements without content");
            return nullptr;
        }
        total += element->batchSize();
    }
    typename Set::Table table;
    table.reserve(total);
    for (const auto& element : elements)
        for (const auto& frame : element->m_set->frames())
            table.push_back(frame);
    return std::make_unique<Derived>(Set(std::move(table)));
}

} // namespace Ravelith::ML
