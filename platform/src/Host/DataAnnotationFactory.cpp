/*
 * Supplies neutral defaults for annotation factories: null where an object is asked for, and empty
 * strings or lists elsewhere. A factory that overrides just part of them thereby answers "nothing
 * to offer" for the rest, and callers must expect null from createDataAnnotation and cloneData.
 */
#include <Ravelith/Data/Data.h>
#include <Ravelith/Host/DataAnnotationFactory.h>

namespace Ravelith {

DataAnnotation::~DataAnnotation() = default;

DataAnnotationFactory::~DataAnnotationFactory() = default;

std::unique_ptr<DataAnnotation> DataAnnotationFactory::createDataAnnotation(const std::string&, Data&) const
{
    return nullptr;
}

std::vector<std::string> DataAnnotationFactory::compatibleDataAnnotations(const Data&) const
{
    return {};
}

std::string DataAnnotationFactory::dataDescription(const Data&) const
{
    return {};
}

std::string DataAnnotationFactory::dataIconPath(const Data&) const
{
    return {};
}

std::vector<std::string> DataAnnotationFactory::dataAttributes(const Data&) const
{
    return {};
}

std::unique_ptr<Data> DataAnnotationFactory::cloneData(const Data*) const
{
    return nullptr;
}

} // namespace Ravelith
