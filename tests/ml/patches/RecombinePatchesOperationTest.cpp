/*
 * Tests the recombination operation as a whole: overlapping patches are averaged back into the
 * image they were cut from. Data takes two routes. processImages receives a complete set and reads
 * the place of each patch from the attached PatchesFromImageDataComponent; the incremental route
 * is told the region with each patch and runs through setupRecombinationOutput, the adding calls
 * and finalizeRecombinationOutput, in that order. Expected results come from numbers worked out by
 * hand, from comparing the host path with the GPU path, or from the static routines used as a
 * plain reference. Whether a GL context counts as current is state shared between tests and
 * selects the path, so the fixture resets it.
 */
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/patches/RecombinationImages.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>

#include <Ravelith/Core/Parameter.h>
#include <Ravelith/GL/ContextManager.h>

#include "RecombinationTesting.h"
#include "SamplerTesting.h"

using namespace SamplerTesting;
using namespace RecombinationTesting;

namespace {

/// Switches the GL context off again after each test.
class RecombinePatches : public ::testing::Test
{
protected:
    // The flag outlives the test that set it. Without the reset, a later test that expects the
    // host path could run on the GPU path, depending on the order of the tests.
    void TearDown() override { GL::ContextManager::setCurrentForTesting(false); }
};

/// A patch set cut from an image of the source descriptor: frame k holds value(k, i) at element i and lies at
/// offsets[k], every patch of the size.
template <typename T>
std::shared_ptr<SharedImageSet> patchSet(const ImageDescriptor& source, const Eigen::Vector3i& size, int channels,
                                         const std::vector<Eigen::Vector3i>& offsets,
                                         const std::function<double(size_t, size_t)>& value,
                                         const Eigen::Matrix4d& toWorld = Eigen::Matrix4d::Identity())
{
    // Frames and infos are appended in the same loop because they are matched by position: info k
    // describes frame k.
    auto set = std::make_shared<SharedImageSet>();
    std::vector<PatchInfo> infos;
    for (size_t k = 0; k < offsets.size(); ++k)
    {
        // The element count includes the channels, so value receives an element index and not a
        // voxel index.
        std::vector<double> v(size_t(size.prod() * channels));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = value(k, i);
        auto frame = makeImage<T>(size, channels, v);
        // A patch whose spacing differs from that of the sum image is rejected, so the frame takes
        // over the spacing of the source.
        frame->setSpacing(source.spacing());
        set->add(std::shared_ptr<SharedImage>(std::move(frame)));
        infos.push_back({ImageDescriptorWorld(source, toWorld), offsets[k], size});
    }
    set->components().add(std::make_unique<PatchesFromImageDataComponent>(std::move(infos)));
    return set;
}

// A new operation for each call means no state is carried from one run to the next. No device is
// passed, so the caller chooses the path through the context flag.
std::shared_ptr<SharedImageSet> recombine(RecombineMode mode, std::shared_ptr<SharedImageSet> patches)
{
    RecombinePatchesOperation op(mode);
    return op.processImages(std::move(patches));
}

/// A one-frame image set of element type T holding the values.
template <typename T>
std::shared_ptr<SharedImageSet> single(const Eigen::Vector3i& size, const std::vector<double>& values = {},
                                       int channels = 1)
{
    // An empty list gives the ramp 0, 1, 2 and so on from makeImage, and a list shorter than the
    // image is repeated.
    auto set = std::make_shared<SharedImageSet>();
    set->add(std::shared_ptr<SharedImage>(makeImage<T>(size, channels, values)));
    return set;
}

/// Regions of patches of the size on a regular grid over a 9×7×5 frame, overlapping along every axis.
std::vector<RegionOfInterest> gridOfPatches(const Eigen::Vector3i& size)
{
    // With a width of 4 the patches span columns 0 to 3, 3 to 6 and 5 to 8, so columns 3, 5 and 6
    // are covered twice. The 3 * 2 * 2 offsets give 12 regions with z running fastest; index 4,
    // for example, is offset {3, 0, 0}.
    std::vector<RegionOfInterest> grid;
    for (int x : {0, 3, 5})
        for (int y : {0, 3})
            for (int z : {0, 2})
                grid.push_back({{x, y, z}, size});
    return grid;
}

/// The k-th patch of an extent as a prediction item: a ramp that differs from patch to patch.
DataItem rampPatch(size_t k, const Eigen::Vector3i& extent)
{
    // For 4 x 4 x 3 voxels the ramp rises by at most 0.47, less than the step of 3 between
    // patches. A patch that is swapped with another or shifted by a voxel therefore changes the
    // averages.
    std::vector<double> v(size_t(extent.prod()));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = double(k + 1) * 3.0 + double(i) * 0.01;
    DataItem patch;
    patch.set("Prediction", single<float>(extent, v));
    return patch;
}

} // namespace

