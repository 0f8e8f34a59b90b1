#include <Ravelith/Data/DataList.h>

#include <Ravelith/Data/PointCloud.h>

namespace Ravelith {

DataList::DataList(std::initializer_list<Data*> items) : m_items(items) {}

DataList::DataList(std::vector<Data*> items) : m_items(std::move(items)) {}

void DataList::add(const DataList& other)
{
    if (&other == this)
    {
        const auto copy = m_items;
        m_items.insert(m_items.end(), copy.begin(), copy.end());
        return;
    }
    m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
}

std::vector<Data*> DataList::getAll(Data::Kind kind) const
{
    std::vector<Data*> result;
    for (Data* d : m_items)
        if (d && (kind == Data::UNKNOWN || d->kind() == kind))
            result.push_back(d);
    return result;
}

std::vector<PointCloud*> DataList::getPointClouds() const
{
    return getAllOfType<PointCloud>();
}

OwningDataList::OwningDataList(std::vector<std::unique_ptr<Data>> items)
{
    for (auto& item : items)
        add(std::move(item));
}

OwningDataList::~OwningDataList() = default;

void OwningDataList::add(std::unique_ptr<Data> item)
{
    if (item)
        m_items.push_back(std::move(item));
}

void OwningDataList::add(OwningDataList&& other)
{
    if (&other == this)
        return;
    for (auto& item : other.m_items)
        m_items.push_back(std::move(item));
    other.m_items.clear();
}

DataList OwningDataList::dataListView() const
{
    DataList view;
    for (const auto& item : m_items)
        view.add(item.get());
    return view;
}

std::unique_ptr<Data> OwningDataList::extractItem(size_t index)
{
    if (index >= m_items.size())
        return {};
    std::unique_ptr<Data> result = std::move(m_items[index]);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    return result;
}

OwningDataList::Container OwningDataList::release()
{
    Container result = std::move(m_items);
    m_items.clear();
    return result;
}

} // namespace Ravelith
