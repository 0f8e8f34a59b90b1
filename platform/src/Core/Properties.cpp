/*
 * Converts typed values to and from text and keeps them in a tree of named blocks, each with
 * parameters, attributes and owned sub-blocks. A parameter stores its value as text beside a type
 * code; the converters in the first half produce and parse that text, and the tree's methods only
 * move it about. Attributes are plain lists of name and value, and an AttributeIndex beside each
 * list speeds up lookups once the list is long. The index refers to the list by position, so
 * whatever changes a list must go through its index or clear it.
 */
#include <Ravelith/Core/Properties.h>

#include <Ravelith/Core/String.h>

#include <Eigen/Core>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <set>
#include <unordered_map>

namespace Ravelith {

namespace PropertiesDetail {
namespace {

// Returns a view into the caller's text, so it lives no longer than that text. A text of blanks
// only gives an empty view.
std::string_view trimView(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

/// YAML's own spellings of the special numbers: ".inf", ".Inf" and ".INF" with an optional sign, ".nan", ".NaN" and
/// ".NAN" without one. `plus`: the text followed a '+', which is gone. False for any other text.
template <typename T>
bool parseYamlSpecialNumber(std::string_view text, bool plus, T& value)
{
    const bool minus = !text.empty() && text.front() == '-';
    const std::string_view word = minus ? text.substr(1) : text;
    // The caller has already cut off one '+', so "+-.inf" would arrive here as "-.inf"; the flag
    // is what lets it be refused.
    if ((word == ".inf" || word == ".Inf" || word == ".INF") && !(plus && minus))
    {
        value = minus ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        return true;
    }
    if ((word == ".nan" || word == ".NaN" || word == ".NAN") && !plus && !minus)
    {
        value = std::numeric_limits<T>::quiet_NaN();
        return true;
    }
    return false;
}

// Reads one number that must fill the whole text, blanks around it aside. The value is written
// only on success, so a caller's old value survives a bad text.
template <typename T>
bool parseNumber(std::string_view text, T& value)
{
    text = trimView(text);
    if (text.empty())
        return false;
    // std::from_chars does not accept a leading '+', so " +5 " is trimmed to "+5" and then cut to
    // "5" before parsing.
    const bool plus = text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return false;
    // The dotted spellings come first because std::from_chars does not know them. Whole-number
    // types skip this step at compile time, and ".inf" then fails for them as no number.
    if constexpr (std::is_floating_point_v<T>)
        if (T special{}; parseYamlSpecialNumber(text, plus, special))
        {
            value = special;
            return true;
        }
    T parsed{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops quietly at the first character it cannot use. Without the check of the end,
    // "1.5" would be read as the whole number 1 and "12x" as 12.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

// For floating-point types fmt's plain "{}" writes the shortest text that reads back as the same
// value, so 0.1 becomes "0.1" and nothing is lost between toText and fromText.
template <typename T>
std::string numberText(T value)
{
    return fmt::format("{}", value);
}

/// Splits a text of numbers separated by blanks and/or commas, with brackets ignored.
std::vector<std::string_view> numberTokens(std::string_view text)
{
    // The tokens are views into the text and must not outlive it. Runs of separators count as one:
    // "[1, 2,,3]" gives "1", "2" and "3", and "[[1, 0], [0, 1]]" gives four tokens with the
    // nesting lost.
    std::vector<std::string_view> tokens;
    size_t i = 0;
    auto isSeparator = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '[' || c == ']';
    };
    while (i < text.size())
    {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        const size_t start = i;
        while (i < text.size() && !isSeparator(text[i]))
            ++i;
        // Separators at the end of the text leave start equal to i; this keeps them from adding an
        // empty token.
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

// Parses into a local list and hands it over only when every token was a number, so one bad token
// leaves the caller's list as it was. A text without tokens succeeds and gives an empty list.
template <typename T>
bool parseNumbers(std::string_view text, std::vector<T>& values)
{
    std::vector<T> parsed;
    for (std::string_view token : numberTokens(text))
    {
        T v{};
        if (!parseNumber(token, v))
            return false;
        parsed.push_back(v);
    }
    values = std::move(parsed);
    return true;
}

// Writes n numbers that lie one after another in memory, with one blank between neighbours. With n
// = 0 the pointer is not read and the result is empty.
template <typename T>
std::string joinNumbers(const T* data, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
    {
        if (i)
            out += ' ';
        out += numberText(data[i]);
    }
    return out;
}

// Reads a vector whose size is fixed at compile time. The count must match exactly: "1 2" is
// refused for a 3-vector, and so is an empty text, unlike in parseNumbers. The value is untouched
// on refusal.
template <typename V>
bool parseFixed(std::string_view text, V& value)
{
    using S = typename V::Scalar;
    std::vector<S> numbers;
    if (!parseNumbers(text, numbers) || numbers.size() != size_t(V::SizeAtCompileTime))
        return false;
    for (int i = 0; i < V::SizeAtCompileTime; ++i)
        value(i) = numbers[size_t(i)];
    return true;
}

/// Row-major numbers separated by blanks.
template <typename M>
std::string matrixText(const M& m)
{
    // Eigen stores matrices by columns unless told otherwise, so reading m's own memory in order
    // would write the transpose. For rows (1 2) and (3 4) this copy gives "1 2 3 4", not "1 3 2
    // 4".
    const Eigen::Matrix<typename M::Scalar, M::RowsAtCompileTime, M::ColsAtCompileTime, Eigen::RowMajor> rows = m;
    return joinNumbers(rows.data(), size_t(rows.size()));
}

// The counterpart of matrixText: numbers fill the matrix row by row, whatever its storage order,
// and k walks through them. Brackets and commas are allowed, as numberTokens drops them, but rows
// are not checked as such, only the total count.
template <typename M>
bool parseMatrix(std::string_view text, M& m)
{
    using S = typename M::Scalar;
    std::vector<S> numbers;
    if (!parseNumbers(text, numbers) || numbers.size() != size_t(M::RowsAtCompileTime * M::ColsAtCompileTime))
        return false;
    size_t k = 0;
    for (int r = 0; r < M::RowsAtCompileTime; ++r)
        for (int c = 0; c < M::ColsAtCompileTime; ++c)
            m(r, c) = numbers[k++];
    return true;
}

// The element part of a vector's type code; the vector converters combine it with VectorBit.
int elementCode(bool isInteger)
{
    return isInteger ? Integer : Real;
}

/// What numbers of the type a message names when one is out of its range: "whole numbers from 0 to 255"; for a
/// floating-point number that is too close to 0 to be held (`tiny`), "0 and numbers no closer to 0 than 1.4013e-45".
template <typename T>
std::string rangeText(bool tiny)
{
    using Limits = std::numeric_limits<T>;
    if constexpr (std::is_integral_v<T>)
    {
        using Wide = std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>;
        // Widening to the largest type of the same signedness loses no limit. With a 32-bit int
        // the text is "whole numbers from -2147483648 to 2147483647".
        return fmt::format("whole numbers from {} to {}", Wide(Limits::min()), Wide(Limits::max()));
    }
    else if (tiny)
        return fmt::format("0 and numbers no closer to 0 than {:g}", Limits::denorm_min());
    else
        return fmt::format("numbers from {:g} to {:g}", Limits::lowest(), Limits::max());
}

/// The range that a number of the text lies outside of, for a number that the type cannot hold: a whole number
/// too large (or negative, for an unsigned type), a floating-point number too large or too close to 0. Nothing for
/// a text that is no number of that kind (a word, a fraction for a whole number).
template <typename T>
std::optional<std::string> tokenOutsideType(std::string_view token)
{
    // The blanks and the '+' are removed as in parseNumber, so both judge the same characters.
    token = trimView(token);
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    if (token.empty())
        return std::nullopt;
    if constexpr (std::is_integral_v<T>)
    {
        const bool minus = token.front() == '-';
        const std::string_view digits = minus ? token.substr(1) : token;
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        // For an unsigned type from_chars reports a minus as "no number" rather than "out of
        // range", so negative numbers are sorted out by hand. "-1" gives the range; "-0" has only
        // zeros after the sign and gives nothing.
        if (minus && std::is_unsigned_v<T>)
            return digits.find_first_not_of('0') == std::string_view::npos ? std::nullopt
                                                                           : std::optional(rangeText<T>(false));
        T parsed{};
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), parsed);
        // The digits were checked above, so the one failure left is size: "300" for an unsigned
        // char ends here and yields "whole numbers from 0 to 255".
        if (ec == std::errc::result_out_of_range)
            return rangeText<T>(false);
        return std::nullopt;
    }
    else
    {
        T parsed{};
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), parsed);
        // from_chars uses the same error for a number too large and for one too close to 0; which
        // of the two it was is settled below. Trailing characters mean the token was no number at
        // all.
        if (ec != std::errc::result_out_of_range || end != token.data() + token.size())
            return std::nullopt;
        // Too close to 0 or too large; a number beyond even a long double's range tells by its exponent's sign.
        long double wide = 0;
        const auto [wideEnd, wideError] = std::from_chars(token.data(), token.data() + token.size(), wide);
        // For a float, "1e-60" is held by the wider type and lies below 1, so it is tiny, while
        // "1e60" is not. "1e-99999" fails even there, and its "e-" marks it as tiny.
        const bool tiny = wideError == std::errc() ? std::abs(wide) < 1
                                                   : token.find("e-") != std::string_view::npos ||
                                                         token.find("E-") != std::string_view::npos;
        return rangeText<T>(tiny);
    }
}

} // namespace

// Explains why a text of numbers was refused. It gives the range only if at least one token is out
// of range and no token fails for another reason: for unsigned char, "12 300" gives "whole numbers
// from 0 to 255", while "300 abc" gives nothing, because the word is the real trouble. A text that
// parses completely gives nothing too.
template <typename T>
std::optional<std::string> numbersOutsideType(std::string_view text)
{
    const std::vector<std::string_view> tokens = numberTokens(text);
    std::optional<std::string> outside;
    for (std::string_view token : tokens)
    {
        T value{};
        if (parseNumber(token, value))
            continue;
        std::optional<std::string> range = tokenOutsideType<T>(token);
        if (!range)
            return std::nullopt;
        // The first range is kept, but the loop goes on, since a later token may still turn out to
        // be no number and cancel the answer.
        if (!outside)
            outside = std::move(range);
    }
    return outside;
}

// The template's body is in this source file, so other sources can link only against the types
// instantiated here. A new element type needs a line of its own.
template std::optional<std::string> numbersOutsideType<int>(std::string_view);
template std::optional<std::string> numbersOutsideType<unsigned char>(std::string_view);
template std::optional<std::string> numbersOutsideType<unsigned>(std::string_view);
template std::optional<std::string> numbersOutsideType<long>(std::string_view);
template std::optional<std::string> numbersOutsideType<unsigned long>(std::string_view);
template std::optional<std::string> numbersOutsideType<long long>(std::string_view);
template std::optional<std::string> numbersOutsideType<unsigned long long>(std::string_view);
template std::optional<std::string> numbersOutsideType<float>(std::string_view);
template std::optional<std::string> numbersOutsideType<double>(std::string_view);

std::string Converter<bool>::toText(const bool& value)
{
    return value ? "true" : "false";
}
bool Converter<bool>::fromText(std::string_view text, bool& value)
{
    // Reading is more lenient than writing: " TRUE " and "1" both give true, while toText writes
    // the lower-case words. Other texts, the empty one among them, are refused and leave the value
    // alone.
    const std::string t = String::toLowerCopy(trimView(text));
    if (t == "true" || t == "1")
        value = true;
    else if (t == "false" || t == "0")
        value = false;
    else
        return false;
    return true;
}
int Converter<bool>::typeCode()
{
    return Bool;
}

// Defines the three members of a scalar converter. All the parsing rules sit in parseNumber, so a
// change there reaches every type listed below.
#define RAVELITH_NUMBER_CONVERTER(T, CODE)                                                                             \
    std::string Converter<T>::toText(const T& value)                                                                   \
    {                                                                                                                  \
        return numberText(value);                                                                                      \
    }                                                                                                                  \
    bool Converter<T>::fromText(std::string_view text, T& value)                                                       \
    {                                                                                                                  \
        return parseNumber(text, value);                                                                               \
    }                                                                                                                  \
    int Converter<T>::typeCode()                                                                                       \
    {                                                                                                                  \
        return CODE;                                                                                                   \
    }

// Whole-number types of all widths share one code, so a parameter's type code tells whole from
// real numbers but not how large the number may be.
RAVELITH_NUMBER_CONVERTER(int, Integer)
RAVELITH_NUMBER_CONVERTER(unsigned, Integer)
RAVELITH_NUMBER_CONVERTER(long, Integer)
RAVELITH_NUMBER_CONVERTER(unsigned long, Integer)
RAVELITH_NUMBER_CONVERTER(long long, Integer)
RAVELITH_NUMBER_CONVERTER(unsigned long long, Integer)
RAVELITH_NUMBER_CONVERTER(float, Real)
RAVELITH_NUMBER_CONVERTER(double, Real)
#undef RAVELITH_NUMBER_CONVERTER

// An unsigned 8-bit value is written and read as a number from 0 to 255 (never as a character).
std::string Converter<unsigned char>::toText(const unsigned char& value)
{
    return numberText(static_cast<unsigned>(value));
}
bool Converter<unsigned char>::fromText(std::string_view text, unsigned char& value)
{
    // Parsing as a wider type first makes the limit explicit: "255" passes, "256" is read and then
    // refused by the comparison, and "-1" already fails in parseNumber because the type is
    // unsigned.
    unsigned number = 0;
    if (!parseNumber(text, number) || number > 255)
        return false;
    value = static_cast<unsigned char>(number);
    return true;
}
int Converter<unsigned char>::typeCode()
{
    return Integer;
}

// Text passes through unchanged in both directions. Nothing is trimmed or unquoted, so blanks at
// the ends are part of the value, and reading cannot fail.
std::string Converter<std::string>::toText(const std::string& value)
{
    return value;
}
bool Converter<std::string>::fromText(std::string_view text, std::string& value)
{
    value = std::string(text);
    return true;
}
int Converter<std::string>::typeCode()
{
    return Text;
}

// Lists of any length. An empty list is written as an empty text, which parseNumbers reads back as
// an empty list.
#define RAVELITH_NUMBER_VECTOR_CONVERTER(T, INTEGER)                                                                   \
    std::string Converter<std::vector<T>>::toText(const std::vector<T>& value)                                         \
    {                                                                                                                  \
        return joinNumbers(value.data(), value.size());                                                                \
    }                                                                                                                  \
    bool Converter<std::vector<T>>::fromText(std::string_view text, std::vector<T>& value)                             \
    {                                                                                                                  \
        return parseNumbers(text, value);                                                                              \
    }                                                                                                                  \
    int Converter<std::vector<T>>::typeCode()                                                                          \
    {                                                                                                                  \
        return VectorBit | elementCode(INTEGER);                                                                       \
    }

// The second argument picks the element code that elementCode returns; it has no influence on how
// the numbers are parsed, which follows from the type alone.
RAVELITH_NUMBER_VECTOR_CONVERTER(int, true)
RAVELITH_NUMBER_VECTOR_CONVERTER(float, false)
RAVELITH_NUMBER_VECTOR_CONVERTER(double, false)
#undef RAVELITH_NUMBER_VECTOR_CONVERTER

std::string Converter<std::vector<std::string>>::toText(const std::vector<std::string>& value)
{
    return String::join(value, " ");
}
bool Converter<std::vector<std::string>>::fromText(std::string_view text, std::vector<std::string>& value)
{
    // Blanks separate the items, so the bounds of an item with a blank inside are not kept by the
    // text: {"a b", "c"} is written as "a b c" and read as three items. Properties::setList
    // therefore stores the items themselves as well.
    value = String::split(text, " \t\r\n", String::SkipEmptyParts);
    return true;
}
int Converter<std::vector<std::string>>::typeCode()
{
    return TextList;
}

// Lists of 3-vectors: the components of every vector in a row, three numbers each.
#define RAVELITH_VECTOR3_LIST_CONVERTER(V)                                                                             \
    std::string Converter<std::vector<V>>::toText(const std::vector<V>& value)                                         \
    {                                                                                                                  \
        return value.empty() ? std::string() : joinNumbers(value.front().data(), value.size() * 3);                    \
    }                                                                                                                  \
    bool Converter<std::vector<V>>::fromText(std::string_view text, std::vector<V>& value)                             \
    {                                                                                                                  \
        std::vector<V::Scalar> numbers;                                                                                \
        if (!parseNumbers(text, numbers) || numbers.size() % 3 != 0)                                                   \
            return false;                                                                                              \
        value.resize(numbers.size() / 3);                                                                              \
        for (size_t i = 0; i < value.size(); ++i)                                                                      \
            value[i] = V(numbers[3 * i], numbers[3 * i + 1], numbers[3 * i + 2]);                                      \
        return true;                                                                                                   \
    }                                                                                                                  \
    int Converter<std::vector<V>>::typeCode()                                                                          \
    {                                                                                                                  \
        return RealVector;                                                                                             \
    }

// Writing runs through the whole list from the first vector's data, which relies on these two
// types being three packed scalars without padding. Reading needs a multiple of three: "1 2 3 4 5
// 6" gives two vectors, and "1 2 3 4" is refused before the list is touched.
RAVELITH_VECTOR3_LIST_CONVERTER(Eigen::Vector3d)
RAVELITH_VECTOR3_LIST_CONVERTER(Eigen::Vector3f)
#undef RAVELITH_VECTOR3_LIST_CONVERTER

#define RAVELITH_FIXED_VECTOR_CONVERTER(T, INTEGER)                                                                    \
    std::string Converter<T>::toText(const T& value)                                                                   \
    {                                                                                                                  \
        return joinNumbers(value.data(), size_t(value.size()));                                                        \
    }                                                                                                                  \
    bool Converter<T>::fromText(std::string_view text, T& value)                                                       \
    {                                                                                                                  \
        return parseFixed(text, value);                                                                                \
    }                                                                                                                  \
    int Converter<T>::typeCode()                                                                                       \
    {                                                                                                                  \
        return VectorBit | elementCode(INTEGER);                                                                       \
    }

RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector2i, true)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector3i, true)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector4i, true)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector2f, false)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector3f, false)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector4f, false)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector2d, false)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector3d, false)
RAVELITH_FIXED_VECTOR_CONVERTER(Eigen::Vector4d, false)
#undef RAVELITH_FIXED_VECTOR_CONVERTER

