#include <Ravelith/Data/DataList.h>

#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImageSet.h>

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

namespace {

bool isImageOf(const Data* item, Data::Kind kind, Data::Modality modality)
{
    return item && dynamic_cast<const SharedImageSet*>(item) && (kind == Data::UNKNOWN || item->kind() == kind) &&
           (modality == Data::NA || item->modality() == modality);
}

} // namespace

std::vector<SharedImageSet*> DataList::getImages(Data::Kind kind, Data::Modality modality) const
{
    std::vector<SharedImageSet*> result;
    for (Data* d : m_items)
        if (isImageOf(d, kind, modality))
            result.push_back(static_cast<SharedImageSet*>(d));
    return result;
}

SharedImageSet* DataList::getImage(Data::Kind kind, Data::Modality modality) const
{
    for (Data* d : m_items)
        if (isImageOf(d, kind, modality))
            return static_cast<SharedImageSet*>(d);
    return nullptr;
}

std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(Data::Kind kind, Data::Modality modality)
{
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (isImageOf(it->get(), kind, modality))
        {
            std::unique_ptr<SharedImageSet> result(static_cast<SharedImageSet*>(it->release()));
            m_items.erase(it);
            return result;
        }
    return {};
}

std::vector<std::unique_ptr<SharedImageSet>> OwningDataList::extractAllImages(Data::Kind kind, Data::Modality modality)
{
    std::vector<std::unique_ptr<SharedImageSet>> result;
    Container rest;
    for (auto& item : m_items)
    {
        if (isImageOf(item.get(), kind, modality))
            result.emplace_back(static_cast<SharedImageSet*>(item.release()));
        else
            rest.push_back(std::move(item));
    }
    m_items = std::move(rest);
    return result;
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
