#include <RavelithML/data/BoundedJson.h>

#include <istream>
#include <string>

namespace Ravelith::ML {

JsonNestedTooDeeply::JsonNestedTooDeeply()
    : nlohmann::json::exception(0,
                                ("JSON text nested deeper than " + std::to_string(kMaxJsonDepth) + " levels").c_str())
{
}

namespace {

bool refuseDeepNesting(int depth, nlohmann::json::parse_event_t event, nlohmann::json&)
{
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth)
        throw JsonNestedTooDeeply();
    return true;
}

} // namespace

nlohmann::json parseBoundedJson(std::string_view text)
{
    return nlohmann::json::parse(text, refuseDeepNesting, true, false);
}

nlohmann::json parseBoundedJson(std::istream& in)
{
    return nlohmann::json::parse(in, refuseDeepNesting, true, false);
}

} // namespace Ravelith::ML