#define RAVELITH_MATRIX_CONVERTER(T)                                                                                   \
    std::string Converter<T>::toText(const T& value)                                                                   \
    {                                                                                                                  \
        return matrixText(value);                                                                                      \
    }                                                                                                                  \
    bool Converter<T>::fromText(std::string_view text, T& value)                                                       \
    {                                                                                                                  \
        return parseMatrix(text, value);                                                                               \
    }                                                                                                                  \
    int Converter<T>::typeCode()                                                                                       \
    {                                                                                                                  \
        return Matrix;                                                                                                 \
    }

RAVELITH_MATRIX_CONVERTER(Eigen::Matrix2d)
RAVELITH_MATRIX_CONVERTER(Eigen::Matrix3d)
RAVELITH_MATRIX_CONVERTER(Eigen::Matrix4d)
RAVELITH_MATRIX_CONVERTER(Eigen::Matrix3f)
RAVELITH_MATRIX_CONVERTER(Eigen::Matrix4f)
#undef RAVELITH_MATRIX_CONVERTER

namespace {

/// Lists shorter than this are searched; longer ones get an index.
constexpr size_t indexedAttributeCount = 16;

/// One text per (name, value): the name's length, a colon, the name and the value.
std::string attributeEntryKey(const std::string& name, const std::string& value)
{
    // The length in front keeps different pairs apart: ("ab", "c") becomes "2:abc" and ("a", "bc")
    // becomes "1:abc". Without it both would be "abc" and count as the same entry.
    std::string key = std::to_string(name.size());
    key.reserve(key.size() + 1 + name.size() + value.size());
    key += ':';
    key += name;
    key += value;
    return key;
}

} // namespace