TEST_F(RecombinePatches, AveragesOverlappingPatches)
{
    ImageDescriptor source(PixelTypes::UBYTE, 6);
    // Both patches cover voxels 2 and 3, where (10 + 21) / 2 = 15.5 is rounded to 16. The voxels
    // covered once keep 10 and 21.
    auto patches = patchSet<unsigned char>(source, {4, 1, 1}, 1, {{0, 0, 0}, {2, 0, 0}},
                                           [](size_t k, size_t) { return k == 0 ? 10 : 21; });
    // Shift and scale are set on the frames and not on the source descriptor, so finding them in
    // the result shows that they are taken from the patches. The averaging itself works on stored
    // values, which is why 10 stays 10.
    for (int f = 0; f < 2; ++f)
        patches->get(f)->setShiftScale(5.0, 2.0);
    patches->setModality(Data::LABEL);
    for (bool gl : {false, true})
    {
        GL::ContextManager::setCurrentForTesting(gl);
        auto out = recombine(RecombineMode::Default, patches);
        ASSERT_EQ(out->size(), 1);
        SharedImage& result = *out->get(0);
        EXPECT_EQ(result.descriptor().pixelType(), PixelTypes::UBYTE);
        EXPECT_EQ(result.descriptor().shift(), 5.0);
        EXPECT_EQ(result.descriptor().scale(), 2.0);
        EXPECT_EQ(out->modality(), Data::LABEL);
        EXPECT_EQ(values(result), (std::vector<double>{10, 10, 16, 16, 21, 21})) << gl;
        // Weighted: voxels covered once keep the patch's value.
        auto weighted = recombine(RecombineMode::Weighted, patches);
        // A voxel covered once holds value * w / w. The cast back to an integer type rounds away
        // the small float error this can leave.
        EXPECT_EQ(valueAt(*weighted->get(0), 0), 10);
        EXPECT_EQ(valueAt(*weighted->get(0), 5), 21);
    }
}

TEST_F(RecombinePatches, GroupsFramesBySourceImage)
{
    ImageDescriptor a(PixelTypes::SHORT, 4, 2);
    ImageDescriptor b(PixelTypes::SHORT, 3, 2);
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved(1, 3) = 10;
    auto set = std::make_shared<SharedImageSet>();
    std::vector<PatchInfo> infos;
    // Frames of the two sources alternate, and the descriptors of one source are separate objects.
    // Grouping must therefore compare them by value and must not assume that frames of one image
    // are neighbours.
    const std::vector<std::pair<ImageDescriptorWorld, double>> frames{{ImageDescriptorWorld(a), 1},
                                                                      {ImageDescriptorWorld(b, moved), 7},
                                                                      {ImageDescriptorWorld(a), 3},
                                                                      {ImageDescriptorWorld(b, moved), 9}};
    for (size_t k = 0; k < frames.size(); ++k)
    {
        const int width = frames[k].first.dimensions().x();
        set->add(std::shared_ptr<SharedImage>(makeImage<short>({width, 1, 1}, 1, {frames[k].second})));
        // k / 2 puts frames 0 and 1 into row 0 of their images and frames 2 and 3 into row 1.
        infos.push_back({frames[k].first, Eigen::Vector3i(0, int(k / 2), 0), Eigen::Vector3i(width, 1, 1)});
    }
    set->components().add(std::make_unique<PatchesFromImageDataComponent>(std::move(infos)));
    auto out = recombine(RecombineMode::Default, set);
    // The results follow the order in which the sources first appear, so a comes before b although
    // their frames are mixed.
    ASSERT_EQ(out->size(), 2);
    EXPECT_EQ(values(*out->get(0)), (std::vector<double>{1, 1, 1, 1, 3, 3, 3, 3}));
    EXPECT_EQ(values(*out->get(1)), (std::vector<double>{7, 7, 7, 9, 9, 9}));
    EXPECT_TRUE(out->get(1)->matrixToWorld().isApprox(moved));
}

TEST_F(RecombinePatches, InputsReturnedUnchangedAndErrors)
{
    RecombinePatchesOperation op;
    // A set with a single frame comes back as the same object, even though it carries no patch
    // infos. The error about the missing component needs a set like noList, with more than one
    // frame.
    auto one = single<float>({3, 3, 1});
    EXPECT_EQ(op.processImages(one), one);
    EXPECT_EQ(op.processImages(nullptr), nullptr);

    auto noList = std::make_shared<SharedImageSet>();
    noList->add(std::shared_ptr<SharedImage>(makeImage<float>({2, 2, 1})));
    noList->add(std::shared_ptr<SharedImage>(makeImage<float>({2, 2, 1})));
    EXPECT_EQ(errorOf<OperationException>([&] { op.processImages(noList); }),
              "[ML.RecombinePatchesOperation] Cannot recombine input images without PatchesFromImageDataComponent, "
              "specifying the location of each patch in the original image. This operation is typically used in "
              "conjunction with SplitIntoPatchesOperation.");
    // patchSet attaches two infos; the frame added afterwards has none, so the counts are 3 and 2.
    auto mismatch = patchSet<float>(ImageDescriptor(PixelTypes::FLOAT, 4), {2, 1, 1}, 1, {{0, 0, 0}, {2, 0, 0}},
                                    [](size_t, size_t) { return 1.0; });
    mismatch->add(std::shared_ptr<SharedImage>(makeImage<float>({2, 1, 1})));
    EXPECT_EQ(errorOf<OperationException>([&] { op.processImages(mismatch); }),
              "[ML.RecombinePatchesOperation] Number of patch infos doesn't match the number of patches");
}

