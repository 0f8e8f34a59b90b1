#pragma once

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>
#include <RavelithML/patches/ImageROISampler.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/data/TestImages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SamplerTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

/// Records every message while it lives, whatever the global level.
struct LogCapture
{
    LogCapture() { Log::g_globalLevel = 0; }
    ~LogCapture() { Log::g_globalLevel = level; }
    size_t count(std::string_view text, int lvl = -1, std::string_view category = {}) const
    {
        return sink.count(text, lvl, category);
    }
    int level = Log::g_globalLevel.load();
    Log::CaptureSink sink;
};

/// A set of `frames` float frames of the size whose element i holds i (frame f: 100 f + i).
inline std::shared_ptr<SharedImageSet> image(const Eigen::Vector3i& size, int frames = 1)
{
    return TestImages::set(frames, size.x(), size.y(), size.z());
}

/// The same, tagged as a label map.
inline std::shared_ptr<SharedImageSet> labelMap(const Eigen::Vector3i& size, int frames = 1)
{
    auto set = image(size, frames);
    tagAsTarget(*set);
    return set;
}

inline KeypointSet keypoints(int frames = 1)
{
    KeypointSet::Table table;
    for (int f = 0; f < frames; ++f)
        table.push_back({{Eigen::Vector3d(f, 2, 0)}});
    return KeypointSet(std::move(table));
}

inline Eigen::Vector3i dims(const SharedImageSet& set, int frame = -1)
{
    return set.get(frame)->descriptor().dimensions();
}

inline double value(const SharedImageSet& set, const Eigen::Vector3i& p, int frame = -1)
{
    const Eigen::Vector3i d = dims(set, frame);
    return set.get(frame)->mem()->valueAsDouble(size_t(p.x()) +
                                                size_t(d.x()) * (size_t(p.y()) + size_t(d.y()) * p.z()));
}

/// Whether the patch holds the voxels of the TestImages source of that size from the offset on.
inline bool showsRegion(const SharedImageSet& patch, const Eigen::Vector3i& sourceSize, const Eigen::Vector3i& offset,
                        int frame = -1)
{
    const Eigen::Vector3i d = dims(patch, frame);
    for (int z = 0; z < d.z(); ++z)
        for (int y = 0; y < d.y(); ++y)
            for (int x = 0; x < d.x(); ++x)
            {
                const Eigen::Vector3i s = offset + Eigen::Vector3i(x, y, z);
                const double expected = s.x() + sourceSize.x() * (s.y() + double(sourceSize.y()) * s.z());
                if (value(patch, {x, y, z}, frame) != expected)
                    return false;
            }
    return true;
}

inline std::shared_ptr<SharedImageSet> imagesOf(const DataItem& item, const std::string& name)
{
    return std::dynamic_pointer_cast<SharedImageSet>(item.get(name)->content());
}

/// The message of the exception the call throws ("" when none), of class E.
template <typename E = std::exception>
std::string errorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return {};
}

/// The last entry of frame record 0 of the set's processing record.
inline ProcessingRecordComponent::Entry lastRecord(const SharedImageSet& set)
{
    const auto* record = set.components().get<ProcessingRecordComponent>();
    if (!record || record->records().empty() || record->records()[0].empty())
        return {};
    return record->records()[0].back();
}

/// The operation created by name from the library's factories.
inline std::unique_ptr<Operation> createByName(const std::string& name, const Properties& properties)
{
    registerOperationFamily();
    return Operation::createFromFactories(Operation::Specs(name, properties));
}

/// A sampler whose box is set by the test; counts its computeROI calls.
class FixedBoxSampler : public ImageROISampler
{
public:
    explicit FixedBoxSampler(std::optional<RegionOfInterest> box = {}, PaddingMode mode = PaddingMode::Clamp,
                             std::optional<PaddingMode> labelMode = {}, std::string name = "CenterROISampler")
        : ImageROISampler(std::move(name), mode, labelMode)
        , box(box)
    {
    }
    std::optional<RegionOfInterest> computeROI(const SharedImageSet*) const override
    {
        ++calls;
        return box;
    }
    bool requiresLabel() const override { return needsLabel; }

    std::optional<RegionOfInterest> box;
    bool needsLabel = false;
    mutable int calls = 0;
};

} // namespace SamplerTesting
