#pragma once

#include <array>
#include <vector>

namespace Ravelith::GL {

/// The OpenGL entry points that callers use directly, beside programs and textures. This build has no GPU:
/// every call is recorded (ContextManager::record, by its OpenGL name) and the state it sets is kept, so that
/// tests can see what a GPU run would have set.
class Functions
{
public:
    /// Red, green, blue and alpha: which channels of the render target a draw may change.
    using ColorMask = std::array<bool, 4>;

    /// glColorMask. Starts with all four channels writable.
    void colorMask(bool red, bool green, bool blue, bool alpha);

    /// The colour write mask set last.
    ColorMask currentColorMask() const;
    /// Every colour write mask set since the last clearColorMasks(), in order.
    std::vector<ColorMask> colorMasks() const;
    void clearColorMasks();
};

/// The process-wide function table.
Functions& functions();

} // namespace Ravelith::GL
