/*
 * Runs fragment shaders over the frames of an image set, with compiled programs kept per OpenGL
 * context. Both render functions ask programFor for a program, which the current context's cache
 * compiles or reuses. They enable it once and then, for each frame, bind the textures, set the
 * uniforms, compute and unbind, in that order. The cache owns the programs, so the raw pointers
 * must not outlive it.
 */
#include <RavelithML/operations/channels/ShaderUtils.h>

#include <Ravelith/GL/Sampler.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <stdexcept>

namespace Ravelith::ML::ShaderUtils {

// The inner shift makes the two strings count differently: hashes 6 and 3 give (6 ^ 6) >> 1 = 0,
// and swapped they give (3 ^ 12) >> 1 = 7.
std::size_t OperationShaderCache::CacheElemHasher::operator()(const CacheElem& key) const
{
    const std::uint64_t path = std::hash<std::string>{}(key.shaderPath);
    const std::uint64_t defines = std::hash<std::string>{}(key.defines);
    return static_cast<std::size_t>((path ^ (defines << 1)) >> 1);
}

OperationShaderCache::OperationShaderCache() = default;

OperationShaderCache::~OperationShaderCache() = default;

GL::ImageProgram* OperationShaderCache::program(const CacheElem& key)
{
    auto& slot = m_programs[key];
    if (!slot)
    {
        try
        {
            slot = std::make_unique<GL::ImageProgram>(key.shaderPath, key.defines, false, 0, 2);
        }
        catch (const std::runtime_error&)
        {
            // Erasing the key also destroys what slot refers to, so the method returns at once.
            // With the empty slot gone, a later request compiles again.
            m_programs.erase(key);
            return nullptr;
        }
    }
    return slot.get();
}

std::size_t OperationShaderCache::size() const
{
    std::size_t count = 0;
    for (const auto& [key, program] : m_programs)
        count += program ? 1 : 0;
    return count;
}

GL::ImageProgram* OperationShaderCache::find(const CacheElem& key) const
{
    auto it = m_programs.find(key);
    return it == m_programs.end() ? nullptr : it->second.get();
}

// The set must not be empty; both render functions test that first. The text is part of the cache
// key, so a two-channel and a four-channel set get separate programs.
std::string defineText(const SharedImageSet& input, const std::string& extraDefines)
{
    const ImageDescriptor& first = input.get(0)->descriptor();
    return GL::ImageProgram::genericSamplerDefine(first.dimension() == 3) + "#define NUMCHANS " +
           std::to_string(first.channels()) + "\n" + extraDefines;
}

std::string noProgramMessage(const std::string& shaderPath)
{
    return fmt::format("Could not make the shader program '{}': an OpenGL context must be current", shaderPath);
}

namespace detail {

namespace {
GL::ImageProgram* programFor(const SharedImageSet& input, const std::string& shaderPath,
                             const std::string& extraDefines)
{
    OperationShaderCache* cache = OperationShaderCache::current();
    return cache ? cache->program({shaderPath, defineText(input, extraDefines)}) : nullptr;
}
} // namespace

bool renderFrames(SharedImageSet& input, SharedImageSet& output, const std::string& shaderPath,
                  const std::string& extraDefines, const SetUniforms& setUniforms)
{
    if (input.empty() || output.size() != input.size())
        return false;
    for (int i = 0; i < input.size(); ++i)
    {
        const ImageDescriptor& d = input.img(i)->descriptor();
        // Matrix and spacing are copied before the program is looked up, so they are set even when
        // no program can be made.
        output.get(i)->setMatrix(input.matrix(i));
        output.get(i)->setSpacing(d.spacing(), d.isMetric());
    }
    GL::ImageProgram* program = programFor(input, shaderPath, extraDefines);
    if (!program)
        return false;
    program->enable();
    for (int j = 0; j < input.size(); ++j)
    {
        program->setArgument("u_image", *input.get(j)->gl(), GL::Sampler());
        setUniforms(*program);
        program->compute(*output.get(j)->gl(), Geometry::AlignedBox());
        program->unbindImages(true);
    }
    program->disable();
    return true;
}

bool renderInPlace(SharedImageSet& images, bool bindItself, const std::string& shaderPath,
                   const std::string& extraDefines, const std::vector<SharedImageSet*>& inputs,
                   const SetUniforms& setUniforms)
{
    if (images.empty())
        return true;
    GL::ImageProgram* program = programFor(images, shaderPath, extraDefines);
    if (!program)
        return false;
    program->enable();
    for (int j = 0; j < images.size(); ++j)
    {
        SharedImage& frame = *images.get(j);
        std::unique_ptr<GlImage> copy;
        // Without bindItself the shader reads a copy, so pixels it has already written cannot show
        // up in what it reads. The copy has to live until compute and unbindImages are done.
        if (!bindItself)
            copy = std::make_unique<GlImage>(*frame.gl());
        program->setArgument("u_image", copy ? *copy : *frame.gl(), GL::Sampler());
        for (SharedImageSet* other : inputs)
        {
            if (!other || other->empty())
                continue;
            // With four images, an input of four frames follows j, while an input of three gives
            // its frame 0 each time.
            const int index = other->size() == images.size() ? j : 0;
            program->setArgument(other->name().c_str(), *other->get(index)->gl(), GL::Sampler());
        }
        setUniforms(*program);
        program->compute(*frame.gl(), Geometry::AlignedBox());
        program->unbindImages(true);
        frame.setDirtyGl();
    }
    program->disable();
    return true;
}

} // namespace detail

} // namespace Ravelith::ML::ShaderUtils