TEST_F(RecombinePatches, ChecksOfOnePatchImage)
{
    auto sum = makeImage<float>({64, 64, 64}, 1, {0.0});
    auto count = makeImage<unsigned int>({64, 64, 64}, 1, {0.0});
    auto patch = makeImage<float>({32, 32, 32});
    // Runs one static call on the host and returns the text of the exception. The weight map is
    // null, which Default mode accepts and which the last call below uses to provoke its error.
    auto call = [&](const SharedImage& p, const RegionOfInterest& roi, SharedImage& s, SharedImage& c,
                    RecombineMode mode = RecombineMode::Default) {
        return errorOf<OperationException>([&] {
            RecombinePatchesOperation::recombineSinglePatch(p, nullptr, roi, s, c, mode, false);
        });
    };
    // The calls below each depart from a valid call in one respect, so the message shows which
    // check fired. Here the patch of 32 voxels per axis does not fill its region of 64.
    EXPECT_EQ(call(*patch, {{0, 0, 0}, {64, 64, 64}}, *sum, *count),
              "[RecombinePatchesOperation] Cannot write patch image of size [32, 32, 32] into ROI of size [64, 64, "
              "64]");
    // smallCount has the size of small, so this call fails on the patch being larger than the
    // output. The next call pairs the same count image with the large sum, which makes the two
    // accumulators disagree.
    auto small = makeImage<float>({16, 16, 16}, 1, {0.0});
    auto smallCount = makeImage<unsigned int>({16, 16, 16}, 1, {0.0});
    EXPECT_EQ(call(*patch, {{0, 0, 0}, {32, 32, 32}}, *small, *smallCount),
              "[RecombinePatchesOperation] patchImage is larger than recombination image.");
    EXPECT_EQ(call(*patch, {{0, 0, 0}, {32, 32, 32}}, *sum, *smallCount),
              "[RecombinePatchesOperation] recombinationImage and recombinationWeights must have comparable "
              "descriptors.");
    // The sizes fit again and only the number of channels differs.
    auto twoChannels = makeImage<float>({32, 32, 32}, 2);
    EXPECT_EQ(call(*twoChannels, {{0, 0, 0}, {32, 32, 32}}, *sum, *count),
              "[RecombinePatchesOperation] patchImage and recombinationImage must have same channels and spacing.");
    EXPECT_EQ(call(*patch, {{0, 0, 0}, {32, 32, 32}}, *sum, *count, RecombineMode::Weighted),
              "[RecombinePatchesOperation] patchWeight must be specified in RecombineMode::Weighted.");
    // Nothing was added by the failing calls.
    EXPECT_EQ(valueAt(*count, 0), 0.0);
}

TEST_F(RecombinePatches, PatchByPatch)
{
    // Neither adding nor finalizing works before setup, and the two messages differ. After a
    // finalize the operation still counts as set up, which is why the last check of this test
    // expects a third message.
    RecombinePatchesOperation op;
    DataItem empty;
    EXPECT_EQ(errorOf<OperationException>([&] { op.recombineSinglePatch(empty, {}); }),
              "[ML.RecombinePatchesOperation] Recombination image not yet initialized. Did you call "
              "`setupRecombinationOutput` before calling `recombineSinglePatch`?");
    EXPECT_EQ(errorOf<OperationException>([&] { op.finalizeRecombinationOutput(); }),
              "[ML.RecombinePatchesOperation] Recombination image not yet initialized. Did you call "
              "`setupRecombinationOutput` before?");

    // The reference supplies the 6 x 2 x 1 geometry of the output. Its own ramp of pixel values
    // does not show up in the result.
    auto reference = single<short>({6, 2, 1});
    auto item = [](double v, int frames = 1) {
        DataItem patch;
        auto set = std::make_shared<SharedImageSet>();
        for (int f = 0; f < frames; ++f)
            set->add(std::shared_ptr<SharedImage>(makeImage<short>({4, 2, 1}, 1, {v})));
        // Set on the first frame of the item that goes into setup; the final image is expected to
        // carry the same shift and scale.
        set->get(0)->setShiftScale(1.0, 3.0);
        patch.set("Prediction", set);
        patch.set("points", keypoints(int(v)));
        return patch;
    };
    DataItem first = item(1);
    op.setupRecombinationOutput(first, reference.get());
    // The mode is fixed at setup.
    op.p_mode = RecombineMode::Weighted;
    op.recombineSinglePatch(first, {{0, 0, 0}, {4, 2, 1}});
    // This patch covers columns 2 to 5 and the previous one 0 to 3, so columns 2 and 3 average to
    // (1 + 2) / 2 = 1.5.
    op.recombineSinglePatch(item(2), {{2, 0, 0}, {4, 2, 1}});
    EXPECT_EQ(errorOf<OperationException>([&] {
                  op.recombineSinglePatch(item(2, 2), {{2, 0, 0}, {4, 2, 1}});
              }),
              "[ML.RecombinePatchesOperation] Can recombine only a single image at a time, found 2 images in "
              "element `Prediction`");
    DataItem other;
    other.set("Other", single<short>({4, 2, 1}));
    const std::string missing = "[ML.RecombinePatchesOperation] The internal recombination item doesn't contain the "
                                "key `Other`. Please make sure that the DataItem you used in "
                                "`setupRecombinationOutput` contains the same keys as the one you used here.";
    // The key is unknown to the item used at setup. The region passed is a default one, so the
    // complaint about the key has to come before the region is looked at.
    EXPECT_EQ(errorOf<OperationException>([&] { op.recombineSinglePatch(other, {}); }), missing);

    DataItem result = op.finalizeRecombinationOutput();
    auto out = imagesOf(result, "Prediction");
    ASSERT_EQ(out->size(), 1);
    EXPECT_EQ(out->get(0)->descriptor().pixelType(), PixelTypes::SHORT);
    EXPECT_EQ(out->get(0)->descriptor().shift(), 1.0);
    EXPECT_EQ(out->get(0)->descriptor().scale(), 3.0);
    // Default averaging (1.5 rounds to 2) although the mode changed after setup.
    EXPECT_EQ(values(*out->get(0)), (std::vector<double>{1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2}));
    // Elements that are not images are carried over from the item given to setup. The result holds
    // the same points object, not the one that came with the second patch.
    ASSERT_TRUE(result.contains("points"));
    EXPECT_EQ(result.get("points"), first.get("points"));

    // Finalizing hands the accumulated item over, so a second call returns an item without
    // elements. Adding a patch then fails on the missing key, and setup has to be called again
    // before new patches can be added.
    EXPECT_TRUE(op.finalizeRecombinationOutput().elements().empty());
    EXPECT_EQ(errorOf<OperationException>([&] {
                  op.recombineSinglePatch(item(1), {{0, 0, 0}, {4, 2, 1}});
              }),
              "[ML.RecombinePatchesOperation] The internal recombination item doesn't contain the key "
              "`Prediction`. Please make sure that the DataItem you used in `setupRecombinationOutput` contains the "
              "same keys as the one you used here.");
}

