#include <RavelithML/data/BoundedJson.h>

#include <Ravelith/Core/Log.h>

#include <istream>
#include <set>
#include <string>
#include <vector>

namespace Ravelith::ML {

JsonNestedTooDeeply::JsonNestedTooDeeply()
    : nlohmann::json::exception(0,
                                ("JSON text nested deeper than " + std::to_string(kMaxJsonDepth) + " levels").c_str())
{
}

namespace {

constexpr std::string_view jsonLogCategory = "ML.Json";

/// The library's own builder of a value from the parser's events, which refuses an array or object that starts
/// below kMaxJsonDepth levels. (The library's parser with a callback, the other way to watch the depth, walks all
/// members of the enclosing array or object after every one that ends: n siblings would cost n^2 / 2 steps.)
class DepthBoundedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json>
{
public:
    explicit DepthBoundedBuilder(nlohmann::json& result) : json_sax_dom_parser(result, true) {}

    bool start_object(std::size_t elements)
    {
        enter();
        m_keys.emplace_back();
        return json_sax_dom_parser::start_object(elements);
    }
    bool key(nlohmann::json::string_t& name)
    {
        // A key given more than once in one object takes its last value, as the library builds it; it is named
        // once, so that the earlier values do not go unseen.
        ObjectKeys& keys = m_keys.back();
        if (!keys.seen.insert(name).second && keys.named.insert(name).second)
            Log::write(Log::Warning, jsonLogCategory,
                       "Parameter '{}' is given more than once in one object: only its last value is used", name);
        return json_sax_dom_parser::key(name);
    }
    bool end_object()
    {
        --m_depth;
        m_keys.pop_back();
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements)
    {
        enter();
        return json_sax_dom_parser::start_array(elements);
    }
    bool end_array()
    {
        --m_depth;
        return json_sax_dom_parser::end_array();
    }

private:
    void enter()
    {
        if (m_depth >= kMaxJsonDepth)
            throw JsonNestedTooDeeply();
        ++m_depth;
    }

    struct ObjectKeys
    {
        std::set<std::string, std::less<>> seen;
        std::set<std::string, std::less<>> named;
    };

    int m_depth = 0;
    /// The keys of each object being read, the innermost last.
    std::vector<ObjectKeys> m_keys;
};

template <typename Input>
nlohmann::json parseDepthBounded(Input&& input)
{
    nlohmann::json result;
    DepthBoundedBuilder builder(result);
    // Strict (the whole text one value), without comments; every error is raised, as by the library's parse.
    nlohmann::json::sax_parse(std::forward<Input>(input), &builder, nlohmann::json::input_format_t::json, true, false);
    return result;
}

} // namespace

nlohmann::json parseBoundedJson(std::string_view text)
{
    return parseDepthBounded(text);
}

nlohmann::json parseBoundedJson(std::istream& in)
{
    return parseDepthBounded(in);
}

} // namespace Ravelith::ML
