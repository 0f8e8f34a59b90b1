/*
 * Collects the images bound to a shader program and logs each run with what was bound at that
 * moment. Construction needs a current context, and compute needs an earlier enable. Bound images
 * persist from one run to the next until unbindImages, while the binding order starts afresh after
 * each run.
 */
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/ImageProgram.h>

#include <algorithm>
#include <stdexcept>

namespace Ravelith::GL {

ImageProgram::ImageProgram(const std::string& fragmentResource, const std::string& defines, bool, int, int)
    : Program(defines)
    , m_resource(fragmentResource)
    , m_defines(defines)
{
    if (!ContextManager::hasCurrent())
        throw std::runtime_error("Cannot build the shader program '" + fragmentResource +
                                 "': no OpenGL context is current");
    ContextManager::record("ImageProgram");
}

std::string ImageProgram::genericSamplerDefine(bool is3D)
{
    return is3D ? "#define SAMPLER_3D\n#define SAMPLER_TYPE sampler3D\n#define TEXCOORD(c) (c)\n"
                : "#define SAMPLER_2D\n#define SAMPLER_TYPE sampler2D\n#define TEXCOORD(c) ((c).xy)\n";
}

void ImageProgram::enable()
{
    m_enabled = true;
    clearBindingOrder();
}

void ImageProgram::setArgument(const char* name, const GlImage& texture, const Sampler&)
{
    bindTexture(name);
    auto it = std::find_if(m_bound.begin(), m_bound.end(), [&](const auto& b) { return b.first == name; });
    // A name bound again swaps its image in place. Only the address is kept, so the image must
    // live as long as the binding and the logged renders are used.
    if (it != m_bound.end())
        it->second = &texture;
    else
        m_bound.emplace_back(name, &texture);
}

void ImageProgram::compute(GlImage& target, const Geometry::AlignedBox&)
{
    if (!m_enabled)
        throw std::runtime_error("Cannot run the shader program '" + m_resource + "': it is not enabled");
    ContextManager::record("ImageProgram::compute");
    // m_bound is copied into the log, so later bindings do not alter this entry.
    m_renders.push_back({&target, m_bound, bindingOrder()});
    clearBindingOrder();
}

void ImageProgram::unbindImages(bool)
{
    m_bound.clear();
}

} // namespace Ravelith::GL
