// The refinement's boundary test: which voxels between labels are marked, over every pixel type and shape.
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>
#include "ml/operations/foreground_guided_upsampling/UpsamplingTesting.h"

using namespace UpsamplingTesting;

namespace {

using Rows = std::vector<std::vector<double>>;

/// A one-slice image of the rows (rows[y][x]).
template <typename T = uint8_t>
std::shared_ptr<SharedImage> rowsImage(const Rows& rows, double shift = 0, double scale = 1)
{
    auto image = makeImage<T>(int(rows[0].size()), int(rows.size()), 1, 1,
                              [&](int x, int y, int, int) { return rows[size_t(y)][size_t(x)]; });
    image->setShiftScale(shift, scale);
    return image;
}

/// The stored values of a one-slice image as rows.
Rows rowsOf(SharedImage& image)
{
    const MemImage* mem = image.mem();
    const int w = image.descriptor().width();
    Rows rows;
    for (size_t k = 0; k < mem->numElements(); k += size_t(w))
    {
        rows.emplace_back();
        for (int x = 0; x < w; ++x)
            rows.back().push_back(mem->valueAsDouble(k + size_t(x)));
    }
    return rows;
}

/// The mask of the four-neighbour test over the label image (the mask of type T, like the labels).
template <typename T = uint8_t>
Rows fourMask(SharedImage& labels, double maskScale = 1)
{
    ImageDescriptor d = labels.descriptor();
    auto mask = makeImage<T>(
        d.width(), d.height(), d.slices(), 1, [](int, int, int, int) { return 7.0; }, d.pixelType());
    mask->setShiftScale(0, maskScale);
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf dst(*mask);
    dst = ForegroundGuidedLabelUpsamplingTrees::fourNeighbourTree(labels);
    return rowsOf(*mask);
}

/// Labels of type T that hold background, negative values (signed types), equal and different neighbours,
/// and fractions (floating types).
template <typename T>
double labelPattern(int x, int y, int z, int)
{
    const int k = (x + 2 * y + 3 * z) % 4;
    if constexpr (std::is_floating_point_v<T>)
        return k * 0.75;
    else if constexpr (std::is_signed_v<T>)
        return k - 1;
    else
        return k / 2 * 2 + (z % 2);
}

} // namespace

