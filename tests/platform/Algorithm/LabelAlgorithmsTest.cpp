#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/ConnectedComponentsAlgorithm.h>
#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/ImageMattingAlgorithm.h>
#include <Ravelith/Algorithm/LabelMapFillHolesAlgorithm.h>
#include <Ravelith/Algorithm/LandmarksToImageAlgorithm.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/LabelStatistics.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include "support/Pictures.h"
#include "support/SegAlgorithms.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace Ravelith;

// Rows 0 to 3 give 8 voxels of value 3, and the two that hang on by corners make 10; a
// neighbourhood of faces alone would lose those two from the expected picture. Kept voxels read 1,
// not their input value.
TEST(ConnectedComponents, KeepsTheLargestWithinTheBounds)
{
    // A 10-voxel blob (corner-connected in its lower part) and a 5-voxel blob.
    auto input = setFrom<int16_t>({
        "33.......",
        "33....4..",
        "33...444.",
        "33....4..",
        "..3......",
        "...3.....",
    });
    ConnectedComponentsAlgorithm algorithm(input.get());
    algorithm.p_threshold = 0.5f;
    algorithm.p_numComponents = 1;
    OwningDataList out = AlgorithmUtils::execute(algorithm);
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    auto kept = out.extractFirstImage();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1);
    EXPECT_EQ(kept->get(0)->descriptor().pixelType(), PixelTypes::SHORT);
    EXPECT_EQ(pictureOf<int16_t>(*kept), std::vector<std::string>({
                                             "11.......",
                                             "11.......",
                                             "11.......",
                                             "11.......",
                                             "..1......",
                                             "...1.....",
                                         }));

    // At most 6 voxels: only the small blob is eligible; the threshold 3.5 leaves only the 4s as foreground.
    algorithm.p_maxSize = 6;
    // The same object runs again after a change of parameters, and takeOutput hands over the image
    // of that run. The blob of 10 exceeds the bound of 6, so the one of 5 becomes the largest
    // eligible.
    algorithm.compute();
    EXPECT_EQ(pictureOf<int16_t>(*algorithm.takeOutput().extractFirstImage())[2], ".....111.");
    algorithm.p_maxSize = -1;
    algorithm.p_threshold = 3.5f;
    // Two components are asked for although only one lies above 3.5; the one found is still
    // delivered. It reads 1 because p_labelComponents is not set.
    algorithm.p_numComponents = 2;
    algorithm.compute();
    const auto fours = pictureOf<int16_t>(*algorithm.takeOutput().extractFirstImage());
    EXPECT_EQ(fours[0], ".........");
    EXPECT_EQ(fours[2], ".....111.");

    // A missing input shows in two ways: the list is empty, and the status tells why.
    algorithm.setInput(nullptr);
    EXPECT_TRUE(AlgorithmUtils::execute(algorithm).empty());
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
}

