#pragma once

#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/InversionComponent.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/data/TestImages.h"

#include <Eigen/Geometry>

#include <memory>
#include <vector>

namespace PaddingTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

/// Switches the OpenGL context on for its lifetime: operations with the default device take their GPU path,
/// which the engine evaluates on the CPU.
class GpuPath
{
public:
    explicit GpuPath(bool on = true) { GL::ContextManager::setCurrentForTesting(on); }
    ~GpuPath() { GL::ContextManager::setCurrentForTesting(false); }
};

/// The stored elements of frame f as doubles.
inline std::vector<double> elements(const SharedImageSet& set, int f = 0)
{
    MemImage* mem = set.get(f)->mem();
    std::vector<double> values(mem->numElements());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = mem->valueAsDouble(i);
    return values;
}

/// A frame of the size whose element i holds start + i, spaced (0.5, 2, 3) and rotated about z and x, with
/// a translation.
inline std::shared_ptr<SharedImageSet> placedSet(int frames, const Eigen::Vector3i& size,
                                                 PixelType type = PixelTypes::FLOAT)
{
    auto set = TestImages::set(frames, size.x(), size.y(), size.z(), 1, type);
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
    toWorld.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(-0.7, Eigen::Vector3d::UnitX()))
                                        .toRotationMatrix();
    toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(4, -2, 9);
    for (int f = 0; f < frames; ++f)
    {
        set->get(f)->setSpacing(Eigen::Vector3d(0.5, 2, 3));
        set->get(f)->setMatrixToWorld(toWorld);
    }
    return set;
}

/// The inversion entry of the first element under the identifier, or null.
inline const InversionComponent::InversionInfo* inversionEntry(const DataItem& item, const std::string& name,
                                                               const std::string& identifier)
{
    const auto* inversion = item.get(name)->components().get<InversionComponent>();
    return inversion ? inversion->getInversionInfo(identifier) : nullptr;
}

inline std::shared_ptr<SharedImageSet> imagesOf(const DataItem& item, const std::string& name)
{
    return std::dynamic_pointer_cast<SharedImageSet>(item.get(name)->content());
}

} // namespace PaddingTesting
