#pragma once

#include <Ravelith/GL/Program.h>
#include <Ravelith/GL/Sampler.h>

#include <Eigen/Core>

#include <string>

namespace Ravelith {
class GlImage;
} // namespace Ravelith

namespace Ravelith::GL {

/// A fragment-shader program that computes the texels of a target image, built from a shader resource and a
/// text of preprocessor defines placed in front of its source.
///
/// Building a program compiles GLSL, which needs a GPU: in this build the constructor always throws
/// std::runtime_error, so callers take their failure path. The remaining interface is that of the real program;
/// its uniforms and textures are recorded as those of Program.
class ImageProgram : public Program
{
public:
    /// Throws std::runtime_error: shaders cannot be compiled in this build.
    ImageProgram(const std::string& fragmentResource, const std::string& defines, bool vertexShader = false,
                 int textureCoordinateMode = 0, int compilationMode = 0);

    void enable() { m_enabled = true; }
    void disable() { m_enabled = false; }
    bool isEnabled() const { return m_enabled; }

    using Program::setArgument;
    void setArgument(const char* name, const Eigen::Vector3i& value)
    {
        Program::setArgument(name, value.cast<double>().eval());
    }
    void setArgument(const char* name, bool value) { Program::setArgument(name, value ? 1 : 0); }
    /// Binds the texture, read through the sampler, to the sampler uniform of the name.
    void setArgument(const char* name, const GlImage& texture, const Sampler& sampler);

    /// Runs the shader over the whole target texture.
    void compute(GlImage& target);
    void unbindImages() {}

private:
    bool m_enabled = false;
};

} // namespace Ravelith::GL