namespace {

/// A reference labelling by depth-first flood fill over the 26 (3-D) or 8 (2-D) neighbours: the foreground voxels
/// of the largest component (the first met in scan order among equals) read 1.
std::vector<int> largestComponentByFloodFill(const std::vector<int>& mask, const Eigen::Vector3i& n)
{
    // Label 0 means not visited, so component numbers start at 1 and best = 0 can stand for no
    // component found.
    std::vector<int> label(mask.size(), 0);
    int best = 0, bestSize = 0, next = 0;
    for (size_t start = 0; start < mask.size(); ++start)
    {
        if (!mask[start] || label[start])
            continue;
        ++next;
        int size = 0;
        std::vector<size_t> stack{start};
        // A voxel is labelled when it is pushed, not when it is popped. Otherwise several
        // neighbours could push it before its turn, and size would count it more than once.
        label[start] = next;
        while (!stack.empty())
        {
            const size_t v = stack.back();
            stack.pop_back();
            ++size;
            // Inverse of the index (z * ny + y) * nx + x. For n = (9, 8, 7), index 100 gives x =
            // 100 % 9 = 1, y = 11 % 8 = 3 and z = 100 / 72 = 1; back again, (1 * 8 + 3) * 9 + 1 =
            // 100.
            const int x = int(v % size_t(n.x())), y = int(v / size_t(n.x()) % size_t(n.y())),
                      z = int(v / size_t(n.x() * n.y()));
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        // Offset (0, 0, 0) needs no exclusion, since the voxel itself already
                        // carries a label. With n.z() = 1 the offsets dz = -1 and 1 leave the
                        // image, which reduces the 26 neighbours to 8.
                        const int xx = x + dx, yy = y + dy, zz = z + dz;
                        if (xx < 0 || yy < 0 || zz < 0 || xx >= n.x() || yy >= n.y() || zz >= n.z())
                            continue;
                        const size_t w = size_t((zz * n.y() + yy) * n.x() + xx);
                        if (mask[w] && !label[w])
                        {
                            label[w] = next;
                            stack.push_back(w);
                        }
                    }
        }
        // Strictly greater, so a later component of equal size does not displace an earlier one.
        // The comparison with the algorithm relies on both breaking ties this way.
        if (size > bestSize)
            best = next, bestSize = size;
    }
    std::vector<int> kept(mask.size(), 0);
    // For a mask without foreground, best and the labels stay 0; without the test of best, the
    // whole background would match and read 1.
    for (size_t i = 0; i < mask.size(); ++i)
        kept[i] = best && label[i] == best ? 1 : 0;
    return kept;
}

} // namespace

// Parameters go in by their property names here, not as members. The sizes include a single slice
// and a single row, so that neighbours are missing along one or two axes.
TEST(ConnectedComponents, KeysAndPrecisionThroughExecuteMatchAFloodFill)
{
    struct Case
    {
        Eigen::Vector3i n;
        unsigned seed;
    };
    for (const Case& c : {Case{{9, 8, 7}, 1}, Case{{12, 10, 6}, 2}, Case{{17, 13, 1}, 3}, Case{{15, 1, 1}, 4}})
    {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<float> draw(0.0f, 1.0f);
        auto image = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, c.n, 1));
        std::vector<int> mask(size_t(c.n.prod()));
        for (size_t i = 0; i < mask.size(); ++i)
        {
            const float v = draw(rng);
            image->setValue(i, v);
            // Foreground is strictly above the threshold, the same rule that the algorithm has to
            // apply. The mask is recorded apart because the image is moved into the set below.
            mask[i] = v > 0.7f;
        }
        SharedImageSet input{std::shared_ptr<MemImage>(std::move(image))};
        Properties p;
        p.setParam("Number of Components", 1);
        p.setParam("Threshold", 0.7);
        p.setParam("16 bit precision", 0);
        auto out = AlgorithmUtils::execute<ConnectedComponentsAlgorithm>(DataList{&input}, p);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), 1u);
        auto kept = out->extractFirstImage();
        ASSERT_TRUE(kept);
        // The type is asserted before the buffer is read, because the cast to bytes below fits
        // 8-bit pixels only.
        ASSERT_EQ(kept->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
        const auto* k = static_cast<const uint8_t*>(kept->mem(0)->data());
        EXPECT_EQ(std::vector<int>(k, k + mask.size()), largestComponentByFloodFill(mask, c.n));
    }

    // 1 gives 16 bits (with ranks beyond 255 kept), unset the input's type; other values are refused.
    std::vector<std::string> rows;
    // Dots sit on even rows and even columns: 15 rows of 20 make 300. An empty voxel separates
    // neighbours, so they do not touch even by a corner.
    for (int r = 0; r < 30; ++r)
    {
        std::string row(40, '.');
        for (int x = 0; x < 40 && r % 2 == 0; x += 2)
            row[size_t(x)] = '1';
        rows.push_back(row);
    }
    auto dots = setFrom<int16_t>(rows); // 300 single-voxel components
    ConnectedComponentsAlgorithm algorithm(dots.get());
    // With 0 as the number, all 300 components are kept, and labelling writes the rank of a
    // component instead of 1.
    algorithm.p_numComponents = 0;
    algorithm.p_labelComponents = true;
    algorithm.p_sixteenBitPrecision = 1;
    auto ranks = AlgorithmUtils::execute(algorithm).extractFirstImage();
    ASSERT_TRUE(ranks);
    EXPECT_EQ(ranks->get(0)->descriptor().pixelType(), PixelTypes::USHORT);
    // All sizes are equal, so scan order decides the rank: the last dot, in row 28 and column 38,
    // gets 300, which 8 bits could not hold.
    EXPECT_EQ(static_cast<const uint16_t*>(ranks->mem(0)->data())[28 * 40 + 38], 300);
    algorithm.p_sixteenBitPrecision = -1;
    EXPECT_EQ(AlgorithmUtils::execute(algorithm).extractFirstImage()->get(0)->descriptor().pixelType(),
              PixelTypes::SHORT);
    Properties wrong;
    wrong.setParam("16 bit precision", 2);
    EXPECT_FALSE(AlgorithmUtils::execute<ConnectedComponentsAlgorithm>(DataList{dots.get()}, wrong));
}

