#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string_view>

namespace Ravelith::ML {

/// How deeply arrays and objects of a JSON text from outside (a server's answer, a file that anyone may write) may
/// nest. The JSON library copies and writes a value by recursion, one call per level, so a deeper value is refused
/// while its text is read and is never built. Real documents use a handful of levels.
constexpr int kMaxJsonDepth = 64;

/// The error of a text nested deeper than kMaxJsonDepth: a JSON library error like any other of an unreadable text.
class JsonNestedTooDeeply : public nlohmann::json::exception
{
public:
    JsonNestedTooDeeply();
};

/// A JSON text from outside as one value: strict (the whole text one value, no comments) and nested at most
/// kMaxJsonDepth levels. Raises the library's errors, and JsonNestedTooDeeply as soon as an array or object starts
/// below that depth. A key given more than once in one object takes its last value and is named in a warning
/// (category "ML.Json").
nlohmann::json parseBoundedJson(std::string_view text);
nlohmann::json parseBoundedJson(std::istream& in);

} // namespace Ravelith::ML
