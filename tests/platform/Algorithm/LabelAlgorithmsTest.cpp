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
#include <string>
#include <vector>

using namespace Ravelith;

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
    algorithm.compute();
    EXPECT_EQ(pictureOf<int16_t>(*algorithm.takeOutput().extractFirstImage())[2], ".....111.");
    algorithm.p_maxSize = -1;
    algorithm.p_threshold = 3.5f;
    algorithm.p_numComponents = 2;
    algorithm.compute();
    const auto fours = pictureOf<int16_t>(*algorithm.takeOutput().extractFirstImage());
    EXPECT_EQ(fours[0], ".........");
    EXPECT_EQ(fours[2], ".....111.");

    algorithm.setInput(nullptr);
    EXPECT_TRUE(AlgorithmUtils::execute(algorithm).empty());
    EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
}

TEST(FillHoles, FillsEnclosedVoxelsOnly)
{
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
        EXPECT_EQ(values[2 * i + 1], i == (2 * 5 + 1) * 5 + 3 ? 1.f : 0.f) << i;
    }

    placed.p_sharpBlobs = false;
    blobs = AlgorithmUtils::execute(placed).extractFirstImage();
    values = static_cast<const float*>(blobs->mem(0)->data());
    EXPECT_FLOAT_EQ(values[2 * ((2 * 5 + 1) * 5 + 3) + 1], 1.f);
    // One voxel along y is 1 mm away: exp(-1 / (2 · 0.3²)).
    EXPECT_NEAR(values[2 * ((2 * 5 + 2) * 5 + 3) + 1], std::exp(-1 / (2 * 0.09)), 1e-6);

    LandmarksToImageAlgorithm none(grid, Eigen::Matrix4d::Identity(), {});
    none.p_mode = 3;
    auto zero = AlgorithmUtils::execute(none).extractFirstImage();
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->get(0)->descriptor().channels(), 1);
    none.p_mode = 1;
    EXPECT_TRUE(AlgorithmUtils::execute(none).empty());
}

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
    for (int i = 0; i < 24; ++i)
        EXPECT_NEAR(values[i], i % 8 < 4 ? 0.f : 1.f, 1e-3) << i;

    algorithm.setInputs(reference.get(), labels.get());
    algorithm.compute();
    values = static_cast<const float*>(labels->mem(0)->data());
    EXPECT_LT(values[3], 0.9f);
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_GE(values[i], 0.f);
        EXPECT_LE(values[i], 1.f);
    }

    auto other = setFrom<float>({"1."});
    algorithm.setInputs(reference.get(), other.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Unsupported);
}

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
    EXPECT_EQ(record.data, (std::vector<Data*>{labels.get(), reference.get()}));
    EXPECT_EQ(record.properties.paramOr("radius", 0), 5);
    TestSupport::RecordingConvolutionalCRF::nextStatus() = Algorithm::Error;
    crf->compute();
    EXPECT_EQ(crf->status(), Algorithm::Error);
    EXPECT_TRUE(crf->takeOutput().empty());
    TestSupport::RecordingConvolutionalCRF::reset();
}
