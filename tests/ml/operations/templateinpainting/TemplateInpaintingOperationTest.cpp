#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/RavelithFile.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

using namespace PointwiseTesting;

namespace {

const std::string prefix = "[ML.TemplateInpainingOperation] ";

/// A 2-D image W × H of one channel, every voxel v, of element type T under shift and scale.
template <typename T>
std::shared_ptr<SharedImage> filled(double v, int W = 3, int H = 3, int slices = 1, double shift = 0, double scale = 1)
{
    auto img = ImageMathTest::makeImage<T>(W, H, slices, 1, [v](int, int, int, int) { return v; });
    img->setShiftScale(shift, scale);
    return img;
}

/// Writes the images as one template file in the folder; returns its path.
std::string writeTemplate(const Filesystem::TemporaryDirectory& dir, const std::string& name,
                          const std::vector<std::shared_ptr<SharedImage>>& images)
{
    SharedImageSet set;
    for (const auto& image : images)
        set.add(image);
    const std::string path = (dir.path() / (name + ".mha")).string();
    EXPECT_TRUE(MetaImageIoAlgorithm::save(set, path, false));
    return path;
}

template <typename T>
double firstValue(const SharedImageSet& set)
{
    return static_cast<double>(ImageMathTest::at<T>(*set.get(0), 1, 1));
}

} // namespace

TEST(TemplateInpainting, BlendsInReplaceAndAddMode)
{
    Filesystem::TemporaryDirectory dir;
    const std::string two = writeTemplate(dir, "two", {filled<float>(2.0)});
    const std::string zero = writeTemplate(dir, "zero", {filled<float>(0.0)});
    const std::string negative = writeTemplate(dir, "negative", {filled<float>(-2.0)});
    const std::string half = writeTemplate(dir, "half", {filled<uint8_t>(1, 3, 3, 1, 0, 2)});
    struct Case
    {
        std::string path;
        float factor;
        double replaced, added;
    };
    const Case cases[] = {
        {two, 1.5f, 3, 103},      // the template times the factor, masked or added
        {zero, 1.5f, 100, 100},   // a zero template neither masks nor adds
        {negative, 1.5f, 97, 97}, // a negative one is added without masking
        {two, 0.0f, 0, 100},      // no add at factor 0
        {two, -0.0f, 0, 100},     // nor at -0
        {half, 0.0f, 0, 100},     // stored 1 at scale 2 is 0.5, above 0: masks
    };
    for (const Case& c : cases)
        for (bool add : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << c.path << " factor " << c.factor << (add ? " add" : " replace"));
            auto set = std::make_shared<SharedImageSet>(filled<uint8_t>(100));
            TemplateInpaintingOperation op(c.path, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), add, c.factor);
            EXPECT_EQ(op.processImages(set), set);
            EXPECT_EQ(stored(*set), std::vector<double>(9, add ? c.added : c.replaced));
        }
}

TEST(TemplateInpainting, AnImageUnderSeveralFramesTakesTheTemplateOnce)
{
    // A frame subset that repeats an index gives a set holding one image twice, beside another one.
    Filesystem::TemporaryDirectory dir;
    const std::string two = writeTemplate(dir, "two", {filled<float>(2.0)});
    const std::string negative = writeTemplate(dir, "negative", {filled<float>(-2.0)});
    for (const auto& [path, add, expected] : {std::tuple{two, true, 103.0}, std::tuple{negative, false, 97.0}})
    {
        SCOPED_TRACE(path);
        auto repeated = filled<uint8_t>(100);
        auto set = std::make_shared<SharedImageSet>(repeated);
        set->add(filled<uint8_t>(100));
        set->add(repeated);
        TemplateInpaintingOperation op(path, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), add, 1.5f);
        EXPECT_EQ(op.processImages(set), set);
        ASSERT_EQ(set->size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(double(ImageMathTest::at<uint8_t>(*set->get(i), 1, 1)), expected) << "frame " << i;
    }
}

TEST(TemplateInpainting, StoresWrapAndTheFactorIsSinglePrecision)
{
    Filesystem::TemporaryDirectory dir;
    const std::string ten = writeTemplate(dir, "ten", {filled<float>(10.0)});
    const std::string one = writeTemplate(dir, "one", {filled<float>(1.0)});
    auto run = [](const std::shared_ptr<SharedImage>& frame, const std::string& path, float factor) {
        auto set = std::make_shared<SharedImageSet>(frame);
        TemplateInpaintingOperation(path, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), true, factor)
            .processImages(set);
        return set;
    };
    EXPECT_EQ(firstValue<uint8_t>(*run(filled<uint8_t>(250), ten, 1.f)), 4);
    EXPECT_EQ(firstValue<int8_t>(*run(filled<int8_t>(120), ten, 1.f)), -126);
    EXPECT_EQ(firstValue<uint32_t>(*run(filled<uint32_t>(4294967295.0), one, 1.f)), 0);
    EXPECT_EQ(firstValue<int32_t>(*run(filled<int32_t>(2147483647.0), one, 1.f)), -2147483648.0);
    // 10 × 0.1f: the single-precision factor, widened, in double arithmetic.
    EXPECT_EQ(firstValue<double>(*run(filled<double>(0), ten, 0.1f)), 10.0 * static_cast<double>(0.1f));
    EXPECT_EQ(firstValue<float>(*run(filled<float>(0), ten, 0.1f)), 1.0);
}