// The lookup data for one attribute list. It holds positions and copied texts rather than pointers
// into the list, so the list may reallocate as it grows. The list itself is passed to each call
// that needs it, and covered tells whether the two still match in length.
struct AttributeIndex::Table
{
    /// How many entries of the list, from its start, are indexed.
    size_t covered = 0;
    /// The position of each name's first entry.
    std::unordered_map<std::string, size_t> first;
    /// Whether byEntry holds the entries too.
    bool hasEntries = false;
    /// How many entries of each (name, value) the list holds.
    std::unordered_map<std::string, size_t> byEntry;

    // A count rather than a flag, because a list may hold the same pair more than once.
    void addEntry(const std::string& name, const std::string& value) { ++byEntry[attributeEntryKey(name, value)]; }
    void removeEntry(const std::string& name, const std::string& value)
    {
        // The pair leaves the map only when its last copy is gone. An entry with count 0 would
        // still be found by addUnlessPresent, which asks just whether the key exists.
        const auto it = byEntry.find(attributeEntryKey(name, value));
        if (it != byEntry.end() && --it->second == 0)
            byEntry.erase(it);
    }
    /// The entries of the list after those indexed.
    void extend(const AttributeList& list)
    {
        for (; covered < list.size(); ++covered)
        {
            // try_emplace does nothing for a name already known, so with duplicates the earliest
            // position stays, the same entry that a search from the front finds.
            first.try_emplace(list[covered].first, covered);
            if (hasEntries)
                addEntry(list[covered].first, list[covered].second);
        }
    }
    /// Where the name's first entry stands (npos when the list has none); false when the index does not fit the
    /// list (it covers another length, or the entry it names is not there).
    bool locate(const AttributeList& list, const std::string& name, size_t& at) const
    {
        // A list that grew or shrank without the index cannot be answered for, not even with "not
        // there".
        if (covered != list.size())
            return false;
        const auto it = first.find(name);
        at = it == first.end() ? std::string::npos : it->second;
        // A known name is checked against the list entry itself. For an unknown name there is no
        // entry to compare, so the matching length alone decides.
        return it == first.end() || (it->second < list.size() && list[it->second].first == name);
    }
};

