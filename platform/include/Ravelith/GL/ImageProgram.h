#pragma once

#include <Ravelith/Data/AlignedBox.h>
#include <Ravelith/GL/Program.h>
#include <Ravelith/GL/Sampler.h>

#include <Eigen/Core>

#include <string>
#include <utility>
#include <vector>

namespace Ravelith {
class GlImage;
} // namespace Ravelith

namespace Ravelith::GL {

/// A fragment-shader program that computes the texels of a target image, built from a shader resource and a
/// text of preprocessor defines placed in front of its source.
///
/// The program is assembled as "#version 330 core", the define text, then the resource's source. The shader
/// reads the normalised coordinate of the texel it writes from `in vec3 texCoord` (x, y and the slice's z, each
/// at the texel centre) and writes `out vec4 fragColor`, one component per target channel. Sampled images give
/// their stored values (integer textures are read unnormalised); a uint8 target stores the fragment value
/// normalised (1.0 is 255), any other target stores it as it is.
///
/// Building a program compiles GLSL, which needs a current OpenGL context: without one the constructor throws
/// std::runtime_error, so callers take their failure path. This build has no GPU: when a test switches the
/// context on (ContextManager::setCurrentForTesting), a program is made that records its resource and define
/// text, the uniforms and textures it is given (as Program does) and every render, but writes no texel.
class ImageProgram : public Program
{
public:
    /// One run of compute: the target, the images bound at that time (sampler name and image, in binding
    /// order) and the uniform and sampler names set since the previous render (or since the program was
    /// enabled), in order.
    struct Render
    {
        const GlImage* target = nullptr;
        std::vector<std::pair<std::string, const GlImage*>> images;
        std::vector<std::string> bindings;
    };

    /// Throws std::runtime_error when no OpenGL context is current.
    ImageProgram(const std::string& fragmentResource, const std::string& defines, bool vertexShader = false,
                 int textureCoordinateMode = 0, int compilationMode = 0);

    /// The define text that declares the input sampler: "#define SAMPLER_2D" or "#define SAMPLER_3D", then
    /// SAMPLER_TYPE (sampler2D or sampler3D) and TEXCOORD(c), the part of a vec3 coordinate the sampler reads,
    /// each line ending with a line break. A shader declares `uniform SAMPLER_TYPE u_image;` and reads
    /// `texture(u_image, TEXCOORD(texCoord))`.
    static std::string genericSamplerDefine(bool is3D);

    const std::string& resource() const { return m_resource; }
    const std::string& defines() const { return m_defines; }

    void enable();
    void disable() { m_enabled = false; }
    bool isEnabled() const { return m_enabled; }

    using Program::setArgument;
    void setArgument(const char* name, const Eigen::Vector3i& value)
    {
        Program::setArgument(name, value.cast<double>().eval());
    }
    /// Binds the texture, read through the sampler, to the sampler uniform of the name.
    void setArgument(const char* name, const GlImage& texture, const Sampler& sampler);

    /// Runs the shader over the region of the target texture (the whole texture for an empty region).
    void compute(GlImage& target, const Geometry::AlignedBox& region = {});
    /// Releases the bound images (the flag also resets their texture units).
    void unbindImages(bool resetUnits = true);

    /// Every render since the program was built, in order.
    const std::vector<Render>& renders() const { return m_renders; }

private:
    std::string m_resource;
    std::string m_defines;
    bool m_enabled = false;
    std::vector<std::pair<std::string, const GlImage*>> m_bound;
    std::vector<Render> m_renders;
};

} // namespace Ravelith::GL