TEST(TemplateInpainting, PlacesTheTemplateOnTheFrameCentreShiftedByTheTranslation)
{
    Filesystem::TemporaryDirectory dir;
    // One bright voxel in the middle of a 5 × 5 template.
    auto spot = ImageMathTest::makeImage<float>(5, 5, 1, 1,
                                                [](int x, int y, int, int) { return x == 2 && y == 2 ? 8.0 : 0.0; });
    const std::string path = writeTemplate(dir, "spot", {spot});
    for (double t : {0.0, 1.0, -2.0})
    {
        SCOPED_TRACE(t);
        // With a current OpenGL context the template is prepared for the GPU and resampled there; the result is
        // the same.
        std::optional<GlContext> gl;
        if (t < 0)
            gl.emplace();
        auto set = std::make_shared<SharedImageSet>(filled<float>(1.0, 5, 5));
        TemplateInpaintingOperation op(path, Eigen::Vector3d::Zero(), Eigen::Vector3d(t, 0, 0), false, 1.f);
        op.processImages(set);
        // The world position of a template voxel moves by −t: the placement matrix is M · Tr(t).
        const int x = 2 - static_cast<int>(t);
        for (int yy = 0; yy < 5; ++yy)
            for (int xx = 0; xx < 5; ++xx)
                EXPECT_EQ(ImageMathTest::at<float>(*set->get(0), xx, yy), xx == x && yy == 2 ? 8.0f : 1.0f)
                    << xx << ", " << yy;
    }
}

TEST(TemplateInpainting, EachFrameTakesTheTemplateOnItsOwnGrid)
{
    // Frames of one set that differ in placement or size, as a crop around each frame's own labels leaves them:
    // every frame takes the spot at its own centre.
    Filesystem::TemporaryDirectory dir;
    auto spot = ImageMathTest::makeImage<float>(5, 5, 1, 1,
                                                [](int x, int y, int, int) { return x == 2 && y == 2 ? 8.0 : 0.0; });
    const std::string path = writeTemplate(dir, "spot", {spot});
    struct Frame
    {
        int size;
        Eigen::Vector3d toWorld;
    };
    const std::vector<Frame> sets[] = {{{5, {0, 0, 0}}, {5, {-20, 3, 0}}}, {{5, {0, 0, 0}}, {7, {10, 0, 0}}}};
    for (const std::vector<Frame>& frames : sets)
    {
        SCOPED_TRACE(frames[1].size);
        auto set = std::make_shared<SharedImageSet>();
        for (const Frame& f : frames)
        {
            auto image = filled<float>(1.0, f.size, f.size);
            Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
            toWorld.block<3, 1>(0, 3) = f.toWorld;
            image->setMatrixToWorld(toWorld);
            set->add(image);
        }
        TemplateInpaintingOperation op(path, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), false, 1.f);
        EXPECT_NO_THROW(op.processImages(set));
        for (int i = 0; i < set->size(); ++i)
        {
            const int size = frames[size_t(i)].size, centre = size / 2;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    EXPECT_EQ(ImageMathTest::at<float>(*set->get(i), x, y), x == centre && y == centre ? 8.0f : 1.0f)
                        << "frame " << i << " at " << x << ", " << y;
        }
    }
}

TEST(TemplateInpainting, RotatesACopyOfTheTemplateOncePerCall)
{
    Filesystem::TemporaryDirectory dir;
    auto spot = ImageMathTest::makeImage<float>(5, 5, 1, 1,
                                                [](int x, int y, int, int) { return x == 1 && y == 2 ? 8.0 : 0.0; });
    const std::string path = writeTemplate(dir, "spot", {spot});
    TemplateInpaintingOperation op(path, Eigen::Vector3d(0, 0, 180), Eigen::Vector3d::Zero(), false, 1.f);
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        // Half a turn about the centre: the spot goes from (1, 2) to (3, 2), in both frames and on every call.
        auto set = std::make_shared<SharedImageSet>(filled<float>(1.0, 5, 5));
        set->add(filled<float>(1.0, 5, 5));
        op.processImages(set);
        for (int i = 0; i < 2; ++i)
            for (int x = 0; x < 5; ++x)
                EXPECT_NEAR(ImageMathTest::at<float>(*set->get(i), x, 2), x == 3 ? 8.0 : 1.0, 1e-4) << i << ", " << x;
    }
}

