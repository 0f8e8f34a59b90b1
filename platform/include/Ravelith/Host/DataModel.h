#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {

class AnnotationModel;
class Data;
class OwningDataList;

/// The host application's list of data objects: controllers hand the results of their algorithms to it. Given
/// an annotation model, it makes a point-cloud display annotation there for every point cloud it takes.
class DataModel : public Utils::NotCopyable
{
public:
    explicit DataModel(AnnotationModel* annotations = nullptr);
    ~DataModel();

    /// Appends the object and takes ownership; a null object is ignored.
    void add(std::unique_ptr<Data> data);
    /// Takes every object of the list, in order, into the group of the name (empty: none) below the group
    /// object (null: the top); false, taking nothing, for an empty list.
    bool add(OwningDataList list, const std::string& groupName, Data* group);
    size_t size() const { return m_data.size(); }
    /// The object at the position, or null.
    Data* at(size_t index) const { return index < m_data.size() ? m_data[index].object.get() : nullptr; }
    /// The group name the object at the position was added under (empty outside the list or without one).
    std::string groupName(size_t index) const;

private:
    struct Entry
    {
        std::unique_ptr<Data> object;
        std::string groupName;
        Data* group = nullptr;
    };
    void take(std::unique_ptr<Data> data, const std::string& groupName, Data* group);

    AnnotationModel* m_annotations = nullptr;
    std::vector<Entry> m_data;
};

} // namespace Ravelith
