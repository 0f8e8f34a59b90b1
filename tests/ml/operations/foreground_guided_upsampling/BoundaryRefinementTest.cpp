// The boundary refinement: its refusals in order, the iterations and their logs, add-only labels, and the
// refinement as the last step of the operation.
#include <RavelithML/data/ImageElement.h>

#include "ml/operations/foreground_guided_upsampling/UpsamplingTesting.h"

using namespace UpsamplingTesting;

namespace {

// Log entries are counted under this category, so a message with the same text from another
// operation does not satisfy logged().
const std::string kCategory = "ML.ForegroundGuidedLabelUpsamplingOperation";

using Grid = std::vector<std::vector<int>>;

/// A 2-D label image of the rows (grid[y][x]).
std::shared_ptr<SharedImage> labelImage(const Grid& grid)
{
    // The width comes from the first row, so the grid needs at least one row and rows of equal
    // length.
    return makeImage<uint8_t>(int(grid[0].size()), int(grid.size()), 1, 1,
                              [&](int x, int y, int, int) { return double(grid[size_t(y)][size_t(x)]); });
}

std::shared_ptr<SharedImage> floatLike(const SharedImage& image)
{
    // Spacing and matrix are copied so that the guidance passes the geometry checks against its
    // label image. The constant 0.9 has no edges, which leaves the labels alone to decide the
    // outcome.
    const ImageDescriptor& d = image.descriptor();
    auto g = makeImage<float>(d.width(), d.height(), d.slices(), 1, [](int, int, int, int) { return 0.9; });
    g->setSpacing(d.spacing());
    g->setMatrix(image.matrix());
    return g;
}

std::shared_ptr<SharedImageSet> setOfImages(const std::vector<std::shared_ptr<SharedImage>>& images)
{
    auto set = std::make_shared<SharedImageSet>();
    set->add(images);
    return set;
}

/// A square of `size` voxels of label `outer` with label `inner` at its centre.
Grid island(int size, int outer, int inner)
{
    // The centre index is size / 2 in integers: size 9 puts the inner label at (4, 4), with four
    // voxels on each side. An even size would put it off centre.
    Grid grid(size_t(size), std::vector<int>(size_t(size), outer));
    grid[size_t(size / 2)][size_t(size / 2)] = inner;
    return grid;
}

Grid gridOf(const SharedImageSet& set, int i = 0)
{
    // Stored values arrive as one flat list and are cut every w entries. For a volume the rows of
    // successive slices would simply follow each other, and fractions are truncated by the int
    // conversion.
    const std::vector<double> values = stored(set, i);
    const int w = set.get(i)->descriptor().width();
    Grid grid;
    for (size_t k = 0; k < values.size(); k += size_t(w))
    {
        grid.emplace_back();
        for (int x = 0; x < w; ++x)
            grid.back().push_back(int(values[k + size_t(x)]));
    }
    return grid;
}

/// Runs the refinement of the labels with the operation's defaults and captures its log at every level.
struct Refinement
{
    Op op;
    Log::CaptureSink log;
    // The initialiser runs before the constructor body, so it saves the old global level before
    // that is set to 0. Objects that overlap must end in reverse order of creation, as locals do,
    // or the wrong level is restored.
    int level = Log::g_globalLevel.load();

    Refinement() { Log::g_globalLevel = 0; }
    ~Refinement() { Log::g_globalLevel = level; }

    std::unique_ptr<SharedImageSet> run(const SharedImageSet& labels, std::uint64_t iterations = 3,
                                        std::vector<double> factors = {}, const std::vector<int>& addOnly = {},
                                        double smoothing = 1.0)
    {
        // The clone brings no images, and the loop adds one guidance image per label image, so the
        // two counts match.
        auto guidance = labels.clone(SharedImageSet::NoImages);
        for (int i = 0; i < labels.size(); ++i)
            guidance->add(floatLike(*labels.get(i)));
        // An empty list stands for a factor of 1.0 per image. A mismatch in the number of factors
        // can still be passed here, but an empty list cannot reach the operation.
        if (factors.empty())
            factors.assign(size_t(labels.size()), 1.0);
        return op.boundaryRefinement(guidance.get(), &labels, iterations, factors, smoothing, addOnly);
    }
    std::unique_ptr<SharedImageSet> run(const Grid& grid, std::uint64_t iterations = 3, double factor = 1.0,
                                        const std::vector<int>& addOnly = {})
    {
        // The temporary set lives until the inner run returns. A single factor is enough because a
        // grid gives one image.
        return run(SharedImageSet(labelImage(grid)), iterations, {factor}, addOnly);
    }
    /// Logged once (with `times` 1), or at least once (0).
    bool logged(const std::string& text, int level, size_t times = 1) const
    {
        // The parameter hides the member of the same name: it is the severity looked for, not the
        // saved global level. A non-zero count must match exactly, so a message logged twice fails
        // a check for one.
        const size_t n = log.count(text, level, kCategory);
        return times ? n == times : n > 0;
    }
};

} // namespace