AttributeIndex::AttributeIndex() noexcept = default;
// A copy starts without a table, so copying allocates nothing here. Lookups on the copy search the
// list until a change to it builds a new table.
AttributeIndex::AttributeIndex(const AttributeIndex&) noexcept {}
// A move takes the table along, which fits when the list is moved with it, as the positions stay
// the same.
AttributeIndex::AttributeIndex(AttributeIndex&&) noexcept = default;
AttributeIndex& AttributeIndex::operator=(const AttributeIndex& other) noexcept
{
    // The table described the list held so far, which is replaced along with this assignment, so
    // it is dropped. In a self-assignment the list stays and so may the table.
    if (this != &other)
        m_table.reset();
    return *this;
}
AttributeIndex& AttributeIndex::operator=(AttributeIndex&&) noexcept = default;
// Defined after Table, because destroying the table needs the complete type.
AttributeIndex::~AttributeIndex() = default;

void AttributeIndex::clear() noexcept
{
    m_table.reset();
}

// Brings the table up to date with the list and returns it, or null while the list is short and
// has no table, in which case callers search. byEntry asks for the counts of pairs too. The
// pointer is good until the table is next rebuilt or cleared.
AttributeIndex::Table* AttributeIndex::update(const AttributeList& list, bool byEntry)
{
    // The threshold matters only for the first build: a list of 15 entries gets no table, one of
    // 16 does, and an existing table is kept even if the list shrinks below that.
    if (!m_table && list.size() < indexedAttributeCount)
        return nullptr;
    // A list that lost entries, or an index without the entries asked for, is indexed afresh.
    if (!m_table || m_table->covered > list.size() || (byEntry && !m_table->hasEntries))
    {
        auto table = std::make_unique<Table>();
        // Once pair counts have been asked for, a rebuild keeps them, so calls that alternate
        // between both kinds do not rebuild the table each time.
        table->hasEntries = byEntry || (m_table && m_table->hasEntries);
        m_table = std::move(table);
    }
    m_table->extend(list);
    return m_table.get();
}