// Exactly one image set is accepted. An empty list, two sets, or a set joined by a point cloud are
// refused, and the out pointer then stays null.
TEST(ConnectedComponents, CreatedOnOneImageSet)
{
    auto a = setFrom<uint8_t>({"1."});
    auto b = setFrom<uint8_t>({"1."});
    PointCloud cloud;
    Algorithm* created = nullptr;
    EXPECT_FALSE(ConnectedComponentsAlgorithm::createCompatible(DataList{}, &created));
    EXPECT_FALSE(ConnectedComponentsAlgorithm::createCompatible(DataList{a.get(), b.get()}, &created));
    EXPECT_FALSE(ConnectedComponentsAlgorithm::createCompatible(DataList{a.get(), &cloud}, &created));
    EXPECT_EQ(created, nullptr);
    ASSERT_TRUE(ConnectedComponentsAlgorithm::createCompatible(DataList{a.get()}, &created));
    // The caller owns the created algorithm, so it goes into a unique_ptr at once.
    std::unique_ptr<Algorithm> algorithm(created);
    EXPECT_EQ(static_cast<ConnectedComponentsAlgorithm&>(*algorithm).input(), a.get());
}

// The ring around (2, 2) is closed and gets filled. The shape on the right is open: its inner
// voxel (6, 3) joins the background at the image border through (7, 3) and stays 0.
TEST(FillHoles, FillsEnclosedVoxelsOnly)
{
    // Held for the whole test, as in the CRF test below, which also asks the factory for a name
    // beginning with "Seg.".
    TestSupport::SegPluginGuard seg;
    auto labels = setFrom<uint8_t>({
        "........",
        ".222....",
        ".2.2.22.",
        ".222.2..",
        ".....22.",
    });
    auto algorithm = FactoryRegistry::get().instantiateAlgorithm("Seg.FillLabelmapHoles", DataList{labels.get()});
    ASSERT_TRUE(algorithm);
    Properties p;
    p.setParam("labelValue", 2);
    algorithm->configure(&p);
    algorithm->compute();
    EXPECT_EQ(algorithm->status(), Algorithm::Success);
    EXPECT_EQ(pictureOf<uint8_t>(*labels), std::vector<std::string>({
                                               "........",
                                               ".222....",
                                               ".222.22.",
                                               ".222.2..",
                                               ".....22.",
                                           }));
    // Background moves through faces only: a diamond of corner-touching voxels encloses its centre.
    auto diagonal = setFrom<uint8_t>({
        ".1.",
        "1.1",
        ".1.",
    });
    // Runs with its default settings. The four empty corners lie on the border but touch the
    // centre only diagonally, so the outer background does not reach it.
    LabelMapFillHolesAlgorithm direct(diagonal.get());
    direct.compute();
    EXPECT_EQ(pictureOf<uint8_t>(*diagonal)[1], "111");
}

