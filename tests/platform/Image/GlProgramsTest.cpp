#include <Ravelith/GL/ImageProgram.h>
#include <Ravelith/GL/Sampler.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ravelith;

TEST(GlSampler, RecordsWrapModeAndBorderColour)
{
    GL::Sampler sampler;
    EXPECT_FALSE(sampler.wrapping()) << "the OpenGL default until set";
    EXPECT_FALSE(sampler.borderColor());
    sampler.setWrapping(GL::Sampler::ClampToBorder);
    sampler.setBorderColor(0.f, 0.25f, 0.5f, 1.f);
    EXPECT_EQ(sampler.wrapping(), 33069);
    EXPECT_EQ(sampler.borderColor(), Eigen::Vector4f(0.f, 0.25f, 0.5f, 1.f));
    sampler.setWrapping(GL::Sampler::MirroredRepeat);
    EXPECT_EQ(sampler.wrapping(), 33648);
}

TEST(GlImageProgram, CannotBeBuiltWithoutOpenGl)
{
    try
    {
        GL::ImageProgram program("RavelithLib/GL/ImageResampling.frag", "#define FILTER_2D\n", false, 0, 2);
        FAIL() << "built a program without OpenGL";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("RavelithLib/GL/ImageResampling.frag"), std::string::npos) << e.what();
    }
}
