#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Ravelith {

class Data;

/// Something the user attaches to a data object in the host application.
class DataAnnotation
{
public:
    virtual ~DataAnnotation();
};

/// Tells the host how to present, copy and annotate the data kinds a plug-in adds. The defaults know no kind.
class DataAnnotationFactory
{
public:
    DataAnnotationFactory() = default;
    DataAnnotationFactory(const DataAnnotationFactory&) = delete;
    DataAnnotationFactory& operator=(const DataAnnotationFactory&) = delete;
    virtual ~DataAnnotationFactory();

    /// A new annotation of the name for the data; null when there is none of that name.
    virtual std::unique_ptr<DataAnnotation> createDataAnnotation(const std::string& name, Data& data) const;
    /// Names of the annotations that can be attached to the data.
    virtual std::vector<std::string> compatibleDataAnnotations(const Data& data) const;
    /// A short description of the data for the data list; empty for unknown kinds.
    virtual std::string dataDescription(const Data& data) const;
    /// The path of the data's icon; empty for unknown kinds.
    virtual std::string dataIconPath(const Data& data) const;
    /// Further attributes shown with the data.
    virtual std::vector<std::string> dataAttributes(const Data& data) const;
    /// A new copy of the data owned by the caller; null for null and unknown kinds.
    virtual std::unique_ptr<Data> cloneData(const Data* data) const;
};

} // namespace Ravelith
