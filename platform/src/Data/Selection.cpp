#include <Ravelith/Data/Selection.h>

#include <algorithm>
#include <cstdint>

namespace Ravelith {

namespace {
const std::vector<int>& emptyIndices()
{
    static const std::vector<int> empty;
    return empty;
}
} // namespace

Selection::Selection(std::vector<int> indices)
{
    std::erase_if(indices, [](int i) { return i < 0; });
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (!indices.empty())
        m_data = std::move(indices);
}

Selection Selection::regular(int first, int last, int step)
{
    Selection s;
    s.m_data = Range{std::max(first, 0), last < 0 ? -1 : last, std::max(step, 1)};
    return s;
}

bool Selection::isSelected(int index, NonePolicy policy) const
{
    if (index < 0)
        return false;
    switch (kind())
    {
        case None: return policy == NoneSelectsAll || (policy == NoneSelectsFocus && index == m_focus);
        case Regular:
        {
            const Range& r = std::get<Range>(m_data);
            return index >= r.first && (r.last < 0 || index <= r.last) && (index - r.first) % r.step == 0;
        }
        case Irregular:
        {
            const auto& list = std::get<std::vector<int>>(m_data);
            return std::binary_search(list.begin(), list.end(), index);
        }
    }
    return false;
}

std::vector<int> Selection::selectedIndices(int size, NonePolicy policy) const
{
    std::vector<int> result;
    for (int i = 0; i < size; ++i)
        if (isSelected(i, policy))
            result.push_back(i);
    return result;
}

void Selection::setSelected(int index, bool selected, int size)
{
    if (index < 0)
        return;
    std::vector<int> list;
    if (kind() == Irregular)
        list = std::get<std::vector<int>>(m_data);
    else if (kind() == Regular)
    {
        const Range& r = std::get<Range>(m_data);
        // An open range ends with the set. Stored ranges can be of any length, so they are measured in 64 bits
        // and listed only when they hold no more indices than the set.
        const int64_t last = r.last < 0 ? int64_t(size) - 1 : r.last;
        const int64_t count = last < r.first ? 0 : (last - r.first) / r.step + 1;
        if (count > std::max(size, 0))
            return;
        list.reserve(size_t(count) + 1);
        for (int64_t i = r.first; i <= last; i += r.step)
            list.push_back(int(i));
    }
    if (selected)
        list.push_back(index);
    else
        std::erase(list, index);
    *this = [&] {
        Selection s(std::move(list));
        s.m_focus = m_focus;
        return s;
    }();
}

Selection::Range Selection::range() const
{
    return kind() == Regular ? std::get<Range>(m_data) : Range{};
}

const std::vector<int>& Selection::indices() const
{
    return kind() == Irregular ? std::get<std::vector<int>>(m_data) : emptyIndices();
}

bool Selection::configure(const Properties* properties)
{
    if (!properties)
        return true;
    int focus = m_focus;
    properties->param("focus", focus);
    std::vector<int> list;
    Range r;
    if (properties->param("indices", list))
        *this = Selection(std::move(list));
    else if (properties->param("first", r.first))
    {
        properties->param("last", r.last);
        properties->param("step", r.step);
        *this = regular(r.first, r.last, r.step);
    }
    else
        clear();
    m_focus = focus;
    return true;
}

void Selection::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("focus", m_focus);
    if (kind() == Regular)
    {
        const Range& r = std::get<Range>(m_data);
        properties->setParam("first", r.first);
        properties->setParam("last", r.last);
        properties->setParam("step", r.step);
    }
    else if (kind() == Irregular)
        properties->setParam("indices", std::get<std::vector<int>>(m_data));
}

Selectable::Selectable(const Selectable& other) : m_selection(other.selection()) {}

Selectable& Selectable::operator=(const Selectable& other)
{
    if (this != &other)
        setSelection(other.selection());
    return *this;
}

Selectable::~Selectable() = default;

Selection Selectable::selection() const
{
    std::lock_guard lock(m_mutex);
    return m_selection;
}

int Selectable::focus() const
{
    std::lock_guard lock(m_mutex);
    return m_selection.focus();
}

void Selectable::setSelection(const Selection& selection)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_selection == selection)
            return;
        m_selection = selection;
    }
    signalSelectionChanged.emitSignal();
}

void Selectable::setFocus(int focus)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_selection.focus() == focus)
            return;
        m_selection.setFocus(focus);
    }
    signalSelectionChanged.emitSignal();
}

} // namespace Ravelith
