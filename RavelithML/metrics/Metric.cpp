/*
 * Checks a data item against the names and kinds of a metric's scheme and builds the error text
 * that metrics raise. The scheme is asked anew on each check.
 */
#include <RavelithML/metrics/Metric.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/DataItem.h>

#include <typeinfo>

namespace Ravelith::ML {

Metric::~Metric() = default;

bool Metric::isCompatibleWith(const DataItem& item, bool exact) const
{
    const std::map<std::string, ElementType> scheme = dataScheme();
    // Equal counts, with every name found below, leave no room for extra fields: 3 fields against
    // a scheme of 2 fail.
    if (exact && item.fields(ElementType::Any).size() != scheme.size())
        return false;
    for (const auto& [name, kind] : scheme)
    {
        const DataElement* element = item.get(name);
        if (!element || element->type() != kind)
            return false;
    }
    return true;
}

void Metric::assertValidDataScheme(const DataItem& item) const
{
    if (isCompatibleWith(item, false))
        return;
    std::string names;
    for (const auto& entry : dataScheme())
        names += (names.empty() ? "" : ", ") + entry.first;
    throwMetricError("invalid input - expected fields: " + names + ".");
}

void Metric::throwMetricError(const std::string& text) const
{
    // Gives the derived metric's type, as the class is polymorphic.
    std::string type = typeid(*this).name();
    if (!type.empty() && type.front() == '*')
        type.erase(0, 1);
    throw MetricException("[" + type + "] " + text);
}

} // namespace Ravelith::ML
