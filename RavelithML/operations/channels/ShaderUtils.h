#pragma once

#include <Ravelith/GL/ImageProgram.h>
#include <Ravelith/GL/InstanceManager.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ravelith {
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML::ShaderUtils {

/// The shader programs of the operations that run a fragment shader of their own, one cache per OpenGL
/// context (through the GL instance manager), keyed by shader path and define text. Entries are only added;
/// the programs go with the cache, when the context's instances are released.
class OperationShaderCache : public GL::InstanceManager<OperationShaderCache>
{
public:
    struct CacheElem
    {
        std::string shaderPath;
        std::string defines;
        bool operator==(const CacheElem& other) const = default;
    };

    /// (H(shaderPath) ^ (H(defines) << 1)) >> 1 with the standard string hash H.
    struct CacheElemHasher
    {
        std::size_t operator()(const CacheElem& key) const;
    };

    OperationShaderCache();
    ~OperationShaderCache() override;

    /// The cache of the current context, created on first request; null when no context is current.
    static OperationShaderCache* current() { return get(); }

    /// The program of the key, compiled on the first request (or when the key holds no program); null when no
    /// program can be made, which leaves the key without a program.
    GL::ImageProgram* program(const CacheElem& key);

    /// The number of keys holding a program.
    std::size_t size() const;
    /// The program held under the key, without compiling; null when there is none.
    GL::ImageProgram* find(const CacheElem& key) const;

private:
    std::unordered_map<CacheElem, std::unique_ptr<GL::ImageProgram>, CacheElemHasher> m_programs;
};

/// The define text of a run over the set: the sampler define for its first image's dimensionality, then
/// "#define NUMCHANS " with the first image's channel count and a line break, then the extra defines.
std::string defineText(const SharedImageSet& input, const std::string& extraDefines);

namespace detail {
using SetUniforms = std::function<void(GL::ImageProgram&)>;

/// What the templates below run; false when no program could be made (nothing is rendered then).
bool renderFrames(SharedImageSet& input, SharedImageSet& output, const std::string& shaderPath,
                  const std::string& extraDefines, const SetUniforms& setUniforms);
bool renderInPlace(SharedImageSet& images, bool bindItself, const std::string& shaderPath,
                   const std::string& extraDefines, const std::vector<SharedImageSet*>& inputs,
                   const SetUniforms& setUniforms);

template <typename... Ts>
SetUniforms uniformSetter(std::pair<std::string, Ts>... uniforms)
{
    return [... uniforms = std::move(uniforms)](GL::ImageProgram& program) {
        (program.setArgument(uniforms.first.c_str(), uniforms.second), ...);
    };
}
} // namespace detail

/// Runs the fragment shader once per frame of input, rendering frame j into the GPU image of frame j of output:
/// "u_image" is input frame j, then the uniforms are set in argument order. Each output frame takes the matrix
/// and spacing of its input frame. The caller prepares output (as many GPU images as input has frames) and needs
/// a current OpenGL context.
///
/// Null when input has no frame or output another number of frames (nothing is compiled or rendered then), and
/// when no shader program can be made.
template <typename... Ts>
std::unique_ptr<SharedImageSet> invokeGLShader(SharedImageSet& input, std::unique_ptr<SharedImageSet> output,
                                               const std::string& shaderPath, const std::string& extraDefines,
                                               std::pair<std::string, Ts>... uniforms)
{
    if (!output ||
        !detail::renderFrames(input, *output, shaderPath, extraDefines, detail::uniformSetter(std::move(uniforms)...)))
        return nullptr;
    return output;
}

/// Runs the fragment shader once per frame of images, writing each frame's own GPU image: "u_image" is the frame
/// itself (bindItself) or a copy of it, each set of inputs is bound under its name (its frame j when it has as
/// many frames, else its frame 0), then the uniforms in argument order; every frame's GPU image is then marked
/// as the changed copy. Same defines and cache as above. False when no program can be made; an empty set is
/// left as it is (true).
template <typename... Ts>
bool invokeGLShader(SharedImageSet& images, bool bindItself, const std::string& shaderPath,
                    const std::string& extraDefines, const std::vector<SharedImageSet*>& inputs,
                    std::pair<std::string, Ts>... uniforms)
{
    return detail::renderInPlace(images, bindItself, shaderPath, extraDefines, inputs,
                                 detail::uniformSetter(std::move(uniforms)...));
}

/// The text of the operation error raised when the shader cannot be run.
std::string noProgramMessage(const std::string& shaderPath);

} // namespace Ravelith::ML::ShaderUtils
