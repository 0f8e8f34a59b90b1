#pragma once

#include <optional>
#include <string>

namespace Ravelith::ML {

/// The outcome of a step that reports failures instead of throwing: code 0 success, 1 configuration error,
/// 2 failed sequence run, with an optional message.
struct Status
{
    int code = 0;
    std::optional<std::string> message;

    Status() = default;
    Status(int c, std::optional<std::string> m = std::nullopt) : code(c), message(std::move(m)) {}

    bool ok() const { return code == 0; }
    explicit operator bool() const { return ok(); }
    bool operator==(const Status&) const = default;

    static Status success() { return {}; }
    static Status configurationError(std::string text) { return {1, std::move(text)}; }
    static Status runError(std::string text) { return {2, std::move(text)}; }
};

} // namespace Ravelith::ML
