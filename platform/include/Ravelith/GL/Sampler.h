#pragma once

namespace Ravelith::GL {

/// How a texture is sampled.
class Sampler
{
public:
    /// What a read outside the texture gives (OpenGL codes).
    enum Wrap : int
    {
        ClampToBorder = 33069,  ///< the border colour
        MirroredRepeat = 33648, ///< the texture mirrored at its edges, repeated
        ClampToEdge = 33071,    ///< the nearest edge texel
    };
};

} // namespace Ravelith::GL
