#pragma once

#include <RavelithML/factory/Export.h>

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Ravelith::ML {

/// The reason why an object could not be made, for the caller that gets null from a factory or a builder.
///
/// Factories and builders answer a failure with null and a logged reason; where they give that reason (an unknown
/// name, a constructor's exception, a refused configuration and the value it could not read), they also record
/// it. While a scope lives, it keeps the first reason recorded on its thread since it began, so that the caller
/// can name the cause rather than its consequences ("Failed to configure operation with the given properties.").
/// Scopes nest; a reason goes to every scope of the thread that holds none yet. Nothing is kept while no scope
/// lives.
///
/// A shielding scope keeps the reasons recorded while it lives from the scopes that began before it: the maker of
/// an object made of parts (a sequence of steps) takes the reason of the part that failed from it, and records its
/// own reason naming that part once the shielding scope has ended.
class RAVELITH_ML_EXPORT CreationFailure
{
public:
    enum Reach
    {
        /// Reasons go to the scopes that began before this one too.
        Shared,
        /// Reasons recorded while this scope lives go to it and the scopes that began after it alone.
        Shielding,
    };

    explicit CreationFailure(Reach reach = Shared);
    ~CreationFailure();
    CreationFailure(const CreationFailure&) = delete;
    CreationFailure& operator=(const CreationFailure&) = delete;

    /// The first reason recorded on this thread since the scope began; none while nothing failed.
    const std::optional<std::string>& reason() const { return m_reason; }
    /// The reason, or the fallback when none was recorded.
    std::string reasonOr(std::string fallback) const { return m_reason ? *m_reason : std::move(fallback); }

    /// Whether a scope of this thread that a reason reaches holds none yet: a reason that takes work to compose is
    /// composed only then.
    static bool wanted();
    /// Records the reason in every scope of this thread that it reaches and that holds none yet.
    static void record(std::string_view reason);
    /// Records the exception's text, which is asked for only when a scope wants it.
    static void record(const std::exception& error);

private:
    /// The scopes of this thread that a reason recorded now goes to, the innermost last.
    static std::span<CreationFailure* const> reached();

    std::optional<std::string> m_reason;
    Reach m_reach;
};

} // namespace Ravelith::ML
