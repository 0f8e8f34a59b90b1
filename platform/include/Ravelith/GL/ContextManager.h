#pragma once

namespace Ravelith::GL {

/// OpenGL contexts. This build has no GPU: no context is ever current, unless a test says otherwise to
/// exercise the GPU branches of callers.
class ContextManager
{
public:
    /// Whether an OpenGL context is current. False unless switched on with setCurrentForTesting.
    static bool hasCurrent();
    /// Test hook: makes hasCurrent() answer the value, process-wide.
    static void setCurrentForTesting(bool current);
};

} // namespace Ravelith::GL
