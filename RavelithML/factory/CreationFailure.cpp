/*
 * Tracks the live scopes of each thread in a thread-local list: construction appends, destruction
 * removes, and a recorded reason goes to the reached scopes that hold none.
 */
#include <RavelithML/factory/CreationFailure.h>

#include <algorithm>
#include <span>
#include <vector>

namespace Ravelith::ML {

namespace {

/// The scopes of the thread, the innermost last.
std::vector<CreationFailure*>& threadScopes()
{
    thread_local std::vector<CreationFailure*> scopes;
    return scopes;
}

} // namespace

CreationFailure::CreationFailure(Reach reach) : m_reach(reach)
{
    threadScopes().push_back(this);
}

CreationFailure::~CreationFailure()
{
    auto& scopes = threadScopes();
    // Found by address, so scopes may end in any order, but each must end on the thread it began
    // on, whose list holds it.
    scopes.erase(std::find(scopes.begin(), scopes.end(), this));
}

std::span<CreationFailure* const> CreationFailure::reached()
{
    const std::span<CreationFailure* const> scopes = threadScopes();
    const auto shield = std::find_if(scopes.rbegin(), scopes.rend(),
                                     [](const CreationFailure* scope) { return scope->m_reach == Shielding; });
    // Counts from the innermost scope back to the nearest shield, inclusive: for Shared,
    // Shielding, Shared the distance is 1, so the last 2 are reached.
    return scopes.last(static_cast<size_t>(shield == scopes.rend() ? scopes.size() : shield - scopes.rbegin() + 1));
}

bool CreationFailure::wanted()
{
    const auto scopes = reached();
    return std::any_of(scopes.begin(), scopes.end(), [](const CreationFailure* scope) { return !scope->m_reason; });
}

void CreationFailure::record(const std::exception& error)
{
    if (wanted())
        record(std::string_view(error.what()));
}

void CreationFailure::record(std::string_view reason)
{
    for (CreationFailure* scope : reached())
        if (!scope->m_reason)
            scope->m_reason = std::string(reason);
}

} // namespace Ravelith::ML