TEST(LandmarksToImage, PointsLandOnTheirVoxels)
{
    ImageDescriptor grid(PixelTypes::FLOAT, 5, 5, 3, 1);
    grid.setSpacing(Eigen::Vector3d(2, 1, 1));
    PointCloud origin({Eigen::Vector3d(0, 0, 0)}, 0, 0, {});
    LandmarksToImageAlgorithm centred(grid, Eigen::Matrix4d::Identity(), {&origin});
    centred.p_mode = 0;
    centred.p_radius = 0.5;
    auto labels = AlgorithmUtils::execute(centred).extractFirstImage();
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->get(0)->descriptor().pixelType(), PixelTypes::UBYTE);
    const auto* data = static_cast<const uint8_t*>(labels->mem(0)->data());
    // Under the identity matrix the world origin is the centre of the grid, voxel (2, 2, 1), at
    // index (1 * 5 + 2) * 5 + 2 = 37. Its nearest neighbours are 1 mm away, beyond the radius of
    // 0.5, so no other voxel is marked.
    for (size_t i = 0; i < 75; ++i)
        EXPECT_EQ(data[i], i == (1 * 5 + 2) * 5 + 2 ? 1 : 0) << i;

    // A world point under the inverse of the frame's world matrix lands on its voxel.
    SharedImage frame(grid);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(10, -4, 7);
    frame.setMatrixToWorld(toWorld);
    const Eigen::Vector3d voxel(3, 1, 2);
    PointCloud empty;
    PointCloud world({frame.pixelToWorld(voxel)}, 0, 0, {});
    // Each cloud has a channel of its own: the empty one still takes channel 0, which stays zero,
    // and the point of the second lands in channel 1.
    LandmarksToImageAlgorithm placed(grid, frame.matrix(), {&empty, &world});
    placed.p_mode = 3;
    placed.p_radius = 0.6;
    placed.p_sharpBlobs = true;
    auto blobs = AlgorithmUtils::execute(placed).extractFirstImage();
    ASSERT_TRUE(blobs);
    ASSERT_EQ(blobs->get(0)->descriptor().channels(), 2);
    const auto* values = static_cast<const float*>(blobs->mem(0)->data());
    for (size_t i = 0; i < 75; ++i)
    {
        EXPECT_EQ(values[2 * i], 0.f);
        // Voxel (3, 1, 2) has index (2 * 5 + 1) * 5 + 3 = 58, and its second channel lies at 2 *
        // 58 + 1. A sharp blob reads 1 within the radius of 0.6 and 0 beyond it.
        EXPECT_EQ(values[2 * i + 1], i == (2 * 5 + 1) * 5 + 3 ? 1.f : 0.f) << i;
    }

    // A soft blob is a Gaussian whose sigma is half the radius, 0.3, and it is not cut off at the
    // radius: 1 mm away, about 0.0039 remains.
    placed.p_sharpBlobs = false;
    blobs = AlgorithmUtils::execute(placed).extractFirstImage();
    // blobs now holds a new image, so the pointer has to be fetched again; the earlier one pointed
    // into the replaced result.
    values = static_cast<const float*>(blobs->mem(0)->data());
    EXPECT_FLOAT_EQ(values[2 * ((2 * 5 + 1) * 5 + 3) + 1], 1.f);
    // One voxel along y is 1 mm away: exp(-1 / (2 · 0.3²)).
    EXPECT_NEAR(values[2 * ((2 * 5 + 2) * 5 + 3) + 1], std::exp(-1 / (2 * 0.09)), 1e-6);

    // Without a single cloud, mode 3 still gives an image, with one channel, while mode 1 gives no
    // output.
    LandmarksToImageAlgorithm none(grid, Eigen::Matrix4d::Identity(), {});
    none.p_mode = 3;
    auto zero = AlgorithmUtils::execute(none).extractFirstImage();
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->get(0)->descriptor().channels(), 1);
    none.p_mode = 1;
    EXPECT_TRUE(AlgorithmUtils::execute(none).empty());
}

// Boxes are spanned by voxel indices with both ends included. Label 2 lies at (0, 0) and (4, 2),
// so one box covers both voxels although they do not touch, and it encloses that of label 5. Label
// 0 gets no entry.
TEST(LabelStatistics, BoundsOfNonZeroLabels)
{
    auto labels = setFrom<uint8_t>({
        "2....",
        "..5..",
        "...52",
    });
    const auto bounds = LabelStatistics::computeBounds(labels.get());
    ASSERT_EQ(bounds.size(), 2u);
    EXPECT_EQ(bounds.begin()->first, 2);
    EXPECT_EQ(bounds.at(2), Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(4, 2, 0)));
    EXPECT_EQ(bounds.at(5), Geometry::AlignedBox(Eigen::Vector3d(2, 1, 0), Eigen::Vector3d(3, 2, 0)));
    EXPECT_TRUE(LabelStatistics::computeBounds(nullptr).empty());
}

