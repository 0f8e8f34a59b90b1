#include <RavelithML/factory/CreationFailure.h>

#include <algorithm>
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

CreationFailure::CreationFailure()
{
    threadScopes().push_back(this);
}

CreationFailure::~CreationFailure()
{
    auto& scopes = threadScopes();
    scopes.erase(std::find(scopes.begin(), scopes.end(), this));
}

bool CreationFailure::wanted()
{
    const auto& scopes = threadScopes();
    return std::any_of(scopes.begin(), scopes.end(), [](const CreationFailure* scope) { return !scope->m_reason; });
}

void CreationFailure::record(const std::exception& error)
{
    if (wanted())
        record(std::string_view(error.what()));
}

void CreationFailure::record(std::string_view reason)
{
    for (CreationFailure* scope : threadScopes())
        if (!scope->m_reason)
            scope->m_reason = std::string(reason);
}

} // namespace Ravelith::ML
