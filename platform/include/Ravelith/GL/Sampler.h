#pragma once

#include <Eigen/Core>

#include <optional>

namespace Ravelith::GL {

/// How a texture is sampled. This build has no GPU: a sampler records what it is set to, so that callers (and
/// tests) can see how a draw would have read its texture.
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

    Sampler() = default;

    /// Sets the wrap mode of every axis (an OpenGL wrap code).
    void setWrapping(int wrap) { m_wrapping = wrap; }
    /// The border colour read outside the texture under ClampToBorder.
    void setBorderColor(float r, float g, float b, float a) { m_borderColor = Eigen::Vector4f(r, g, b, a); }

    /// The wrap mode set last; none while the OpenGL default applies.
    std::optional<int> wrapping() const { return m_wrapping; }
    std::optional<Eigen::Vector4f> borderColor() const { return m_borderColor; }

private:
    std::optional<int> m_wrapping;
    std::optional<Eigen::Vector4f> m_borderColor;
};

} // namespace Ravelith::GL