TEST_F(RecombinePatches, PatchByPatchWeightsEachPatchByItsOwnGeometry)
{
    // Weighted, patches of two geometries in turn (4 x 2 and 2 x 2, then 4 x 2 again): every patch must be
    // weighted by the map of its own geometry, as freshly made maps weight it.
    auto reference = single<float>({7, 2, 1});
    // The regions cover columns 0 to 3, 3 to 4 and 3 to 6. Column 3 belongs to all three, so
    // weights of both geometries meet there.
    const std::vector<std::pair<Eigen::Vector3i, RegionOfInterest>> patches = {{{4, 2, 1}, {{0, 0, 0}, {4, 2, 1}}},
                                                                               {{2, 2, 1}, {{3, 0, 0}, {2, 2, 1}}},
                                                                               {{4, 2, 1}, {{3, 0, 0}, {4, 2, 1}}}};
    auto patchItem = [](const Eigen::Vector3i& size, double v) {
        DataItem patch;
        patch.set("Prediction", single<float>(size, std::vector<double>(size_t(size.prod()), v)));
        return patch;
    };

    // Forced onto the host, because the reference below also runs there and the results are
    // compared for equality.
    RecombinePatchesOperation op(RecombineMode::Weighted, ComputingDevice::ForceCPU);
    std::vector<DataItem> items;
    for (size_t k = 0; k < patches.size(); ++k)
        items.push_back(patchItem(patches[k].first, 1.0 + 4.0 * double(k)));
    op.setupRecombinationOutput(items.front(), reference.get());
    // The third patch returns to the size of the first. A weight map kept from an earlier patch
    // must be replaced when the geometry changes, and again when it changes back.
    for (size_t k = 0; k < patches.size(); ++k)
        op.recombineSinglePatch(items[k], patches[k].second);
    auto got = imagesOf(op.finalizeRecombinationOutput(), "Prediction");

    ImageDescriptor sumDescriptor(PixelTypes::FLOAT, {7, 2, 1}, 1);
    auto sum = Recombination::createImage(sumDescriptor, Eigen::Matrix4d::Identity(), false);
    auto weightSum = Recombination::createImage(sumDescriptor, Eigen::Matrix4d::Identity(), false);
    // The reference makes a new weight map for each patch, so nothing can be carried over from the
    // patch before.
    for (size_t k = 0; k < patches.size(); ++k)
    {
        const SharedImage& patch = *imagesOf(items[k], "Prediction")->get(0);
        auto weights = Recombination::createWeightsLike(patch, false);
        RecombinePatchesOperation::recombineSinglePatch(patch, weights.get(), patches[k].second, *sum, *weightSum,
                                                        RecombineMode::Weighted, false);
    }
    auto expected = RecombinePatchesOperation::normalizeAndCastBack(*sum, *weightSum, PixelTypes::FLOAT, 0.0, 1.0,
                                                                    RecombineMode::Weighted, false);
    ASSERT_EQ(got->size(), 1);
    EXPECT_EQ(values(*got->get(0)), values(*expected));
}

