#pragma once

#include <Ravelith/Core/Utils.h>

#include <memory>
#include <vector>

namespace Ravelith {

class Data;

/// The host application's list of data objects: controllers hand the results of their algorithms to it.
class DataModel : public Utils::NotCopyable
{
public:
    DataModel();
    ~DataModel();

    /// Appends the object and takes ownership; a null object is ignored.
    void add(std::unique_ptr<Data> data);
    size_t size() const { return m_data.size(); }
    /// The object at the position, or null.
    Data* at(size_t index) const { return index < m_data.size() ? m_data[index].get() : nullptr; }

private:
    std::vector<std::unique_ptr<Data>> m_data;
};

} // namespace Ravelith
