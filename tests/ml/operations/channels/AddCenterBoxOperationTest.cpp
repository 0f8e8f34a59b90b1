/*
 * Checks the operation that appends a channel holding 1 inside a centred box and 0 outside it.
 * boxBounds turns the grid size and the half width into half-open voxel ranges. These decide the
 * values on the CPU, and divided by the grid size they become the uniforms of the shader. The
 * remaining cases cover the choice between GPU and CPU, a merge that fails and construction from
 * properties. GPU cases need a GlContext that is alive while the operation runs.
 */
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/channels/AddCenterBoxOperation.h>
#include <RavelithML/operations/channels/ShaderUtils.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/GL/ContextManager.h>

using namespace PointwiseTesting;

namespace {

// Zero input keeps the image values distinct from the ones inside the box.
std::shared_ptr<SharedImageSet> zerosSet(int w, int h, int d, int channels = 1)
{
    return std::make_shared<SharedImageSet>(makeImage<float>(w, h, d, channels, [](int, int, int, int) { return 0; }));
}

/// The box channel (the last one) of frame 0, x fastest.
std::vector<double> boxOf(const std::shared_ptr<SharedImageSet>& set, int halfWidth)
{
    AddCenterBoxOperation op;
    op.p_boxHalfWidth = halfWidth;
    auto out = op.processImages(set);
    // An operation that failed gives an empty vector, which matches none of the expected lists.
    if (!out)
        return {};
    const int C = out->get(0)->descriptor().channels();
    std::vector<double> all = stored(*out), box;
    // Values are interleaved, so the box channel of the first voxel is at C - 1 and the next one C
    // further on.
    for (size_t k = size_t(C - 1); k < all.size(); k += size_t(C))
        box.push_back(all[k]);
    return box;
}

} // namespace

TEST(AddCenterBox, BoxBounds)
{
    struct Case
    {
        Eigen::Vector3i dims;
        int h;
        Eigen::Vector3i lo, hi;
    };
    // The expected numbers follow max(0, n / 2 - h) and min(n, n / 2 + h) with integer division.
    // For n = 5 and h = 2 that is 0 and 4, so an odd width leaves its last voxel outside. With h =
    // 0 both bounds meet and the box is empty. With h = -1 they cross, and the upper one may even
    // be negative: 0 - 1 = -1 for a depth of 1.
    const std::vector<Case> cases = {
        {{5, 4, 1}, 2, {0, 0, 0}, {4, 4, 1}},   {{4, 4, 4}, 1, {1, 1, 1}, {3, 3, 3}},
        {{4, 4, 1}, 0, {2, 2, 0}, {2, 2, 0}},   {{4, 4, 1}, -1, {3, 3, 1}, {1, 1, -1}},
        {{4, 6, 3}, 100, {0, 0, 0}, {4, 6, 3}},
    };
    for (const Case& c : cases)
    {
        Eigen::Vector3i lo, hi;
        AddCenterBoxOperation::boxBounds(c.dims, c.h, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.dims.transpose() << " h " << c.h;
        EXPECT_EQ(hi, c.hi) << c.dims.transpose() << " h " << c.h;
    }
}

TEST(AddCenterBox, BoxChannelOnTheCpu)
{
    // 5 x 4, h 2: x 0..3 inside, x 4 not.
    std::vector<double> row = {1, 1, 1, 1, 0};
    // With 4 rows the y range is [0, 4), so each row looks the same.
    std::vector<double> expected;
    for (int y = 0; y < 4; ++y)
        expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(boxOf(zerosSet(5, 4, 1), 2), expected);
    // Width 4, h 1: [1, 3); the 2-D slice lies inside for h >= 1.
    EXPECT_EQ(boxOf(zerosSet(4, 1, 1), 1), (std::vector<double>{0, 1, 1, 0}));
    // Half widths of 0 and below mark no voxel, and the channel is still appended.
    EXPECT_EQ(boxOf(zerosSet(4, 1, 1), 0), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(boxOf(zerosSet(4, 1, 1), -2), (std::vector<double>{0, 0, 0, 0}));
    // A box larger than the grid is cut to it: 2 * 3 * 2 = 12 voxels, each marked.
    EXPECT_EQ(boxOf(zerosSet(2, 3, 2), 9), std::vector<double>(12, 1.0));
    // 3-D: only the central 2 x 2 x 2 block of a 4-cube.
    auto cube = boxOf(zerosSet(4, 4, 4), 1);
    ASSERT_EQ(cube.size(), 64u);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // 4 / 2 - 1 = 1 and 4 / 2 + 1 = 3 on each axis, with the upper bound excluded.
                const bool inside = x >= 1 && x < 3 && y >= 1 && y < 3 && z >= 1 && z < 3;
                EXPECT_EQ(cube[size_t((z * 4 + y) * 4 + x)], inside ? 1.0 : 0.0) << x << y << z;
            }
}

TEST(AddCenterBox, MergedImagesKeepTheInputAndItsPlacement)
{
    auto set = std::make_shared<SharedImageSet>(makeImage<float>(3, 1, 1, 2,
                                                                 [](int x, int, int, int c) { return 10 * x + c; }));
    set->add(makeImage<float>(3, 1, 1, 2, [](int, int, int, int) { return 7; }));
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(1, 3) = 6;
    // Placed on the second frame so that a merge which keeps just the first frame's matrix fails.
    set->setMatrix(1, m);
    AddCenterBoxOperation op;
    op.p_boxHalfWidth = 1;
    auto out = op.processImages(set);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    // Width 3 and half width 1 give the range [0, 2): voxels 0 and 1 are marked, voxel 2 is not.
    // Each voxel lists its two input channels first and the box last.
    EXPECT_EQ(stored(*out, 0), (std::vector<double>{0, 1, 1, 10, 11, 1, 20, 21, 0}));
    EXPECT_EQ(stored(*out, 1), (std::vector<double>{7, 7, 1, 7, 7, 1, 7, 7, 0}));
    EXPECT_TRUE(out->matrix(1).isApprox(m));
    EXPECT_EQ(set->get(0)->descriptor().channels(), 2) << "the input is untouched";
}

TEST(AddCenterBox, FourChannelsFallBackToTheCpu)
{
    // The context makes the GPU available, so the CPU result below comes from the fallback and not
    // from a missing context.
    GlContext gl;
    Log::CaptureSink log;
    AddCenterBoxOperation op;
    op.p_boxHalfWidth = 1;
    // Four input channels plus the box make five, one more than the four a texture can hold. The
    // three-channel input in GpuBranchUniforms still fits.
    auto out = op.processImages(zerosSet(2, 2, 1, 4));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->get(0)->descriptor().channels(), 5);
    EXPECT_TRUE(out->get(0)->hasMem());
    EXPECT_TRUE(log.contains("uses fallback to CPU. This is perhaps due to more than 3 channels in the output.",
                             Log::Warning, "ML.AddCenterBoxOperation"));
}