TEST(BoundaryRefinement, RefusalsInOrder)
{
    // Two halves that meet between columns 1 and 2. The map has a real boundary, so a null result
    // cannot be mistaken for having nothing to refine.
    const Grid two = {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}};
    auto labels = [&] { return labelImage(two); };
    auto expectRefused = [](Refinement& r, const SharedImageSet* guidance, const SharedImageSet* l,
                            const std::string& message, std::vector<double> factors = {1.0},
                            std::vector<int> addOnly = {}) {
        // Cleared for each case, since logged() expects exactly one match and earlier refusals
        // share the same sink.
        r.log.clear();
        EXPECT_EQ(r.op.boundaryRefinement(guidance, l, 3, factors, 1.0, addOnly), nullptr) << message;
        EXPECT_TRUE(r.logged(message, Log::Error)) << message;
    };
    Refinement r;
    const auto one = setOfImages({labels()});
    const auto guidance = setOfImages({floatLike(*labels())});
    expectRefused(r, guidance.get(), setOfImages({labels(), labels()}).get(), "Input images must have the same size.");

    // Frame by frame: a two-channel second frame after a first frame that passes.
    auto twoChannels = makeImage<uint8_t>(4, 4, 1, 2, [](int, int, int, int) { return 1.0; });
    // Two factors are passed for the two frames, so the factor count cannot be the reason for the
    // refusal.
    expectRefused(r, setOfImages({floatLike(*labels()), floatLike(*labels())}).get(),
                  setOfImages({labels(), twoChannels}).get(), "Input images must be single-channel images.",
                  {1.0, 1.0});
    auto wider = makeImage<uint8_t>(5, 4, 1, 1, [](int, int, int, int) { return 1.0; });
    expectRefused(r, guidance.get(), setOfImages({wider}).get(), "Input images are not compatible.");

    // Matrices matter in 3-D only, up to rounding.
    auto volume = makeImage<uint8_t>(4, 4, 4, 1, [](int x, int, int, int) { return x < 2 ? 1.0 : 2.0; });
    auto volumeGuidance = floatLike(*volume);
    Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
    moved(0, 3) = 1.0;
    volumeGuidance->setMatrix(moved);
    expectRefused(r, setOfImages({volumeGuidance}).get(), setOfImages({volume}).get(),
                  "Input images must share the same matrix.");
    // The diagonal is off by 1e-13, which must still count as the same matrix. The last element is
    // put back to 1 so that the matrix stays affine.
    Eigen::Matrix4d rounded = Eigen::Matrix4d::Identity() * (1.0 + 1e-13);
    rounded(3, 3) = 1.0;
    volumeGuidance->setMatrix(rounded);
    // Zero iterations limit the call to the checks: a non-null result means they passed, with no
    // smoothing involved.
    EXPECT_NE(r.op.boundaryRefinement(setOfImages({volumeGuidance}).get(), setOfImages({volume}).get(), 0, {1.0}, 1.0,
                                      {}),
              nullptr);
    // The same shift of 1 in x that was refused for the volume is accepted here, as the images
    // have a single slice.
    auto flatGuidance = floatLike(*labels());
    flatGuidance->setMatrix(moved);
    EXPECT_NE(r.op.boundaryRefinement(setOfImages({flatGuidance}).get(), one.get(), 0, {1.0}, 1.0, {}), nullptr);

    // The operation's own smoothing value counts, not the argument.
    Refinement unsmoothed;
    // The helper still passes 1.0 as the smoothing argument, so the refusal can come only from
    // this parameter.
    unsmoothed.op.p_smoothing.setValue(0.0);
    expectRefused(unsmoothed, guidance.get(), one.get(), "Smoothing factor must be greater than 0.");

    const auto threeGuidance = setOfImages({floatLike(*labels()), floatLike(*labels()), floatLike(*labels())});
    const auto threeLabels = setOfImages({labels(), labels(), labels()});
    // Three images with two factors: the message reports both counts.
    expectRefused(r, threeGuidance.get(), threeLabels.get(),
                  "Upsampling factors must match the number of images, got 2 factors for 3 images.", {1.0, 1.0});
    // Refused even when the value does not occur in the map.
    expectRefused(r, guidance.get(), one.get(), "Add-only labels must be greater than 0. Smallest label value: 0.",
                  {1.0}, {3, 0, 7});
    // The message names the smallest entry of the list, not the first: {3, 0, 7} gives 0 above,
    // and {-2} gives -2 here.
    expectRefused(r, guidance.get(), one.get(), "Add-only labels must be greater than 0. Smallest label value: -2.",
                  {1.0}, {-2});

    // A row of two labels is neither 2-D nor 3-D.
    auto row = makeImage<uint8_t>(4, 1, 1, 1, [](int x, int, int, int) { return x < 2 ? 1.0 : 2.0; });
    expectRefused(r, setOfImages({floatLike(*row)}).get(), setOfImages({row}).get(),
                  "Only 2D and 3D images are supported.");
}