TEST_F(RecombinePatches, ModeParameter)
{
    auto op = createByName("RecombinePatches", {});
    ASSERT_TRUE(op);
    // A reference cast throws std::bad_cast if the name creates another kind of operation, so the
    // test stops here and does not go on with a wrong object.
    auto& recombine = dynamic_cast<RecombinePatchesOperation&>(*op);
    EXPECT_EQ(recombine.p_mode.value(), RecombineMode::Default);
    EXPECT_EQ(recombine.computingDevice(), ComputingDevice::GPUIfOpenGl);
    EXPECT_EQ(recombine.processingPolicy(), Operation::Everything);

    Properties p;
    for (const char* word : {"WEIGHTED", "weighted"})
    {
        // Set back on each round; otherwise the second word could pass on the value left by the
        // first.
        recombine.p_mode = RecombineMode::Default;
        p.setParam("mode", word);
        EXPECT_TRUE(recombine.configure(p));
        EXPECT_EQ(recombine.p_mode.value(), RecombineMode::Weighted) << word;
    }
    {
        // An unknown word makes configure return false. The mode must then stay at Weighted, which
        // is checked after the block.
        LogCapture log;
        p.setParam("mode", std::string("weighted_average"));
        EXPECT_FALSE(recombine.configure(p));
    }
    EXPECT_EQ(recombine.p_mode.value(), RecombineMode::Weighted);
    EXPECT_EQ(errorOf<ParamException>([] { stringToRecombineMode("weighted_average"); }),
              "[RecombinePatchesOperation] Invalid recombine mode: weighted_average");
    recombine.p_mode = RecombineMode::Default;
    // The key may also hold an integer, which is taken as the enum value, so 1 means Weighted. The
    // number is not limited to the named modes: 7 is accepted and stored as it is.
    p.setParam("mode", 1);
    EXPECT_TRUE(recombine.configure(p));
    EXPECT_EQ(recombine.p_mode.value(), RecombineMode::Weighted);
    p.setParam("mode", 7);
    EXPECT_TRUE(recombine.configure(p));
    EXPECT_EQ(int(recombine.p_mode.value()), 7);
    // The start text differs from the expected one, so the check can tell a string that was
    // written from a key that was absent. A mode without a name is written as an empty text.
    std::string written = "?";
    recombine.configuration().param("mode", written);
    EXPECT_EQ(written, "");
    EXPECT_EQ(recombineModeToString(RecombineMode::Weighted), "Weighted");

    // Any other value averages plainly.
    auto patches = patchSet<unsigned char>(ImageDescriptor(PixelTypes::UBYTE, 6), {4, 1, 1}, 1, {{0, 0, 0}, {2, 0, 0}},
                                           [](size_t k, size_t) { return k == 0 ? 10 : 21; });
    EXPECT_EQ(values(*recombine.processImages(patches)->get(0)), (std::vector<double>{10, 10, 16, 16, 21, 21}));
}

TEST(RecombineModeParameter, ReadsIntegersUnderTheNameOrDeprecatedNames)
{
    Parameter<RecombineMode> mode("mode", RecombineMode::Default);
    mode.addDeprecatedName("old");
    mode.addDeprecatedName("older");
    int changes = 0;
    mode.signalChanged.connect([&] { ++changes; });
    const std::string warning = "Using deprecated parameter name 'older'. Please use: 'mode' instead.";

    // The key under the current name wins. The deprecated key is present too, but it neither
    // changes the value nor causes a warning.
    Properties p;
    p.setParam("mode", 1);
    p.setParam("old", 0);
    // Stays open for the rest of the test, so the first check for silence has to come before the
    // call that is meant to warn.
    Log::CaptureSink sink;
    mode.configure(&p);
    EXPECT_EQ(mode.value(), RecombineMode::Weighted);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(sink.contains("deprecated"));

    Properties q;
    // The second deprecated name is found although the first is absent. Its 0 means Default, and
    // the warning names the key that was read as well as the one to use.
    q.setParam("older", 0);
    mode.configure(&q);
    EXPECT_EQ(mode.value(), RecombineMode::Default);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(sink.contains(warning, 3, "Core.Parameter"));

    // A present key that is no integer goes on to the deprecated names.
    q.setParam("mode", std::string("Weighted"));
    // The parameter by itself does not understand the word, unlike the configure call of the
    // operation in the test above. It moves on to the deprecated key and stores -1 without a range
    // check.
    q.setParam("older", -1);
    mode.configure(&q);
    EXPECT_EQ(int(mode.value()), -1);
    EXPECT_EQ(changes, 3);

    // With no matching key the value is kept and signalChanged is not emitted, so the counter
    // stays at 3.
    Properties none;
    mode.configure(&none);
    EXPECT_EQ(int(mode.value()), -1);
    EXPECT_EQ(changes, 3);
}