TEST(ImageMatting, GuidedFilterFollowsTheReference)
{
    auto reference = setFrom<float>({"....9999", "....9999", "....9999"});
    // A matte whose edge lies on the guide's edge is kept; a voxel that strays across it is pulled back.
    auto labels = setFrom<float>({"...11111", "....1111", "....1111"});
    auto aligned = setFrom<float>({"....1111", "....1111", "....1111"});
    ImageMattingAlgorithm algorithm(reference.get(), aligned.get());
    algorithm.setParameters(0, 3, 0.0001f, 2);
    algorithm.setClampOutput(true);
    algorithm.setUseGPU(true);
    EXPECT_EQ(algorithm.kernelSize(), 3);
    EXPECT_EQ(algorithm.iterations(), 2);
    EXPECT_FLOAT_EQ(algorithm.epsilon(), 0.0001f);
    EXPECT_TRUE(algorithm.useGPU());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    const auto* values = static_cast<const float*>(aligned->mem(0)->data());
    // The picture is 8 wide, so i % 8 is the column; the edge lies between columns 3 and 4. The
    // matte is filtered in place, hence the values come from aligned.
    for (int i = 0; i < 24; ++i)
        EXPECT_NEAR(values[i], i % 8 < 4 ? 0.f : 1.f, 1e-3) << i;

    // Only the inputs are exchanged; the parameters and the clamping set above stay in force for
    // this run.
    algorithm.setInputs(reference.get(), labels.get());
    algorithm.compute();
    values = static_cast<const float*>(labels->mem(0)->data());
    // Index 3 is the stray voxel in row 0, column 3: 1 in the matte, but on the dark side of the
    // guide's edge.
    EXPECT_LT(values[3], 0.9f);
    for (int i = 0; i < 24; ++i)
    {
        // A guided filter fits local linear models, which can overshoot near an edge; the clamping
        // set above keeps the result within 0 and 1.
        EXPECT_GE(values[i], 0.f);
        EXPECT_LE(values[i], 1.f);
    }

    auto other = setFrom<float>({"1."});
    algorithm.setInputs(reference.get(), other.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Unsupported);
}

// The double is controlled and read through static calls, so its state outlives a test. It is
// reset on entry, in case an earlier user stopped halfway, and again at the end.
TEST(ConvolutionalCRFDouble, RecordsAndClonesTheLabels)
{
    TestSupport::SegPluginGuard seg;
    TestSupport::RecordingConvolutionalCRF::reset();
    auto labels = setFrom<uint8_t>({"1.1"});
    auto reference = setFrom<float>({"123"});
    auto crf = FactoryRegistry::get().instantiateAlgorithm("Seg.ConvolutionalCRF",
                                                           DataList{labels.get(), reference.get()});
    ASSERT_TRUE(crf);
    Properties p;
    p.setParam("radius", 5);
    crf->configure(&p);
    auto out = AlgorithmUtils::execute(*crf).extractFirstImage();
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), labels.get());
    EXPECT_EQ(pictureOf<uint8_t>(*out), std::vector<std::string>{"1.1"});
    const auto& record = TestSupport::RecordingConvolutionalCRF::record();
    // The recorded inputs are the very pointers that were passed, labels first and reference
    // second.
    EXPECT_EQ(record.data, (std::vector<Data*>{labels.get(), reference.get()}));
    EXPECT_EQ(record.properties.paramOr("radius", 0), 5);
    // Assigning through nextStatus decides how the next compute ends. A failed run must not leave
    // an output to be taken.
    TestSupport::RecordingConvolutionalCRF::nextStatus() = Algorithm::Error;
    crf->compute();
    EXPECT_EQ(crf->status(), Algorithm::Error);
    EXPECT_TRUE(crf->takeOutput().empty());
    TestSupport::RecordingConvolutionalCRF::reset();
}
