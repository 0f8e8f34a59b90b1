#pragma once

#include <Ravelith/Data/Data.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace Ravelith {

class PointCloud;
class SharedImageSet;

/// A list of data objects that does not own them. Null entries may occur; the typed queries skip them.
class DataList
{
public:
    DataList() = default;
    DataList(std::initializer_list<Data*> items);
    explicit DataList(std::vector<Data*> items);

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Data* operator[](size_t index) const { return getItem(index); }
    /// The entry at the index, or null outside the list.
    Data* getItem(size_t index) const { return index < m_items.size() ? m_items[index] : nullptr; }
    std::vector<Data*>::const_iterator begin() const { return m_items.begin(); }
    std::vector<Data*>::const_iterator end() const { return m_items.end(); }

    void add(Data* item) { m_items.push_back(item); }
    void add(const DataList& other);
    void clear() { m_items.clear(); }

    /// Every non-null object of the kind (0: any kind), in list order.
    std::vector<Data*> getAll(Data::Kind kind = Data::UNKNOWN) const;
    std::vector<PointCloud*> getPointClouds() const;
    /// Every image set of the kind (0: any) and modality (0: any), in list order.
    std::vector<SharedImageSet*> getImages(Data::Kind kind = Data::UNKNOWN, Data::Modality modality = Data::NA) const;
    /// The first such image set, or null.
    SharedImageSet* getImage(Data::Kind kind = Data::UNKNOWN, Data::Modality modality = Data::NA) const;

    /// Every non-null object of type T (or derived from it) of the kind (0: any kind), in list order.
    template <typename T>
    std::vector<T*> getAllOfType(Data::Kind kind = Data::UNKNOWN) const
    {
        std::vector<T*> result;
        for (Data* d : m_items)
            if (d && (kind == Data::UNKNOWN || d->kind() == kind))
                if (T* t = dynamic_cast<T*>(d))
                    result.push_back(t);
        return result;
    }

    const std::vector<Data*>& items() const { return m_items; }

private:
    std::vector<Data*> m_items;
};

/// A list that owns its data objects. Null objects are never stored. Positions are those of
/// dataListView().getAll().
class OwningDataList
{
public:
    using Container = std::vector<std::unique_ptr<Data>>;

    OwningDataList() = default;
    explicit OwningDataList(std::vector<std::unique_ptr<Data>> items);
    OwningDataList(OwningDataList&&) noexcept = default;
    OwningDataList& operator=(OwningDataList&&) noexcept = default;
    OwningDataList(const OwningDataList&) = delete;
    OwningDataList& operator=(const OwningDataList&) = delete;
    ~OwningDataList();

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Data* operator[](size_t index) const { return index < m_items.size() ? m_items[index].get() : nullptr; }
    Container::const_iterator begin() const { return m_items.begin(); }
    Container::const_iterator end() const { return m_items.end(); }

    /// Appends the object; a null pointer is ignored.
    void add(std::unique_ptr<Data> item);
    /// Moves all objects of the other list to the end of this one.
    void add(OwningDataList&& other);
    void clear() { m_items.clear(); }

    /// A non-owning list of the same objects in the same order.
    DataList dataListView() const;

    /// Removes the object at the position and hands it over; null outside the list.
    std::unique_ptr<Data> extractItem(size_t index);

    /// Removes every object of type T (or derived) of the kind (0: any kind) and hands them over in list order.
    template <typename T>
    std::vector<std::unique_ptr<T>> extractAll(Data::Kind kind = Data::UNKNOWN)
    {
        std::vector<std::unique_ptr<T>> result;
        Container rest;
        for (auto& item : m_items)
        {
            if (matches<T>(item.get(), kind))
                result.emplace_back(dynamic_cast<T*>(item.release()));
            else
                rest.push_back(std::move(item));
        }
        m_items = std::move(rest);
        return result;
    }

    /// Removes the first object of type T (or derived) of the kind (0: any kind) and hands it over; null
    /// when there is none.
    template <typename T>
    std::unique_ptr<T> extractFirst(Data::Kind kind = Data::UNKNOWN)
    {
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (matches<T>(it->get(), kind))
            {
                std::unique_ptr<T> result(dynamic_cast<T*>(it->release()));
                m_items.erase(it);
                return result;
            }
        return {};
    }

    /// Removes the first image set of the kind (0: any) and modality (0: any) and hands it over; null when
    /// there is none.
    std::unique_ptr<SharedImageSet> extractFirstImage(Data::Kind kind = Data::UNKNOWN,
                                                      Data::Modality modality = Data::NA);
    /// Removes every such image set and hands them over in list order.
    std::vector<std::unique_ptr<SharedImageSet>> extractAllImages(Data::Kind kind = Data::UNKNOWN,
                                                                  Data::Modality modality = Data::NA);

    /// Hands over all objects, emptying the list.
    Container release();

private:
    template <typename T>
    static bool matches(const Data* item, Data::Kind kind)
    {
        return item && (kind == Data::UNKNOWN || item->kind() == kind) && dynamic_cast<const T*>(item) != nullptr;
    }

    Container m_items;
};

} // namespace Ravelith