namespace {

/// Patches of a 7×6×S image (S slices), 4×4×(S-1) each, covering it twice or more along every axis; values of
/// element type T spread over a small range around the type's zero.
template <typename T>
std::shared_ptr<SharedImageSet> coveringPatches(int slices, int channels)
{
    // Width 4 at x = 0 and 3 shares column 3, height 4 at y = 0 and 2 shares rows 2 and 3, and the
    // depth leaves the first and last slice to one z offset. The eight patches together reach all
    // voxels, so no division by an empty count occurs.
    ImageDescriptor source(Utils::imageTypeId<T>(), Eigen::Vector3i(7, 6, slices), channels);
    std::vector<Eigen::Vector3i> offsets;
    for (int x : {0, 3})
        for (int y : {0, 2})
            for (int z : {0, 1})
                offsets.emplace_back(x, y, z);
    // The values span low to low + 96, that is -40 to 56 for signed types and 0 to 96 for unsigned
    // ones, which fits an 8-bit element. Negative means also exercise the rounding below zero.
    const double low = std::is_signed_v<T> ? -40.0 : 0.0;
    return patchSet<T>(source, {4, 4, slices - 1}, channels, offsets,
                       [low](size_t k, size_t i) { return low + double((k * 37 + i * 11) % 97); });
}

template <typename T>
void expectPathsAgree(RecombineMode mode, int slices, int channels)
{
    SCOPED_TRACE(testing::Message() << Utils::pixelTypeId<T>() << " mode " << int(mode) << " slices " << slices
                                    << " channels " << channels);
    // The same set is recombined twice, so the first run must leave its input unchanged for the
    // comparison to mean anything.
    auto patches = coveringPatches<T>(slices, channels);
    GL::ContextManager::setCurrentForTesting(false);
    auto cpu = recombine(mode, patches);
    GL::ContextManager::setCurrentForTesting(true);
    auto gpu = recombine(mode, patches);
    GL::ContextManager::setCurrentForTesting(false);
    // A failing ASSERT leaves just this helper; the caller continues with the next element type.
    ASSERT_EQ(cpu->size(), 1);
    ASSERT_EQ(gpu->size(), 1);
    EXPECT_EQ(gpu->get(0)->descriptor().pixelType(), cpu->get(0)->descriptor().pixelType());
    const auto a = values(*cpu->get(0));
    const auto b = values(*gpu->get(0));
    ASSERT_EQ(a.size(), size_t(7 * 6 * slices * channels));
    const bool floating = std::is_floating_point_v<T>;
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Integer averages in Default mode must agree exactly. In Weighted mode the two weight
        // maps differ slightly, which can push a mean across a half and move the rounded integer
        // by 1. Floating types are not rounded, so they get a small absolute bound.
        if (floating || mode == RecombineMode::Weighted)
            EXPECT_NEAR(a[i], b[i], floating ? 1e-4 : 1.0) << i;
        else
            EXPECT_EQ(a[i], b[i]) << i;
    }
    // Default: the first voxel is covered by the first patch only.
    if (mode == RecombineMode::Default)
    {
        // Patch 0 holds low + 0 at its first element, and no other offset reaches voxel (0, 0, 0).
        EXPECT_EQ(a[0], double(std::is_signed_v<T> ? -40 : 0));
    }
}

} // namespace

TEST_F(RecombinePatches, ExpressionsAndRoutinesAgree)
{
    for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
    {
        PixelTypeList::forEach([&](auto type) {
            using T = typename decltype(type)::type;
            expectPathsAgree<T>(mode, 3, 2);
        });
        // A GLSL vector has four components, so four channels still fit into one and five do not.
        expectPathsAgree<float>(mode, 3, 4);
        expectPathsAgree<float>(mode, 3, 5);
        // The patches are one slice thinner than the image, so these runs use patches of 8 and 9
        // slices.
        expectPathsAgree<short>(mode, 9, 1);
        expectPathsAgree<short>(mode, 10, 1);
    }
}

