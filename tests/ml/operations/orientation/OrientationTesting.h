#pragma once

#include "ml/operations/TestOperations.h"

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointsElement.h>

#include <Ravelith/Core/Pose.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImage.h>

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace OrientationTesting {

using namespace OperationTesting;

/// An OpenGL context counts as current while it lives: operations take their GPU path.
struct GpuContext
{
    GpuContext() { GL::ContextManager::setCurrentForTesting(true); }
    ~GpuContext() { GL::ContextManager::setCurrentForTesting(false); }
};

/// Whether two images hold the same dimensions and bytes.
inline bool sameVoxels(const MemImage& a, const MemImage& b)
{
    return a.descriptor().dimensions() == b.descriptor().dimensions() &&
           a.descriptor().channels() == b.descriptor().channels() && a.byteSize() == b.byteSize() &&
           std::memcmp(a.data(), b.data(), a.byteSize()) == 0;
}

inline bool sameVoxels(const SharedImageSet& a, const SharedImageSet& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (!sameVoxels(*a.mem(i), *b.mem(i)))
            return false;
    return true;
}

inline std::shared_ptr<SharedImageSet> images(DataItem& item, const std::string& name = "image")
{
    return dynamic_cast<ImageElement*>(item.get(name))->sis();
}

inline Eigen::Vector3d& firstPoint(DataItem& item)
{
    return dynamic_cast<KeypointsElement*>(item.get("points"))->keypoints()->keypoints[0][0][0];
}

inline Box& firstBox(DataItem& item)
{
    return dynamic_cast<BoundingBoxElement*>(item.get("boxes"))->boxes()->boxes[0][0][0];
}

/// The value at pixel (x, y, z) of frame 0, channel 0, of a float set.
inline float pixel(const SharedImageSet& set, int x, int y, int z = 0)
{
    const MemImage& m = *set.mem(0);
    return static_cast<const float*>(m.data())[(static_cast<size_t>(z) * m.height() + y) * m.width() + x];
}

inline Eigen::Matrix4d translation(const Eigen::Vector3d& t)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = t;
    return m;
}

/// The text of the operation error that f raises; "no error" when it raises none.
inline std::string errorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return "no error";
}

/// World to image: turned by 10 degrees about x and 20 about z, shifted.
inline Eigen::Matrix4d obliqueMatrix()
{
    return Pose::eulerToMat(Eigen::Vector3d(3, -1, 2), Eigen::Vector3d(10, 0, 20));
}

/// World to image of a coronal scan: image y along world z and image z along world -y, shifted.
inline Eigen::Matrix4d coronalMatrix()
{
    Eigen::Matrix4d coronal = Eigen::Matrix4d::Zero();
    coronal(0, 0) = coronal(1, 2) = coronal(3, 3) = 1.0;
    coronal(2, 1) = -1.0;
    coronal.block<3, 1>(0, 3) = Eigen::Vector3d(4, -3, 2);
    return coronal;
}

} // namespace OrientationTesting