// Gives the value of the name's first entry, or null. Being const it never builds or repairs a
// table; one that does not fit the list is passed over and the list searched instead. The pointer
// leads into the list and is good only until the list changes.
const std::string* AttributeIndex::find(const AttributeList& list, const std::string& name) const
{
    size_t at = std::string::npos;
    if (m_table && m_table->locate(list, name, at))
        return at == std::string::npos ? nullptr : &list[at].second;
    for (const auto& [n, v] : list)
        if (n == name)
            return &v;
    return nullptr;
}

// Sets the value of the name's first entry or appends a new entry. Later entries of the same name,
// which addUnlessPresent can leave, are not touched.
void AttributeIndex::setOrReplace(AttributeList& list, const std::string& name, const std::string& value)
{
    size_t at = std::string::npos;
    Table* table = update(list, false);
    // update only notices a list that became shorter. An entry renamed or moved in place shows up
    // here, and the table is then built again from the start. If the list is short by now there is
    // no new table, and the search below takes over.
    if (table && !table->locate(list, name, at))
    {
        m_table.reset();
        table = update(list, false);
        if (table)
            table->locate(list, name, at);
    }
    if (!table)
    {
        for (auto& [n, v] : list)
            if (n == name)
            {
                v = value;
                return;
            }
        list.emplace_back(name, value);
        return;
    }
    if (at != std::string::npos)
    {
        std::string& stored = list[at].second;
        // The counts are changed before the stored text is, since removeEntry needs the old value
        // to find its key.
        if (table->hasEntries)
        {
            table->removeEntry(name, stored);
            table->addEntry(name, value);
        }
        stored = value;
        return;
    }
    list.emplace_back(name, value);
    // The table has to take in the new entry at once; otherwise its covered length would lag
    // behind and const lookups would go back to searching.
    table->extend(list);
}

// Appends the pair unless the very same name and value are there. A different value for a known
// name is added as another entry: with ("unit", "mm") in the list, ("unit", "m") is appended, and
// find still answers "mm".
void AttributeIndex::addUnlessPresent(AttributeList& list, const std::pair<std::string, std::string>& entry)
{
    Table* table = update(list, true);
    if (!table)
    {
        if (std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(entry);
        return;
    }
    // The key joins name and value, so this one lookup compares the whole pair and the list is not
    // searched.
    if (table->byEntry.count(attributeEntryKey(entry.first, entry.second)))
        return;
    list.push_back(entry);
    table->extend(list);
}

} // namespace PropertiesDetail

