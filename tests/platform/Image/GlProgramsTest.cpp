/*
 * Checks the sampler settings and the bookkeeping of GL::ImageProgram without drawing anything. A
 * test switch in the context manager makes a program constructible, after which its calls are
 * recorded and can be compared. Where the switch is off, construction has to fail.
 */
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/GL/ImageProgram.h>
#include <Ravelith/GL/Sampler.h>

#include <Ravelith/Image/GlImage.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

using namespace Ravelith;

TEST(GlSampler, RecordsWrapModeAndBorderColour)
{
    GL::Sampler sampler;
    EXPECT_FALSE(sampler.wrapping()) << "the OpenGL default until set";
    EXPECT_FALSE(sampler.borderColor());
    sampler.setWrapping(GL::Sampler::ClampToBorder);
    sampler.setBorderColor(0.f, 0.25f, 0.5f, 1.f);
    // The wrap mode is held as the OpenGL constant itself, not as an index into the enumeration.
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
        // FAIL records the failure and returns from the test, so the handler below sees just what
        // the constructor throws. An exception of another type is not caught there and fails the
        // test too.
        FAIL() << "built a program without OpenGL";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("RavelithLib/GL/ImageResampling.frag"), std::string::npos) << e.what();
    }
}

TEST(GlImageProgram, RecordsBindingsAndRendersWithATestContext)
{
    GL::ContextManager::setCurrentForTesting(true);
    // The counts at the end are totals, so calls recorded earlier must be cleared first.
    GL::ContextManager::clearRecordedCalls();
    {
        GL::ImageProgram program("RavelithML/ArgMaxOperation.frag", "#define A\n", false, 0, 2);
        EXPECT_EQ(program.resource(), "RavelithML/ArgMaxOperation.frag");
        EXPECT_EQ(program.defines(), "#define A\n");
        GlImage input(PixelTypes::FLOAT, 2, 2, 1, 1), other(PixelTypes::FLOAT, 2, 2, 1, 1);
        GlImage target(PixelTypes::FLOAT, 2, 2, 1, 1);
        // The refused call must leave no trace: two renders are expected below, not three.
        EXPECT_THROW(program.compute(target), std::runtime_error) << "not enabled";

        program.enable();
        program.setArgument("u_image", input, GL::Sampler());
        program.setArgument("u_flag", true);
        program.setArgument("u_count", 3);
        program.compute(target);
        program.unbindImages(true);
        program.setArgument("u_image", other, GL::Sampler());
        program.setArgument("u_count", 4);
        program.compute(target);
        program.disable();

        ASSERT_EQ(program.renders().size(), 2u);
        // Renders refer to images by address, so the images have to outlive these comparisons.
        EXPECT_EQ(program.renders()[0].target, &target);
        EXPECT_EQ(program.renders()[0].bindings, (std::vector<std::string>{"u_image", "u_flag", "u_count"}));
        ASSERT_EQ(program.renders()[0].images.size(), 1u);
        EXPECT_EQ(program.renders()[0].images[0].second, &input);
        // A render lists the arguments set since the previous one. u_flag is therefore missing
        // here, although argument() still returns its value.
        EXPECT_EQ(program.renders()[1].bindings, (std::vector<std::string>{"u_image", "u_count"}));
        EXPECT_EQ(program.renders()[1].images[0].second, &other);
        // std::get throws if the variant holds another type, so a bool stored as an int would not
        // pass.
        EXPECT_EQ(std::get<bool>(*program.argument("u_flag")), true) << "bools are kept as bools";
        EXPECT_EQ(std::get<int>(*program.argument("u_count")), 4);
        EXPECT_EQ(program.textures(), (std::vector<std::string>{"u_image"})) << "a sampler keeps its unit";
        // Nothing is written.
        EXPECT_EQ(target.texture().valueAsDouble(0), 0.0);
    }
    // Names are matched whole: the two compute calls do not add to the count of "ImageProgram".
    EXPECT_EQ(GL::ContextManager::countRecorded("ImageProgram"), 1u);
    EXPECT_EQ(GL::ContextManager::countRecorded("ImageProgram::compute"), 2u);
    // The switch outlives the program, so it is turned off again for tests that expect no OpenGL.
    GL::ContextManager::setCurrentForTesting(false);
}

TEST(GlImageProgram, SamplerDefinesFor2dAnd3d)
{
    // TEXCOORD drops the third component for 2-D samplers, so shader code can pass three-component
    // coordinates in both cases.
    EXPECT_EQ(GL::ImageProgram::genericSamplerDefine(false),
              "#define SAMPLER_2D\n#define SAMPLER_TYPE sampler2D\n#define TEXCOORD(c) ((c).xy)\n");
    EXPECT_EQ(GL::ImageProgram::genericSamplerDefine(true),
              "#define SAMPLER_3D\n#define SAMPLER_TYPE sampler3D\n#define TEXCOORD(c) (c)\n");
}