TEST(BoundaryRefinement, NothingToRefineGivesACopy)
{
    // The first map is all background and the second has label 1 beside background. Neither has
    // two different labels in contact, so both come back unchanged.
    for (const Grid& grid : {Grid{{0, 0, 0}, {0, 0, 0}}, Grid{{1, 1, 0}, {0, 0, 0}}})
    {
        Refinement r;
        auto result = r.run(grid);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(gridOf(*result), grid);
        EXPECT_TRUE(r.logged("No label boundaries present, nothing to refine.", Log::Info));
    }
    // No iteration: a copy, without iteration logs.
    Refinement r;
    const SharedImageSet labels(labelImage(island(9, 1, 2)));
    auto result = r.run(labels, 0);
    ASSERT_NE(result, nullptr);
    // The pointers must differ although the contents agree, so a caller can change the result
    // without touching its input.
    EXPECT_NE(result->get(0), labels.get(0));
    EXPECT_EQ(gridOf(*result), island(9, 1, 2));
    // The text is given without an iteration number, so it would match the log of any iteration.
    EXPECT_FALSE(r.log.contains("Boundary refinement iteration"));
}

TEST(BoundaryRefinement, IterationsAndTheirLogs)
{
    {
        // A straight boundary: every cleared voxel gets its own label back.
        Grid straight(8, std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2});
        Refinement r;
        auto result = r.run(straight);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(gridOf(*result), straight);
        EXPECT_TRUE(r.logged("Boundary refinement iteration: 0", Log::Debug));
        // A factor of 1.0 gives kernel size 1 here, and 2.0 gives 2 in the next block. The count 0
        // asks for at least one such entry, as the number of smoothing runs is not fixed by this
        // test.
        EXPECT_TRUE(r.logged("Smoothing image with kernel size: 1\n1\n1", Log::Debug, 0));
        EXPECT_TRUE(r.logged("Stopping refinement as no change detected in iteration 0", Log::Debug));
        EXPECT_FALSE(r.log.contains("Boundary refinement iteration: 1"));
    }
    {
        // An island is absorbed in iteration 0; iteration 1 changes nothing.
        Refinement r;
        // The island is a single voxel. Once it is cleared, no other voxel of label 2 is left to
        // win it back, so label 1 takes it.
        auto result = r.run(island(9, 1, 2), 3, 2.0);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(gridOf(*result), island(9, 1, 1));
        EXPECT_TRUE(r.logged("Smoothing image with kernel size: 2\n2\n2", Log::Debug, 0));
        EXPECT_TRUE(r.logged("Stopping refinement as no change detected in iteration 1", Log::Debug));
        EXPECT_FALSE(r.log.contains("Boundary refinement iteration: 2"));
    }
    {
        // One iteration only: no stop message.
        Refinement r;
        // The stop message belongs to an iteration that finds no change. The single iteration
        // allowed here changes the centre, so the limit ends the loop first.
        auto result = r.run(island(9, 1, 2), 1, 2.0);
        EXPECT_EQ(gridOf(*result), island(9, 1, 1));
        EXPECT_FALSE(r.log.contains("Stopping refinement"));
    }
    {
        // Background is never changed, nor a label that touches only background.
        Grid grid = island(9, 1, 2);
        grid[0] = std::vector<int>(9, 0);
        grid[8] = {3, 0, 0, 0, 0, 0, 0, 0, 0};
        Refinement r;
        // Expected and input differ at the centre voxel alone: 2 becomes 1 at (4, 4), while rows 0
        // and 8 stay as given.
        Grid expected = island(9, 1, 1);
        expected[0] = std::vector<int>(9, 0);
        expected[8] = {3, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(gridOf(*r.run(grid, 3, 2.0)), expected);
    }
}

TEST(BoundaryRefinement, AddOnlyLabelsKeepTheirVoxels)
{
    // An add-only island keeps its voxel where a plain one is absorbed.
    EXPECT_EQ(gridOf(*Refinement().run(island(9, 1, 2), 3, 2.0, {2})), island(9, 1, 2));
    // An add-only label gains the cleared voxel of another label.
    EXPECT_EQ(gridOf(*Refinement().run(island(9, 2, 1), 3, 2.0, {2})), island(9, 2, 2));
    // An add-only label absent from the map has no effect.
    EXPECT_EQ(gridOf(*Refinement().run(island(9, 1, 2), 3, 2.0, {5})), island(9, 1, 1));
    // The argument sets are not changed.
    const SharedImageSet labels(labelImage(island(9, 1, 2)));
    // These settings absorb the island, so a refinement that wrote into its argument would show up
    // as a lost label 2 in the check below.
    Refinement().run(labels, 3, {2.0});
    EXPECT_EQ(gridOf(labels), island(9, 1, 2));
}