TEST(TemplateInpainting, LoadsEachPathOnceAndRefusesWhatItCannotUse)
{
    Filesystem::TemporaryDirectory dir;
    auto frame = [] { return std::make_shared<SharedImageSet>(filled<float>(5.0)); };
    auto errorWith = [&](const std::string& path, std::shared_ptr<SharedImageSet> set) {
        TemplateInpaintingOperation op(path);
        return errorOf([&] { op.processImages(set); });
    };

    EXPECT_EQ(errorWith("", frame()), prefix + "Could not load: ");
    const std::string missing = (dir.path() / "missing.mha").string();
    EXPECT_EQ(errorWith(missing, frame()), prefix + "Could not load: " + missing);
    // A file that loads without an image set.
    const std::string empty = (dir.path() / "empty.vkt").string();
    ASSERT_TRUE(RavelithFile(Filesystem::Path(empty)).save(DataList()));
    EXPECT_EQ(errorWith(empty, frame()), prefix + "Could not load: " + empty);

    const std::string flat = writeTemplate(dir, "flat", {filled<float>(1.0)});
    EXPECT_EQ(errorWith(flat, std::make_shared<SharedImageSet>(filled<float>(5.0, 3, 3, 2))),
              prefix + "Input and template have different dimensions.");
    // A template one pixel high counts as one-dimensional.
    const std::string line = writeTemplate(dir, "line", {filled<float>(1.0, 3, 1)});
    EXPECT_EQ(errorWith(line, frame()), prefix + "Input and template have different dimensions.");

    // Different channel counts are refused before any frame changes.
    auto twoFrames = frame();
    twoFrames->add(ImageMathTest::makeImage<float>(3, 3, 1, 2, [](int, int, int, int) { return 5.0; }));
    EXPECT_EQ(errorWith(flat, twoFrames), prefix + "Template and input have different number of channels.");
    EXPECT_EQ(stored(*twoFrames), std::vector<double>(9, 5.0));

    // The file is read once: removing it does not affect later calls.
    const std::string kept = writeTemplate(dir, "kept", {filled<float>(2.0)});
    TemplateInpaintingOperation op(kept);
    auto first = frame();
    op.processImages(first);
    ASSERT_TRUE(Filesystem::File(kept).remove());
    auto second = frame();
    op.processImages(second);
    EXPECT_EQ(stored(*second), std::vector<double>(9, 2.0));

    // Null and empty input come back untouched.
    EXPECT_EQ(op.processImages(nullptr), nullptr);
    auto none = std::make_shared<SharedImageSet>();
    EXPECT_EQ(op.processImages(none), none);
}

TEST(TemplateInpainting, WarnsOnceAboutTemplatesOfSeveralImages)
{
    Filesystem::TemporaryDirectory dir;
    const std::string path = writeTemplate(dir, "three", {filled<float>(2.0), filled<float>(7.0), filled<float>(7.0)});
    Log::CaptureSink sink;
    const int level = Log::g_globalLevel.load();
    Log::g_globalLevel = 0;
    TemplateInpaintingOperation op(path);
    for (int run = 0; run < 2; ++run)
    {
        auto set = std::make_shared<SharedImageSet>(filled<float>(5.0));
        op.processImages(set);
        EXPECT_EQ(stored(*set), std::vector<double>(9, 2.0));
    }
    Log::g_globalLevel = level;
    EXPECT_EQ(sink.count("Loaded template has more than 1 image. All beside the first one will be ignored.",
                         Log::Warning, "ML.TemplateInpainingOperation"),
              1u);
}

TEST(TemplateInpainting, BuiltByNameAndConfigured)
{
    auto op = makeUniqueOperation<TemplateInpaintingOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_FALSE(op->doesNotModifyInput());
    const Properties config = op->configuration();
    EXPECT_EQ(config.paramOr<std::string>("template_path", "x"), "");
    EXPECT_EQ(config.paramOr<Eigen::Vector3d>("template_rotation", Eigen::Vector3d::Ones()), Eigen::Vector3d::Zero());
    EXPECT_EQ(config.paramOr<Eigen::Vector3d>("template_translation", Eigen::Vector3d::Ones()),
              Eigen::Vector3d::Zero());
    EXPECT_EQ(config.paramOr<bool>("add_values_to_existing", true), false);
    EXPECT_EQ(config.paramOr<float>("template_mult_factor", 0.f), 1.0f);

    Properties props;
    props.setParam("template_path", std::string("a.mha"));
    props.setParam("template_translation", Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(makeUniqueOperation<TemplateInpaintingOperation>(props));
    props.setParam("template_rotation", Eigen::Vector3d(0, 0, 90));
    auto configured = makeUniqueOperation<TemplateInpaintingOperation>(props);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->p_templatePath.value(), "a.mha");
    EXPECT_EQ(configured->p_templateRotation.value(), Eigen::Vector3d(0, 0, 90));
    EXPECT_FALSE(configured->p_addValuesToExisting.value());
    EXPECT_EQ(configured->p_templateMultFactor.value(), 1.0f);
}