TEST_F(RecombinePatches, AveragesEveryChannel)
{
    // Three patches lie on the same single voxel. Channel 0 receives 2, 4 and 6, channel 1
    // receives 3, 6 and 9, and channel 2 receives 4, 8 and 12, so the means are 4, 6 and 8. The
    // count is kept per voxel and divides all three channels.
    auto patches = patchSet<int>(ImageDescriptor(PixelTypes::INT, 1, 1, 1, 3), {1, 1, 1}, 3,
                                 {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                                 [](size_t k, size_t c) { return double((k + 1) * (c + 2)); });
    for (bool gl : {false, true})
    {
        GL::ContextManager::setCurrentForTesting(gl);
        EXPECT_EQ(values(*recombine(RecombineMode::Default, patches)->get(0)), (std::vector<double>{4, 6, 8}));
    }
}

TEST_F(RecombinePatches, SplitThenRecombineReproducesTheImage)
{
    for (bool gl : {false, true})
        for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
        {
            GL::ContextManager::setCurrentForTesting(gl);
            SCOPED_TRACE(testing::Message() << "gl " << gl << " mode " << int(mode));
            std::vector<double> v(10 * 9);
            // 29 and 256 share no factor, so the 90 values are all different and a voxel put back
            // in the wrong place is noticed.
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = double((i * 29) % 256);
            for (auto source : {single<unsigned char>({10, 9, 1}, v), single<short>({10, 9, 1}, v)})
            {
                for (auto& x : v)
                    x = -x;
                SplitIntoPatchesOperation split({4, 4, 1}, 0.5, PaddingMode::Mirror);
                auto patches = split.processImages(source);
                ASSERT_GT(patches->size(), 4);
                auto out = recombine(mode, patches);
                ASSERT_EQ(out->size(), 1);
                // The output has the size of the source image; mirrored padding must not enlarge
                // it.
                EXPECT_EQ(out->get(0)->descriptor().dimensions(), Eigen::Vector3i(10, 9, 1));
                // A voxel averages copies of its own value, so both modes must return it exactly
                // once the result is rounded to the integer type.
                EXPECT_EQ(values(*out->get(0)), values(*source->get(0)));
            }
        }
}

TEST_F(RecombinePatches, BothPathsClipRegionsToTheSumImage)
{
    auto patch = makeImage<unsigned short>({6, 2, 1}, 2, {}, 1.0);
    // A weight of 0.5 is exact in binary, so the weighted sums carry no rounding and the two paths
    // can be compared for equality.
    auto weights = makeImage<float>({6, 2, 1}, 1, {0.5});
    // Offset (-3, 0, 0) cuts off the left half of the patch, (2, 1, 0) leaves four columns of one
    // row, (5, -1, 0) leaves a single voxel, and (6, 0, 0) leaves nothing.
    for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
        for (const Eigen::Vector3i& offset :
             {Eigen::Vector3i(-3, 0, 0), Eigen::Vector3i(2, 1, 0), Eigen::Vector3i(5, -1, 0), Eigen::Vector3i(6, 0, 0)})
        {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " offset " << offset.transpose());
            std::vector<std::vector<double>> sums, counters;
            for (bool gpu : {false, true})
            {
                // The type of the counter image depends on the mode: weight sums need floats,
                // while plain coverings are counted in unsigned integers.
                const PixelType counterType = mode == RecombineMode::Weighted ? PixelTypes::FLOAT : PixelTypes::UINT;
                auto sum = makeImage<float>({6, 2, 1}, 2, {0.0});
                auto counter = makeImage<float>({6, 2, 1}, 1, {0.0});
                if (counterType == PixelTypes::UINT)
                    counter = makeImage<unsigned int>({6, 2, 1}, 1, {0.0});
                // The weight map is handed over in Default mode as well, where it has no effect:
                // the sum checked below is 7 and not 3.5.
                RecombinePatchesOperation::recombineSinglePatch(*patch, weights.get(), {offset, {6, 2, 1}}, *sum,
                                                                *counter, mode, gpu);
                sums.push_back(values(*sum));
                counters.push_back(values(*counter));
            }
            EXPECT_EQ(sums[0], sums[1]);
            EXPECT_EQ(counters[0], counters[1]);
            if (offset == Eigen::Vector3i(-3, 0, 0))
            {
                // Voxel 0 receives the patch voxel at x = 3. With two channels that is element 6
                // of a ramp starting at 1, so its value is 7, or 3.5 after weighting.
                EXPECT_EQ(sums[0][0], mode == RecombineMode::Weighted ? 3.5 : 7.0);
            }
        }
}

TEST_F(RecombinePatches, PatchByPatchCoverageOfGridsAndOfOtherRegions)
{
    // Patches added one by one in host memory keep no count or weight-sum image while their regions form a grid
    // (its coverage is computed from the axes when dividing); other regions are counted as they were added. Both
    // must give what the accumulation with a stored count or weight sum gives: a grid within float rounding, other
    // regions exactly.
    const Eigen::Vector3i size(4, 4, 3);
    // On this grid the number of coverings is the product of the counts along the axes. Voxel (3,
    // 3, 2), for example, lies in two patches along each axis and is covered 2 * 2 * 2 = 8 times.
    std::vector<RegionOfInterest> grid = gridOfPatches(size);
    std::vector<RegionOfInterest> extra = grid, twice = grid;
    // Offset {1, 1, 1} is not on the grid lines. The repeated region 4 is, but it covers its
    // voxels once more than the product of the axes would say, so it must not be mistaken for part
    // of a plain grid.
    extra.push_back({{1, 1, 1}, size});
    twice.push_back(grid[4]);
    auto reference = single<float>({9, 7, 5});
    const auto patchItem = [&](size_t k) { return rampPatch(k, size); };
    for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
        for (const auto* regions : {&grid, &extra, &twice})
        {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", " << regions->size() << " regions");
            RecombinePatchesOperation op(mode, ComputingDevice::ForceCPU);
            // Setup takes the layout from the item and adds none of its pixels, so patch 0 is
            // added in the loop like the others.
            op.setupRecombinationOutput(patchItem(0), reference.get());
            for (size_t k = 0; k < regions->size(); ++k)
                op.recombineSinglePatch(patchItem(k), (*regions)[k]);
            auto got = imagesOf(op.finalizeRecombinationOutput(), "Prediction");

            ImageDescriptor sumDescriptor(PixelTypes::FLOAT, {9, 7, 5}, 1);
            // Starts as a copy of the sum's descriptor, so that the two accumulators agree in
            // everything but the element type.
            ImageDescriptor counterDescriptor = sumDescriptor;
            if (mode == RecombineMode::Default)
                counterDescriptor.setPixelType(PixelTypes::UINT);
            auto sum = Recombination::createImage(sumDescriptor, Eigen::Matrix4d::Identity(), false);
            auto counter = Recombination::createImage(counterDescriptor, Eigen::Matrix4d::Identity(), false);
            for (size_t k = 0; k < regions->size(); ++k)
            {
                const DataItem item = patchItem(k);
                const SharedImage& patch = *imagesOf(item, "Prediction")->get(0);
                auto weights = Recombination::createWeightsLike(patch, false);
                RecombinePatchesOperation::recombineSinglePatch(patch, weights.get(), (*regions)[k], *sum, *counter,
                                                                mode, false);
            }
            const std::vector<double> expected = values(*RecombinePatchesOperation::normalizeAndCastBack(
                *sum, *counter, PixelTypes::FLOAT, 0.0, 1.0, mode, false));
            ASSERT_EQ(got->size(), 1);
            const std::vector<double> result = values(*got->get(0));
            ASSERT_EQ(result.size(), expected.size());
            // Comparing the address tells which list is in use. Counts are whole numbers and give
            // equal results either way. Weight sums on a grid are built from sums along the axes,
            // which round differently from adding up the products voxel by voxel, so that case
            // gets a relative bound of a few float steps.
            if (regions != &grid || mode == RecombineMode::Default)
                EXPECT_EQ(result, expected);
            else
                for (size_t i = 0; i < result.size(); ++i)
                    ASSERT_NEAR(result[i], expected[i], 4e-7 * std::abs(expected[i])) << "voxel " << i;
        }
}