TEST(BoundaryRefinement, SmoothingErrorsEndTheRefinement)
{
    auto anisotropic = labelImage(island(9, 1, 2));
    // Spacing 1 in x and 2 in y. The guidance takes over the same spacing, so the geometry checks
    // pass and the error comes from the smoothing step.
    anisotropic->setSpacing(Eigen::Vector3d(1, 2, 1));
    EXPECT_EQ(errorOf([&] { Refinement().run(SharedImageSet(anisotropic)); }),
              "[ML.SmoothOperation] Anisotropic smoothing is not supported on CPU.");
    // Smoothing errors reach the caller as exceptions, unlike the refusals, which log and return
    // null. On this 9 x 9 map factors 1.0 and 2.0 work, while 4.0 asks for too large a kernel.
    EXPECT_EQ(errorOf([&] { Refinement().run(island(9, 1, 2), 3, 4.0); }),
              "[ML.SmoothOperation] Kernel size is too large, please decrease it.");
}

TEST(BoundaryRefinement, TheOperationRefinesByDefault)
{
    // Class 2 wins at the centre voxel only; the default operation refines (with a kernel of three voxels the
    // island keeps its label).
    const int n = 9;
    DataItem item;
    item.set("highResSigmoid",
             std::make_shared<SharedImageSet>(makeImage<float>(n, n, 1, 1, [](int, int, int, int) { return 0.9; })));
    item.set("lowResSoftmax",
             std::make_shared<SharedImageSet>(makeImage<float>(n, n, 1, 3, [&](int x, int y, int, int c) {
                 // Class 1 wins with 0.6 everywhere except at the centre, where class 2 does. The
                 // resulting label map is the same island as in the tests above.
                 const bool centre = x == n / 2 && y == n / 2;
                 const double p[2][3] = {{0.1, 0.6, 0.3}, {0.1, 0.3, 0.6}};
                 return p[centre ? 1 : 0][c];
             })));
    {
        Refinement r;
        r.op.process(item);
        // Both inputs are 9 x 9, so the factor is 1. That is why the island survives here, while
        // the direct runs with factor 2.0 absorb it.
        EXPECT_TRUE(r.logged("Refinement for upsampling factors: 1", Log::Debug));
        EXPECT_TRUE(r.logged("Boundary refinement iteration: 0", Log::Debug));
        EXPECT_TRUE(r.logged("Stopping refinement as no change detected in iteration 0", Log::Debug));
    }
    // The refined labels are read back under the key that held the sigmoid input.
    const auto* element = dynamic_cast<const ImageElement*>(item.get("highResSigmoid"));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(gridOf(*element->sis()), island(n, 1, 2));

    // A refusal of the refinement fails the operation.
    DataItem refused;
    // Class 1 wins at each voxel, so there is no boundary to refine. The invalid add-only label
    // must still be refused, not passed over with a plain copy.
    refused.set("lowResSoftmax",
                std::make_shared<SharedImageSet>(makeImage<float>(n, n, 1, 3, [](int, int, int, int c) {
                    return c == 1 ? 0.6 : 0.2;
                })));
    refused.set("highResSigmoid",
                std::make_shared<SharedImageSet>(makeImage<float>(n, n, 1, 1, [](int, int, int, int) { return 0.9; })));
    // The last argument is the add-only list. Its 0 makes the refinement return null, which
    // process turns into an exception.
    Op addOnlyZero({"highResSigmoid", "lowResSoftmax"}, std::nullopt, true, true, 1.f, 3, 1.0, std::vector<int>{0});
    EXPECT_EQ(errorOf([&] { addOnlyZero.process(refused); }),
              "[ML.ForegroundGuidedLabelUpsamplingOperation] Boundary refinement failed.");
}

TEST(BoundaryRefinement, SmoothingOnTheGpuGivesTheSameLabels)
{
    // The reference comes from a run without a GL context or any GPU copy of the guidance.
    const Grid expected = gridOf(*Refinement().run(island(9, 1, 2), 3, 2.0));
    Refinement r;
    // Created before the upload and declared before the images, so it is destroyed after them.
    GlContext gl;
    auto labels = labelImage(island(9, 1, 2));
    auto guidance = floatLike(*labels);
    guidance->syncGl();
    const SharedImageSet guidanceSet(guidance), labelSet(labels);
    // Called directly, because run() would build its own guidance and bypass the one synchronised
    // to the GPU.
    auto result = r.op.boundaryRefinement(&guidanceSet, &labelSet, 3, {2.0}, 1.0, {});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(gridOf(*result), expected);
}
