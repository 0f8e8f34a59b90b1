#pragma once

// Heat maps and vote images for the keypoint and landmark tests, and the log capture they check messages with.
#include <RavelithML/algorithms/KeypointExtractionAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace KeypointTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

/// Captures every message, whatever the global level.
struct Capture
{
    Capture() { Log::g_globalLevel = 0; }
    ~Capture() { Log::g_globalLevel = level; }
    int level = Log::g_globalLevel.load();
    Log::CaptureSink sink;
};

/// A zero image of element type T, spacing (2, 1, 3) and a shifted placement, so that world positions differ
/// from voxels.
template <typename T>
std::shared_ptr<SharedImage> heatMap(int w, int h, int d, int channels,
                                     PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(type, w, h, d, channels));
    TypedImage<T>::cast(img->mem())->fill(T(0));
    img->setSpacing(Eigen::Vector3d(2, 1, 3));
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(10, -4, 7);
    img->setMatrixToWorld(toWorld);
    return img;
}

/// A zero float image of spacing 1 whose world position of a voxel is the voxel itself.
inline std::shared_ptr<SharedImage> voxelWorldImage(int w, int h, int d, int channels = 1)
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, w, h, d, channels));
    TypedImage<float>::cast(img->mem())->fill(0.f);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(w, h, d) * 0.5 - Eigen::Vector3d::Constant(0.5);
    img->setMatrixToWorld(toWorld);
    return img;
}

template <typename T>
void set(SharedImage& img, int x, int y, int z, int c, T value)
{
    TypedImage<T>::cast(img.mem())->setValue(x, y, z, c, value);
}

inline void expectPoints(const KeypointExtractionAlgorithm::Points& points,
                         const std::vector<std::vector<Eigen::Vector3d>>& expected, double precision = 1e-9)
{
    ASSERT_EQ(points.size(), expected.size());
    for (size_t c = 0; c < points.size(); ++c)
    {
        ASSERT_EQ(points[c].size(), expected[c].size()) << "channel " << c;
        for (size_t p = 0; p < points[c].size(); ++p)
            EXPECT_TRUE(points[c][p].isApprox(expected[c][p], precision))
                << "channel " << c << ": " << points[c][p].transpose() << " vs " << expected[c][p].transpose();
    }
}

} // namespace KeypointTesting