TEST(AddCenterBox, AFailedMergeLogsAndGivesNull)
{
    Log::CaptureSink log;
    auto set = zerosSet(4, 4, 1);
    set->add(makeImage<float>(3, 4, 1, 1, [](int, int, int, int) { return 0; })); // another grid
    AddCenterBoxOperation op;
    op.p_boxHalfWidth = 1;
    // The frames have different grids, 4 x 4 and 3 x 4. The failure is reported as a null result
    // and two log entries, not as an exception.
    EXPECT_EQ(op.processImages(set), nullptr);
    EXPECT_TRUE(log.contains("Couldn't merge channels", Log::Error, "ML.AddCenterBoxOperation"));
    EXPECT_TRUE(log.contains("Execution of algorithm failed, returned status code: 1", Log::Error, "AlgorithmUtils"));

    auto empty = std::make_shared<SharedImageSet>();
    // An empty set has nothing to merge and comes back as the same pointer, so null stays reserved
    // for failures and null input.
    EXPECT_EQ(op.processImages(empty), empty);
    EXPECT_EQ(op.processImages(nullptr), nullptr);
}

TEST(AddCenterBox, GpuBranchUniforms)
{
    GlContext gl;
    auto set = zerosSet(5, 4, 1, 3);
    set->add(makeImage<float>(5, 4, 1, 3, [](int, int, int, int) { return 0; }));
    AddCenterBoxOperation op;
    op.p_boxHalfWidth = 1;
    auto out = op.processImages(set);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2);
    EXPECT_TRUE(out->get(1)->hasGl());
    EXPECT_EQ(out->get(1)->descriptor().channels(), 4);
    EXPECT_EQ(out->get(1)->descriptor().pixelType(), PixelTypes::FLOAT);
    // The cache is keyed by the shader name together with the define text, and the text has to be
    // made from the input set to find the program that was used.
    auto* program = ShaderUtils::OperationShaderCache::current()->find({AddCenterBoxOperation::kShader,
                                                                        ShaderUtils::defineText(*set, "")});
    ASSERT_TRUE(program);
    // One render per frame; the bindings are read from the second.
    ASSERT_EQ(program->renders().size(), 2u);
    EXPECT_EQ(program->renders()[1].bindings, (std::vector<std::string>{"u_image", "u_minCoord", "u_maxCoord"}));
    // x [1, 3) of 5, y [1, 3) of 4, z [0, 1) of 1, divided in single precision.
    EXPECT_EQ(std::get<Eigen::Vector3d>(*program->argument("u_minCoord")),
              Eigen::Vector3d(double(1.f / 5.f), 0.25, 0.0));
    EXPECT_EQ(std::get<Eigen::Vector3d>(*program->argument("u_maxCoord")),
              Eigen::Vector3d(double(3.f / 5.f), 0.75, 1.0));
}

TEST(AddCenterBox, ForcedGpuWithoutAContextNamesTheShader)
{
    AddCenterBoxOperation op;
    op.setComputingDevice(ComputingDevice::ForceGPU);
    // No GlContext exists here. Forcing the GPU has to raise an error that names the shader
    // instead of falling back to the CPU.
    EXPECT_EQ(errorOf([&] { op.processImages(zerosSet(2, 2, 1)); }),
              "[ML.AddCenterBoxOperation] " + ShaderUtils::noProgramMessage(AddCenterBoxOperation::kShader));
}

TEST(AddCenterBox, BuilderNeedsTheHalfWidth)
{
    Log::CaptureSink log;
    auto built = makeUniqueOperation<AddCenterBoxOperation>(std::nullopt);
    ASSERT_TRUE(built);
    // Half width 0 gives an empty box, so an operation built without properties appends a channel
    // of zeros until the value is set.
    EXPECT_EQ(built->p_boxHalfWidth.value(), 0);
    EXPECT_EQ(built->parameters().size(), 1u);
    EXPECT_EQ(built->processingPolicy(), Operation::EverythingButLabels);
    // Properties that lack box_half_width are refused, unlike no properties at all.
    EXPECT_FALSE(makeUniqueOperation<AddCenterBoxOperation>(Properties()));
    Properties p;
    p.setParam("box_half_width", 5);
    auto configured = makeUniqueOperation<AddCenterBoxOperation>(p);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_boxHalfWidth.value(), 5);
}