TEST(BoundaryTest, MarksLabelsBesideOtherLabels)
{
    struct Case
    {
        Rows labels, mask;
    };
    const std::vector<Case> cases = {
        {{{1, 2, 0}, {0, 0, 0}}, {{1, 1, 0}, {0, 0, 0}}},
        {{{1, 1, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}}, // label beside background
        {{{0, 3, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
        {{{1, 1}, {1, 2}}, {{0, 1}, {1, 1}}}, // (0, 0) touches 2 only diagonally
        {{{1, 0}, {0, 2}}, {{0, 0}, {0, 0}}},
        {{{2, 2, 2}, {2, 2, 2}}, {{0, 0, 0}, {0, 0, 0}}}, // one label up to the edges
    };
    for (const Case& c : cases)
        EXPECT_EQ(fourMask(*rowsImage(c.labels)), c.mask);

    // Floating labels differing by a fraction are marked; negative labels are background.
    EXPECT_EQ(fourMask<float>(*rowsImage<float>({{1.0, 1.25}, {0, 0}})), (Rows{{1, 1}, {0, 0}}));
    EXPECT_EQ(fourMask<int8_t>(*rowsImage<int8_t>({{-1, 2}, {0, 0}})), (Rows{{0, 0}, {0, 0}}));
    // Labels read through the image's mapping: stored 2 and 4 at scale 2 are 1 and 2; 2 and 2 are one label.
    EXPECT_EQ(fourMask(*rowsImage({{2, 4}, {0, 0}}, 0, 2)), (Rows{{1, 1}, {0, 0}}));
    EXPECT_EQ(fourMask(*rowsImage({{2, 2}, {0, 0}}, 0, 2)), (Rows{{0, 0}, {0, 0}}));
    // Outside the image reads 0 without the mapping: label 2 (stored 1, shift −1) has no neighbour there,
    // while stored 0 inside is label 1 and counts.
    EXPECT_EQ(fourMask(*rowsImage({{1, 1}, {1, 1}}, -1)), (Rows{{0, 0}, {0, 0}}));
    EXPECT_EQ(fourMask(*rowsImage({{1, 0}, {1, 1}}, -1)), (Rows{{1, 1}, {0, 1}}));
    // The mask's own mapping: a marked voxel stores 1 · 255.
    EXPECT_EQ(fourMask(*rowsImage({{1, 2, 0}, {0, 0, 0}}), 255), (Rows{{255, 255, 0}, {0, 0, 0}}));
}

TEST(BoundaryTest, SlicesCountOnlyInTheSixNeighbourForm)
{
    // 2 x 2 x 2: voxel (0, 0, 0) of label 1 touches label 2 only in the next slice.
    auto volume = makeImage<uint8_t>(2, 2, 2, 1, [](int x, int y, int z, int) {
        return z == 1 && x == 0 && y == 0 ? 2.0 : (z == 0 && x == 0 && y == 0 ? 1.0 : 0.0);
    });
    auto mask = makeImage<uint8_t>(2, 2, 2, 1, [](int, int, int, int) { return 9.0; });
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf dst(*mask);
    dst = ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(*volume);
    EXPECT_EQ(stored(SharedImageSet(mask)), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0}));
    dst = ForegroundGuidedLabelUpsamplingTrees::fourNeighbourTree(*volume);
    EXPECT_EQ(stored(SharedImageSet(mask)), std::vector<double>(8, 0));
}

TEST(BoundaryTest, LinesAndSlabsKeepTheirAxes)
{
    // A column marks what its transpose, a row, marks.
    auto column = makeImage<uint8_t>(1, 4, 1, 1, [](int, int y, int, int) {
        return std::vector{1, 2, 0, 3}[size_t(y)];
    });
    auto row = rowsImage({{1, 2, 0, 3}});
    EXPECT_EQ(fourMask(*row), (Rows{{1, 1, 0, 0}}));
    EXPECT_EQ(fourMask(*column), (Rows{{1}, {1}, {0}, {0}}));

    // One row over three slices: x neighbours along the row, z neighbours across slices.
    auto slab = makeImage<uint8_t>(3, 1, 3, 1, [](int x, int, int z, int) {
        const int v[3][3] = {{1, 1, 0}, {0, 0, 0}, {0, 2, 2}};
        return double(v[z][x]);
    });
    auto mask = makeImage<uint8_t>(3, 1, 3, 1, [](int, int, int, int) { return 9.0; });
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf dst(*mask);
    dst = ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(*slab);
    EXPECT_EQ(stored(SharedImageSet(mask)), std::vector<double>(9, 0));
    auto touching = makeImage<uint8_t>(3, 1, 2, 1, [](int x, int, int z, int) {
        const int v[2][3] = {{1, 1, 0}, {0, 2, 2}};
        return double(v[z][x]);
    });
    auto mask2 = makeImage<uint8_t>(3, 1, 2, 1, [](int, int, int, int) { return 9.0; });
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf dst2(*mask2);
    dst2 = ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(*touching);
    EXPECT_EQ(stored(SharedImageSet(mask2)), (std::vector<double>{0, 1, 0, 0, 1, 0}));
}

template <typename T>
class BoundaryTrees : public ::testing::Test
{
};
TYPED_TEST_SUITE(BoundaryTrees, ElementTypes);

TYPED_TEST(BoundaryTrees, BothFormsAgainstADoubleReference)
{
    using T = TypeParam;
    forSlicesAndTypes<T>([&](int slices, PixelType type) {
        auto labels = makeImage<T>(W, H, slices, 1, labelPattern<T>, type);
        auto mask = makeImage<T>(
            W, H, slices, 1, [](int, int, int, int) { return 5.0; }, type);
        auto value = [&](int x, int y, int z) {
            if (x < 0 || y < 0 || z < 0 || x >= W || y >= H || z >= slices)
                return 0.0;
            return double(at<T>(*labels, x, y, z, 0));
        };
        auto reference = [&](int x, int y, int z, bool withZ) {
            const double v = value(x, y, z);
            const int offsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
            double sum = 0;
            for (int n = 0; n < (withZ ? 6 : 4); ++n)
            {
                const double w = value(x + offsets[n][0], y + offsets[n][1], z + offsets[n][2]);
                if (v > 0 && w > 0)
                    sum += std::min(std::max(std::abs(v - w), 0.0), 1.0);
            }
            return T(sum > 0 ? 1 : 0);
        };
        ForegroundGuidedLabelUpsamplingTrees::ImageLeaf dst(*mask);
        dst = ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(*labels);
        expectElements<T>(*mask, 1, [&](int x, int y, int z, int) { return reference(x, y, z, true); });
        dst = ForegroundGuidedLabelUpsamplingTrees::fourNeighbourTree(*labels);
        expectElements<T>(*mask, 1, [&](int x, int y, int z, int) { return reference(x, y, z, false); });
    });
}
