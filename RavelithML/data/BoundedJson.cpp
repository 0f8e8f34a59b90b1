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
        return json_sax_dom_parser::start_object(elements);
    }
    bool end_object()
    {
        --m_depth;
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

    int m_depth = 0;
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