TEST_F(RecombinePatches, PatchesAddedTogetherGiveWhatTheyGiveOneByOne)
{
    // Several patches handed over at once go through one pass, and must give bit for bit what the same patches
    // give one by one: on a grid, with a region off the grid and a patch of another size amid them (the coverage
    // is then stored and the weight map replaced while earlier patches still wait to be added).
    const Eigen::Vector3i size(4, 4, 3);
    std::vector<RegionOfInterest> grid = gridOfPatches(size);
    std::vector<RegionOfInterest> offGrid = grid, otherSize = grid;
    // The passes start at indices 0, 5 and 10. The region off the grid opens the second pass,
    // whereas the smaller patch at index 7 falls inside it, behind patches 5 and 6.
    offGrid.insert(offGrid.begin() + 5, {{1, 1, 1}, size});
    otherSize.insert(otherSize.begin() + 7, {{2, 2, 2}, {3, 3, 2}});
    auto reference = single<float>({9, 7, 5});
    const auto patchItem = rampPatch;
    for (RecombineMode mode : {RecombineMode::Default, RecombineMode::Weighted})
        for (const auto* regions : {&grid, &offGrid, &otherSize})
        {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", " << regions->size() << " regions");
            RecombinePatchesOperation oneByOne(mode, ComputingDevice::ForceCPU);
            RecombinePatchesOperation together(mode, ComputingDevice::ForceCPU);
            oneByOne.setupRecombinationOutput(patchItem(0, size), reference.get());
            together.setupRecombinationOutput(patchItem(0, size), reference.get());
            std::vector<DataItem> items;
            for (size_t k = 0; k < regions->size(); ++k)
            {
                // The patch is made with the extent of its region, because a patch and a region of
                // different sizes are refused.
                oneByOne.recombineSinglePatch(patchItem(k, (*regions)[k].extent), (*regions)[k]);
                items.push_back(patchItem(k, (*regions)[k].extent));
            }
            // In groups of five, each pass also running the work given alongside, once per index.
            std::vector<int> runs(3, 0);
            // The passes receive spans into items and regions. Both vectors are complete before
            // this loop, since growing one could move the elements a span points at.
            for (size_t first = 0; first < items.size(); first += 5)
            {
                // The last group may be shorter: 12 patches are passed as 5, 5 and 2, and 13 as 5,
                // 5 and 3.
                const size_t count = std::min<size_t>(5, items.size() - first);
                // The extra work is called for k from 0 to runs.size() - 1. Each index has a
                // counter of its own, so calls running side by side would not write to the same
                // element.
                together.recombinePatches(std::span(items).subspan(first, count),
                                          std::span(*regions).subspan(first, count), [&](size_t k) { ++runs[k]; },
                                          runs.size());
            }
            // Rounds up: both (12 + 4) / 5 and (13 + 4) / 5 give 3, so three passes must leave
            // each counter at 3.
            const size_t groups = (items.size() + 4) / 5;
            EXPECT_EQ(runs, std::vector<int>(3, int(groups)));
            // Float addition depends on the order of its terms. For equal results the joint pass
            // has to add the patches to a voxel in the same order as the single calls do.
            EXPECT_EQ(values(*imagesOf(together.finalizeRecombinationOutput(), "Prediction")->get(0)),
                      values(*imagesOf(oneByOne.finalizeRecombinationOutput(), "Prediction")->get(0)));
        }

    RecombinePatchesOperation op(RecombineMode::Default, ComputingDevice::ForceCPU);
    op.setupRecombinationOutput(patchItem(0, size), reference.get());
    std::vector<DataItem> two;
    two.push_back(patchItem(0, size));
    two.push_back(patchItem(1, size));
    // Two patches with one region must be refused, since the lists are matched by position. The
    // work run alongside may be left out.
    EXPECT_THROW(op.recombinePatches(two, std::span(grid).first(1)), OperationException);
}
