/*
 * Checks how invokeGLShader applies one fragment shader to the frames of an image set, and how the
 * compiled programs are cached. The helper run fixes the shader path and three uniforms, so a test
 * varies just the input, the output and the extra defines. A GlContext must be alive before a run,
 * because the program cache belongs to the current context. As no pixels are drawn in this build,
 * the tests read the recorded calls and the list of renders kept by each program.
 */
#include <RavelithML/operations/channels/ShaderUtils.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/GlImage.h>

using namespace PointwiseTesting;
using namespace Ravelith::ML::ShaderUtils;

namespace {

const std::string kPath = "RavelithML/ArgMaxOperation.frag";

// Frames of 3 x 2 pixels whose values are x + f, so that the frames differ from each other.
std::shared_ptr<SharedImageSet> inputOf(int frames, int channels, int slices = 1)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
        set->add(makeImage<float>(3, 2, slices, channels, [f](int x, int, int, int) { return x + f; }));
    return set;
}

// One-channel float frames made from a GL image alone, to serve as render targets.
std::unique_ptr<SharedImageSet> gpuOutput(int frames)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
        set->add(std::make_shared<SharedImage>(std::make_shared<GlImage>(PixelTypes::FLOAT, 3, 2, 1, 1)));
    return set;
}

// Takes over the output set and gives it back when the run succeeds; the result is null otherwise.
std::unique_ptr<SharedImageSet> run(SharedImageSet& input, std::unique_ptr<SharedImageSet> output,
                                    const std::string& extra = "")
{
    // The pair types are spelled out because they decide the type of each uniform. Their order is
    // the order of binding that a later test expects.
    return invokeGLShader(input, std::move(output), kPath, extra, std::pair<std::string, int>("u_count", 2),
                          std::pair<std::string, Eigen::Vector3d>("u_vector", Eigen::Vector3d(1, 2, 3)),
                          std::pair<std::string, bool>("u_flag", true));
}

// Builds the same text as a run does for its cache key, so a test can look up the program that the
// run used.
std::string definesOf(const SharedImageSet& input, const std::string& extra = "")
{
    return defineText(input, extra);
}

} // namespace

TEST(ShaderUtils, KeyHashAndDefineText)
{
    const OperationShaderCache::CacheElem key{"a.frag", "#define X\n"};
    // The second hash is shifted before the xor, so swapping path and defines generally gives
    // another hash.
    const std::uint64_t h1 = std::hash<std::string>{}("a.frag"), h2 = std::hash<std::string>{}("#define X\n");
    EXPECT_EQ(OperationShaderCache::CacheElemHasher{}(key), (h1 ^ (h2 << 1)) >> 1);
    EXPECT_EQ(key, (OperationShaderCache::CacheElem{"a.frag", "#define X\n"}));
    EXPECT_NE(key, (OperationShaderCache::CacheElem{"a.frag", "#define Y\n"}));

    // The sampler define comes first, then the channel count, and the extra text last.
    EXPECT_EQ(definesOf(*inputOf(1, 3), "#define EXTRA\n"),
              GL::ImageProgram::genericSamplerDefine(false) + "#define NUMCHANS 3\n#define EXTRA\n");
    // Four slices choose the 3-D sampler, where a single slice chose the 2-D one.
    EXPECT_EQ(definesOf(*inputOf(1, 2, 4)), GL::ImageProgram::genericSamplerDefine(true) + "#define NUMCHANS 2\n");
}

TEST(ShaderUtils, OneProgramPerKeyAndContext)
{
    GlContext gl;
    // Drops what was recorded before, so that the counts below belong to this test.
    GL::ContextManager::clearRecordedCalls();
    auto rgb = inputOf(1, 3), rgb2 = inputOf(1, 3), pair = inputOf(1, 2), volume = inputOf(1, 3, 4);
    ASSERT_TRUE(run(*rgb, gpuOutput(1)));
    // Another set, but with the same channel count and dimensionality: the define text is equal
    // and the program is reused.
    ASSERT_TRUE(run(*rgb2, gpuOutput(1)));
    OperationShaderCache* cache = OperationShaderCache::current();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->size(), 1u);
    EXPECT_EQ(GL::ContextManager::countRecorded("ImageProgram"), 1u) << "compiled once";
    ASSERT_TRUE(run(*pair, gpuOutput(1)));
    EXPECT_EQ(cache->size(), 2u) << "another channel count";
    volume->get(0)->gl(); // a 3-D frame of the same channel count: another sampler define
    auto volumeOut = std::make_unique<SharedImageSet>();
    volumeOut->add(std::make_shared<SharedImage>(std::make_shared<GlImage>(PixelTypes::FLOAT, 3, 2, 4, 1)));
    ASSERT_TRUE(run(*volume, std::move(volumeOut)));
    EXPECT_EQ(cache->size(), 3u);
    // The extra defines are part of the key, so the same image needs a new program.
    ASSERT_TRUE(run(*rgb, gpuOutput(1), "#define MORE\n"));
    EXPECT_EQ(cache->size(), 4u);
    // Five runs but four programs, since the second three-channel set found its program in the
    // cache.
    EXPECT_EQ(GL::ContextManager::countRecorded("ImageProgram"), 4u);
}

