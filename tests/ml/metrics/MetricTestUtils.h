#pragma once

// Helpers of the metric tests: label maps from values, items of a prediction and a target, and the text of the
// metric error a call raises.
#include <RavelithML/data/DataItem.h>
#include <RavelithML/metrics/Metric.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace MetricTest {

using namespace Ravelith;
using namespace Ravelith::ML;

/// A frame of element type T and size w x h x s (c channels) filled by f(x, y, z, c).
template <typename T>
std::shared_ptr<SharedImage> frameOf(int w, int h, int s, const std::function<double(int, int, int, int)>& f, int c = 1,
                                     PixelType type = PixelType(Utils::pixelTypeId<T>()))
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(type, w, h, s, c));
    auto* t = TypedImage<T>::cast(img->mem());
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c; ++k)
                    t->setValue(x, y, z, k, static_cast<T>(f(x, y, z, k)));
    return img;
}

/// A set of the frames, marked as a label map.
inline std::shared_ptr<SharedImageSet> labelSet(const std::vector<std::shared_ptr<SharedImage>>& frames,
                                                Data::Modality modality = Data::LABEL)
{
    auto set = std::make_shared<SharedImageSet>();
    for (const auto& f : frames)
        set->add(f);
    set->setModality(modality);
    return set;
}

/// An item holding the prediction and the target under their names, as elements of kind E.
template <typename E>
DataItem itemOf(std::shared_ptr<SharedImageSet> prediction, std::shared_ptr<SharedImageSet> target)
{
    DataItem item;
    item.set("prediction", std::shared_ptr<DataElement>(std::make_shared<E>(std::move(prediction))));
    item.set("target", std::shared_ptr<DataElement>(std::make_shared<E>(std::move(target))));
    return item;
}

/// The text of the metric error that f raises, or "" when there is none.
inline std::string metricError(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const MetricException& e)
    {
        return e.what();
    }
    return {};
}

/// The prefix of the errors of metric M: "[<run-time type name>] ".
template <typename M>
std::string prefixOf()
{
    std::string name = typeid(M).name();
    if (!name.empty() && name.front() == '*')
        name.erase(0, 1);
    return "[" + name + "] ";
}

} // namespace MetricTest
