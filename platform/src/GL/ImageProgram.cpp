#include <Ravelith/GL/ImageProgram.h>

#include <stdexcept>

namespace Ravelith::GL {

ImageProgram::ImageProgram(const std::string& fragmentResource, const std::string& defines, bool, int, int)
    : Program(defines)
{
    throw std::runtime_error("Cannot build the shader program '" + fragmentResource +
                             "': there is no OpenGL in this build");
}

void ImageProgram::setArgument(const char* name, const GlImage&, const Sampler&)
{
    bindTexture(name);
}

void ImageProgram::compute(GlImage&)
{
    throw std::runtime_error("Cannot run a shader program: there is no OpenGL in this build");
}

} // namespace Ravelith::GL