TEST(ShaderUtils, BindsEachFrameThenTheUniformsInOrder)
{
    GlContext gl;
    auto input = inputOf(2, 3);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(1, 3) = 4;
    input->setMatrix(1, m);
    input->get(1)->setSpacing(Eigen::Vector3d(0.5, 2, 3), false);
    auto output = gpuOutput(2);
    // Deliberately different from the input's values: the checks after the run can hold only if
    // matrix, spacing and metric flag are carried over to the output frame.
    output->get(1)->setSpacing(Eigen::Vector3d(9, 9, 9));
    output->get(1)->setMatrix(Eigen::Matrix4d::Identity() * 2);
    // Ownership moves into the run, so the address is kept to show that the very same set comes
    // back.
    SharedImageSet* target = output.get();

    auto result = run(*input, std::move(output));
    ASSERT_EQ(result.get(), target);
    EXPECT_TRUE(result->matrix(1).isApprox(m));
    EXPECT_EQ(result->get(1)->descriptor().spacing(), Eigen::Vector3d(0.5, 2, 3));
    EXPECT_FALSE(result->get(1)->descriptor().isMetric());

    GL::ImageProgram* program = OperationShaderCache::current()->find({kPath, definesOf(*input)});
    ASSERT_TRUE(program);
    EXPECT_EQ(program->resource(), kPath);
    EXPECT_FALSE(program->isEnabled()) << "disabled after the run";
    ASSERT_EQ(program->renders().size(), 2u);
    for (int j = 0; j < 2; ++j)
    {
        // Render j reads input frame j and writes output frame j; the image is bound before the
        // uniforms.
        const auto& render = program->renders()[size_t(j)];
        EXPECT_EQ(render.bindings, (std::vector<std::string>{"u_image", "u_count", "u_vector", "u_flag"}));
        EXPECT_EQ(render.target, result->get(j)->gl());
        ASSERT_EQ(render.images.size(), 1u);
        EXPECT_EQ(render.images[0].second, input->get(j)->gl());
    }
    EXPECT_EQ(std::get<bool>(*program->argument("u_flag")), true);
    EXPECT_EQ(result->mem(0)->valueAsDouble(0), 0.0) << "this build renders no texel";
}

TEST(ShaderUtils, NullForEmptyInputOrAFrameCountMismatchOrNoProgram)
{
    SharedImageSet empty;
    auto input = inputOf(2, 1);
    {
        // The context ends with this block, so the checks after it run without one.
        GlContext gl;
        GL::ContextManager::clearRecordedCalls();
        // An empty input, one output frame for two input frames and a null output are each refused
        // before a program is looked up.
        EXPECT_FALSE(run(empty, gpuOutput(1)));
        EXPECT_FALSE(run(*input, gpuOutput(1)));
        EXPECT_FALSE(run(*input, nullptr));
        EXPECT_EQ(GL::ContextManager::countRecorded("ImageProgram"), 0u) << "nothing compiled";
        EXPECT_EQ(GL::ContextManager::countRecorded("ImageProgram::compute"), 0u) << "nothing rendered";
    }
    // No context: no program can be made.
    EXPECT_FALSE(OperationShaderCache::current());
    // The frame counts agree this time, so the lack of a program is the one reason for the null
    // result.
    EXPECT_FALSE(run(*input, gpuOutput(2)));

    // The in-place form reports it too; an empty set is left alone.
    EXPECT_FALSE(invokeGLShader<>(*input, true, kPath, "", {}));
    // With no frame to render no program is needed, so this succeeds even without a context.
    EXPECT_TRUE(invokeGLShader<>(empty, true, kPath, "", {}));
}

TEST(ShaderUtils, InPlaceRunBindsTheFrameAndFurtherSets)
{
    GlContext gl;
    auto images = inputOf(2, 2);
    auto perFrame = inputOf(2, 1);
    // The name of a further set is the name under which its image is bound in the shader.
    perFrame->setName("u_perFrame");
    // A set with a single frame is bound again for each image frame, while a set with matching
    // frame count is bound frame by frame.
    auto single = inputOf(1, 1);
    single->setName("u_single");
    ASSERT_TRUE(invokeGLShader(*images, true, kPath, "", {perFrame.get(), single.get()},
                               std::pair<std::string, float>("u_value", 1.f)));
    GL::ImageProgram* program = OperationShaderCache::current()->find({kPath, definesOf(*images)});
    ASSERT_TRUE(program);
    ASSERT_EQ(program->renders().size(), 2u);
    // The second render tells the two kinds apart: it must use frame 1 of the per-frame set but
    // still frame 0 of the single one.
    const auto& second = program->renders()[1];
    EXPECT_EQ(second.bindings, (std::vector<std::string>{"u_image", "u_perFrame", "u_single", "u_value"}));
    // In place means that the frame is both the image read and the render target.
    EXPECT_EQ(second.target, images->get(1)->gl());
    EXPECT_EQ(second.images[0].second, images->get(1)->gl()) << "the frame itself";
    EXPECT_EQ(second.images[1].second, perFrame->get(1)->gl());
    EXPECT_EQ(second.images[2].second, single->get(0)->gl());
}