Properties::Properties(std::string name) : m_name(std::move(name)) {}

// Copies the whole tree: each sub-block is cloned, so the two trees share nothing. The attribute
// index is left out and starts empty, to be built when the copy's attributes are changed.
Properties::Properties(const Properties& other)
    : m_name(other.m_name)
    , m_params(other.m_params)
    , m_attributes(other.m_attributes)
    , m_blockForm(other.m_blockForm)
{
    m_sub.reserve(other.m_sub.size());
    for (const auto& sub : other.m_sub)
        m_sub.push_back(std::make_unique<Properties>(*sub));
}

Properties& Properties::operator=(const Properties& other)
{
    if (this != &other)
    {
        // The copy is finished before anything here is released. That allows other to be a block
        // inside this tree, which the move then destroys, and leaves this tree unchanged if
        // copying throws.
        Properties copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Moving hands over the owned sub-blocks without relocating them, so pointers to them stay good,
// now under the new parent.
Properties::Properties(Properties&&) noexcept = default;
Properties& Properties::operator=(Properties&&) noexcept = default;
Properties::~Properties() = default;

// Empties the block but keeps its name. The index goes together with the attributes it describes.
void Properties::clear()
{
    m_params.clear();
    m_sub.clear();
    m_attributes.clear();
    m_attributeIndex.clear();
    m_blockForm = PropertiesDetail::BlockForm::Written;
}

std::vector<std::string> Properties::paramNames() const
{
    std::vector<std::string> names;
    names.reserve(m_params.size());
    for (const auto& [name, p] : m_params)
        names.push_back(name);
    return names;
}

// The basis of the parameter accessors: null means there is no such parameter, which they turn
// into an empty result or no action.
const Properties::Parameter* Properties::find(const std::string& name) const
{
    auto it = m_params.find(name);
    return it == m_params.end() ? nullptr : &it->second;
}

// Unlike the map's operator[], which setText uses on purpose to create entries, this never adds a
// parameter.
Properties::Parameter* Properties::find(const std::string& name)
{
    auto it = m_params.find(name);
    return it == m_params.end() ? nullptr : &it->second;
}

std::optional<std::string> Properties::paramText(const std::string& name) const
{
    const Parameter* p = find(name);
    return p ? std::optional<std::string>(p->value) : std::nullopt;
}

// Nothing is returned both for a missing parameter and for one without a default; paramText tells
// the two apart.
std::optional<std::string> Properties::paramDefault(const std::string& name) const
{
    const Parameter* p = find(name);
    return p ? p->defaultValue : std::nullopt;
}

// Creates the parameter or replaces its value. Items and form belonged to the former value and are
// reset, while attributes stay. A null defaultText keeps the default already stored instead of
// removing it.
void Properties::setText(const std::string& name, std::string text, int type, const std::string* defaultText)
{
    Parameter& p = m_params[name];
    p.value = std::move(text);
    p.type = type;
    p.items.clear();
    p.form = PropertiesDetail::ValueForm::None;
    if (defaultText)
        p.defaultValue = *defaultText;
}

void Properties::setList(const std::string& name, const std::vector<std::string>& items,
                         const std::vector<std::string>* defaultItems)
{
    Parameter& p = m_params[name];
    p.value = String::join(items, " ");
    // The items are kept beside the joined text, as {"a b", "c"} could not be recovered from "a b
    // c". The two must change together, which is why setText empties the items.
    p.items = items;
    p.type = PropertiesDetail::TextList;
    p.form = PropertiesDetail::ValueForm::None;
    if (defaultItems)
        p.defaultValue = String::join(*defaultItems, " ");
}

// Gives any parameter as a list of texts, guided by its type code. A TextList returns its stored
// items; a vector such as "[1, 2]" is split into "1" and "2"; any other text is a single item, so
// "a b" stays whole; an empty one gives an empty list. It has no failing case.
bool Properties::readList(const Parameter& p, std::vector<std::string>& value)
{
    if (p.type == PropertiesDetail::TextList)
        value = p.items;
    else if (p.type & PropertiesDetail::VectorBit)
        value = String::split(p.value, " \t\r\n,[]", String::SkipEmptyParts);
    else if (p.value.empty())
        value.clear();
    else
        value = {p.value};
    return true;
}

bool Properties::removeParam(const std::string& name)
{
    return m_params.erase(name) > 0;
}

bool Properties::renameParam(const std::string& from, const std::string& to)
{
    auto it = m_params.find(from);
    // An existing parameter is never overwritten by a rename. Renaming to the same name succeeds,
    // but only if the parameter exists.
    if (it == m_params.end() || (from != to && m_params.count(to)))
        return false;
    if (from == to)
        return true;
    // The contents are moved out before erase destroys the entry, so type, default, items and
    // attributes go along to the new name.
    Parameter p = std::move(it->second);
    m_params.erase(it);
    m_params.emplace(to, std::move(p));
    return true;
}

int Properties::paramType(const std::string& name) const
{
    const Parameter* p = find(name);
    return p ? p->type : PropertiesDetail::None;
}

// Changes the code alone; value and items are not converted. A missing parameter is ignored rather
// than created.
void Properties::setParamType(const std::string& name, int type)
{
    if (Parameter* p = find(name))
        p->type = type;
}

PropertiesDetail::ValueForm Properties::paramForm(const std::string& name) const
{
    const Parameter* p = find(name);
    return p ? p->form : PropertiesDetail::ValueForm::None;
}

// setText and setList reset the form to None, so it has to be set after the value.
void Properties::setParamForm(const std::string& name, PropertiesDetail::ValueForm form)
{
    if (Parameter* p = find(name))
        p->form = form;
}

namespace {
// Splits at the first colon, so later ones belong to the value: "label: 'a:b'" gives the name
// "label" and the value "a:b". Without a colon the whole text is the name and the value is empty.
std::pair<std::string, std::string> parseAttribute(const std::string& text)
{
    const size_t colon = text.find(':');
    std::string name = String::trimCopy(text.substr(0, colon));
    std::string value = colon == std::string::npos ? std::string() : String::trimCopy(text.substr(colon + 1));
    // One pair of equal quotes is removed, after trimming, so blanks inside the quotes survive.
    // The size check keeps a lone quote from being taken for both ends.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return {name, value};
}

/// The "name: value" entries of an attribute text, split at the commas outside quotes; a piece without a colon
/// continues the value before it (an unquoted list such as "values: A, B").
std::vector<std::string> attributeEntries(const std::string& text)
{
    // Starts with one empty piece, so back() is valid from the first character on, even for an
    // empty text.
    std::vector<std::string> pieces(1);
    char quote = 0;
    for (char c : text)
    {
        // While a quote is open only the same character closes it; the other kind is ordinary
        // text. The quotes stay in the piece, for parseAttribute to remove.
        if (quote)
            quote = c == quote ? 0 : quote;
        else if (c == '\'' || c == '"')
            quote = c;
        else if (c == ',')
        {
            pieces.emplace_back();
            continue;
        }
        pieces.back() += c;
    }
    std::vector<std::string> entries;
    // From "values: A, B, unit: mm" come the pieces "values: A", " B" and " unit: mm". The second
    // has no colon and is joined again with its comma, which leaves the entries "values: A, B" and
    // " unit: mm". The first piece is an entry in any case, as there is nothing before it.
    for (const std::string& piece : pieces)
        if (entries.empty() || piece.find(':') != std::string::npos)
            entries.push_back(piece);
        else
            entries.back() += "," + piece;
    return entries;
}

} // namespace

void Properties::setParamAttributes(const std::string& name, const std::string& text)
{
    Parameter* p = find(name);
    if (!p)
        return;
    for (const std::string& entry : attributeEntries(text))
    {
        auto [attrName, value] = parseAttribute(entry);
        // An empty text still yields one entry, with an empty name, and is dropped here.
        if (!attrName.empty())
            p->attributeIndex.setOrReplace(p->attributes, attrName, value);
    }
}

// Adds whole pairs beside those present, whereas the text overload replaces the value of a known
// name.
void Properties::setParamAttributes(const std::string& name, const Attributes& attributes)
{
    Parameter* p = find(name);
    if (!p)
        return;
    for (const auto& pair : attributes)
        p->attributeIndex.addUnlessPresent(p->attributes, pair);
}

Properties::Attributes Properties::paramAttributes(const std::string& name) const
{
    const Parameter* p = find(name);
    return p ? p->attributes : Attributes{};
}

// With several entries of one name the first one counts. The text is returned as a copy, so it
// does not depend on the parameter afterwards.
std::optional<std::string> Properties::paramAttribute(const std::string& name, const std::string& attribute) const
{
    if (const Parameter* p = find(name))
        if (const std::string* value = p->attributeIndex.find(p->attributes, attribute))
            return *value;
    return std::nullopt;
}

void Properties::setAttribute(const std::string& name, const std::string& value)
{
    m_attributeIndex.setOrReplace(m_attributes, name, value);
}

std::optional<std::string> Properties::attribute(const std::string& name) const
{
    if (const std::string* value = m_attributeIndex.find(m_attributes, name))
        return *value;
    return std::nullopt;
}

// The pointers are borrowed: this block goes on owning its children, and a pointer ends with the
// child it leads to. The list itself is a snapshot, so children may be added or removed while a
// caller walks it.
std::vector<Properties*> Properties::subProperties()
{
    std::vector<Properties*> list;
    list.reserve(m_sub.size());
    for (auto& s : m_sub)
        list.push_back(s.get());
    return list;
}

std::vector<const Properties*> Properties::subProperties() const
{
    std::vector<const Properties*> list;
    list.reserve(m_sub.size());
    for (const auto& s : m_sub)
        list.push_back(s.get());
    return list;
}

// Names need not be unique among sub-blocks; the first match in order is returned. With create, a
// missing block is appended, so the result is then not null.
Properties* Properties::subProperties(const std::string& name, bool create)
{
    for (auto& s : m_sub)
        if (s->m_name == name)
            return s.get();
    return create ? addSubProperties(name) : nullptr;
}

const Properties* Properties::subProperties(const std::string& name) const
{
    for (const auto& s : m_sub)
        if (s->m_name == name)
            return s.get();
    return nullptr;
}

std::vector<Properties*> Properties::subPropertiesNamed(const std::string& name)
{
    std::vector<Properties*> list;
    for (auto& s : m_sub)
        if (s->m_name == name)
            list.push_back(s.get());
    return list;
}

Properties* Properties::addSubProperties(const std::string& name)
{
    // Appends even if a block of that name exists. Each child has its own allocation, so pointers
    // handed out earlier stay good as m_sub grows.
    m_sub.push_back(std::make_unique<Properties>(name));
    return m_sub.back().get();
}

Properties* Properties::addSubProperties(const Properties& tree)
{
    // The clone is complete before it enters the list, so tree may be this block itself or one
    // inside it.
    m_sub.push_back(std::make_unique<Properties>(tree));
    return m_sub.back().get();
}

// Takes over the tree without copying it, so a pointer the caller kept to it stays good. Null is
// refused and adds nothing.
Properties* Properties::addSubProperties(std::unique_ptr<Properties> tree)
{
    if (!tree)
        return nullptr;
    m_sub.push_back(std::move(tree));
    return m_sub.back().get();
}

// Children named "a", "a" and "b" count as 2.
size_t Properties::numDistinctSubPropertyNames() const
{
    std::set<std::string> names;
    for (const auto& s : m_sub)
        names.insert(s->m_name);
    return names.size();
}

bool Properties::removeSubProperties(const Properties* sub)
{
    // The block that was taken out is destroyed at the end of this statement, so sub must not be
    // used after a true result.
    return takeSubProperties(sub) != nullptr;
}

size_t Properties::removeSubProperties(const std::string& name)
{
    const size_t before = m_sub.size();
    std::erase_if(m_sub, [&](const auto& s) { return s->m_name == name; });
    return before - m_sub.size();
}

// Detaches a child and passes its ownership to the caller. It is found by address among the direct
// children only; a deeper block gives null.
std::unique_ptr<Properties> Properties::takeSubProperties(const Properties* sub)
{
    auto it = std::find_if(m_sub.begin(), m_sub.end(), [&](const auto& s) { return s.get() == sub; });
    if (it == m_sub.end())
        return nullptr;
    // Ownership leaves the list first; erasing the entry while it still held the block would
    // destroy it.
    auto taken = std::move(*it);
    m_sub.erase(it);
    return taken;
}

void Properties::removeEmptySubProperties()
{
    // Children are pruned before they are judged, so a block that held nothing but empty blocks
    // can go in the same pass.
    for (auto& s : m_sub)
        s->removeEmptySubProperties();
    std::erase_if(m_sub, [](const auto& s) { return s->isEmpty(); });
}

void Properties::copyFrom(const Properties& other, int options, const std::function<bool(const std::string&)>& filter)
{
    if (&other == this)
    {
        // Copying a tree onto itself works from a snapshot, since the loops below may add to the
        // very list they walk through.
        const Properties copy(other);
        copyFrom(copy, options, filter);
        return;
    }
    for (const auto& [name, p] : other.m_params)
    {
        if (filter && !filter(name))
            continue;
        // A parameter already here is kept unless OverwriteParameters is set. It is then replaced
        // as a whole, with its type, default and attributes, not just its value.
        auto it = m_params.find(name);
        if (it == m_params.end())
            m_params.emplace(name, p);
        else if (options & OverwriteParameters)
            it->second = p;
    }
    for (const auto& s : other.m_sub)
    {
        // Without MergeSubProperties each block is appended as a clone, even beside one of the
        // same name. With it, the first child of that name takes the contents in by the same
        // rules.
        Properties* target = (options & MergeSubProperties) ? subProperties(s->m_name, false) : nullptr;
        if (target)
            target->copyFrom(*s, options, filter);
        else
            addSubProperties(*s);
    }
    // Block attributes obey the same overwrite option as parameters, but the filter is not asked
    // about them.
    for (const auto& [n, v] : other.m_attributes)
        if (!attribute(n) || (options & OverwriteParameters))
            setAttribute(n, v);
}

bool Properties::compareWith(const Properties& other, int mask) const
{
    return compareTree(other, mask);
}

// Names, value texts and items of parameters always count, and the mask adds types, attributes,
// defaults and block attributes. Values are compared as text, so "1" and "1.0" differ. The name of
// the block on which the comparison starts is not compared, only those of its sub-blocks.
bool Properties::compareTree(const Properties& other, int mask) const
{
    if (m_params.size() != other.m_params.size() || m_sub.size() != other.m_sub.size())
        return false;
    // Both maps are walked in step; the equal sizes checked above keep b from running past its
    // end.
    for (auto a = m_params.begin(), b = other.m_params.begin(); a != m_params.end(); ++a, ++b)
    {
        if (a->first != b->first || a->second.value != b->second.value || a->second.items != b->second.items)
            return false;
        if ((mask & CompareTypes) && a->second.type != b->second.type)
            return false;
        if ((mask & CompareAttributes) && a->second.attributes != b->second.attributes)
            return false;
        if ((mask & CompareDefaults) && a->second.defaultValue != b->second.defaultValue)
            return false;
    }
    if ((mask & CompareBlockAttributes) && m_attributes != other.m_attributes)
        return false;
    // Sub-blocks are compared position by position, so the same blocks in another order make the
    // trees different.
    for (size_t i = 0; i < m_sub.size(); ++i)
        if (m_sub[i]->m_name != other.m_sub[i]->m_name || !m_sub[i]->compareTree(*other.m_sub[i], mask))
            return false;
    return true;
}

} // namespace Ravelith
