/*
 * Implements engines whose predictions follow from the model configuration and the input grid, so
 * that tests can work out the expected result by hand. The heat map, vote and NaN engines share
 * one helper that walks every voxel of every input image and asks a callback for the value. The
 * others return nothing, pass on the first image, or note the shape of each call before handing it
 * to the recording engine. Registration objects put the engines into the factory under their names
 * when constructed and take them out again when destroyed.
 */
#include "LandmarkTestEngines.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <support/TestEngines.h>

#include <cmath>
#include <functional>
#include <limits>

namespace KeypointTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// The voxel triples of an extra key.
std::vector<Eigen::Vector3i> triples(const Engine& engine, const std::string& key)
{
    // A missing key counts as an empty list.
    const auto numbers = engine.engineConfiguration().extraProperties().paramOr<std::vector<int>>(key, {});
    std::vector<Eigen::Vector3i> result;
    // Only complete triples are taken: seven numbers give two, and the last number is dropped.
    for (size_t i = 0; i + 2 < numbers.size(); i += 3)
        result.emplace_back(numbers[i], numbers[i + 1], numbers[i + 2]);
    return result;
}

/// Every input image mapped to a float image of its grid with the given channels, filled voxel by voxel.
DataItem mapped(const Engine& engine, const DataItem& item, int channels,
                const std::function<float(const SharedImage&, const Eigen::Vector3i&, int)>& value)
{
    const auto& in = engine.engineConfiguration().p_inputFields.value();
    const auto& out = engine.engineConfiguration().p_outputFields.value();
    // Null if the field holds no image data. The loop below then does not run, and the prediction
    // carries an empty image set.
    const auto* images = dynamic_cast<const SISBasedElement*>(item.get(in.front()));
    auto result = std::make_shared<SharedImageSet>();
    for (int i = 0; images && i < images->sis()->size(); ++i)
    {
        const SharedImage& source = *images->sis()->get(i);
        ImageDescriptor d = source.descriptor();
        // A channel count of 0 means the input's own. The new descriptor is not given the spacing
        // here, which is why it is set separately afterwards.
        d = ImageDescriptor(PixelTypes::FLOAT, d.width(), d.height(), d.slices(),
                            channels > 0 ? channels : d.channels());
        d.setSpacing(source.descriptor().spacing(), source.descriptor().isMetric());
        auto typed = TypedImage<float>::create(d);
        for (int z = 0; z < d.slices(); ++z)
            for (int y = 0; y < d.height(); ++y)
                for (int x = 0; x < d.width(); ++x)
                    for (int c = 0; c < d.channels(); ++c)
                        typed->setValue(x, y, z, c, value(source, Eigen::Vector3i(x, y, z), c));
        auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(typed)));
        // With the same matrix and spacing, a voxel of the result lies at the same world position
        // as in the input.
        image->setMatrix(source.matrix());
        result->add(image);
    }
    DataItem prediction;
    prediction.set(out.front(), result);
    return prediction;
}

} // namespace

DataItem HeatMapEngine::predict(const DataItem& item)
{
    const auto centers = triples(*this, "Centers");
    // The value is 1 at the centre and falls with the squared distance in voxels: about 0.61 one
    // voxel away, about 0.37 at squared distance 2.
    return mapped(*this, item, int(centers.size()), [&](const SharedImage&, const Eigen::Vector3i& p, int c) {
        return float(std::exp(-0.5 * (p - centers[size_t(c)]).squaredNorm()));
    });
}

DataItem VoteEngine::predict(const DataItem& item)
{
    const auto targets = triples(*this, "Targets");
    // Three consecutive channels hold x, y and z of one landmark, so channel 4 is the y offset of
    // landmark 1. With target 9, voxel 7 and spacing 2 the value is (9 - 7) * 2 = 4.
    return mapped(*this, item, 3 * int(targets.size()), [&](const SharedImage& image, const Eigen::Vector3i& p, int c) {
        const int axis = c % 3;
        return float((targets[size_t(c / 3)][axis] - p[axis]) * image.descriptor().spacing()[axis]);
    });
}

DataItem NanEngine::predict(const DataItem& item)
{
    return mapped(*this, item, 0, [](const SharedImage&, const Eigen::Vector3i&, int) {
        return std::numeric_limits<float>::quiet_NaN();
    });
}

DataItem NothingEngine::predict(const DataItem&)
{
    // Not even the output field is set, unlike an image set without images.
    return DataItem();
}

DataItem FirstImageEngine::predict(const DataItem& item)
{
    const auto* images =
        dynamic_cast<const SISBasedElement*>(item.get(engineConfiguration().p_inputFields.value().front()));
    auto result = std::make_shared<SharedImageSet>();
    // Without an input image the field is still set, to an empty set.
    if (images && images->sis() && !images->sis()->empty())
        result->add(images->sis()->get(0)->clone());
    DataItem prediction;
    prediction.set(engineConfiguration().p_outputFields.value().front(), result);
    return prediction;
}

DataItem ShapeRecordingEngine::predict(const DataItem& item)
{
    Call call;
    // 0 stands for an unknown batch size; likewise size and channels stay zero if there is no
    // first image.
    call.batchSize = item.batchSize().value_or(0);
    const auto* images =
        dynamic_cast<const SISBasedElement*>(item.get(engineConfiguration().p_inputFields.value().front()));
    if (images && images->sis() && !images->sis()->empty())
    {
        call.size = images->sis()->get(0)->descriptor().dimensions();
        call.channels = images->sis()->get(0)->descriptor().channels();
    }
    record().push_back(call);
    return RecordingEngine::predict(item);
}

std::vector<ShapeRecordingEngine::Call>& ShapeRecordingEngine::record()
{
    // A static local, so the calls outlast each engine object and add up across tests until
    // someone clears them.
    static std::vector<Call> calls;
    return calls;
}

namespace {
// The destructor unregisters by this list, so it must name exactly what the constructor registers;
// an engine missing here would stay in the factory.
const std::vector<std::string> kLandmarkEngines = {"heatmap", "votes", "nan", "nothing", "first", "shapes"};
} // namespace

RegisteredLandmarkEngines::RegisteredLandmarkEngines()
{
    test::registerEngine<HeatMapEngine>("heatmap");
    test::registerEngine<VoteEngine>("votes");
    test::registerEngine<NanEngine>("nan");
    test::registerEngine<NothingEngine>("nothing");
    test::registerEngine<FirstImageEngine>("first");
    test::registerEngine<ShapeRecordingEngine>("shapes");
}

RegisteredLandmarkEngines::~RegisteredLandmarkEngines()
{
    for (const std::string& name : kLandmarkEngines)
        getCppEngineFactory()->unregisterType(name);
}

IdentityAliases::IdentityAliases(std::vector<std::string> names) : m_names(std::move(names))
{
    for (const std::string& name : m_names)
        test::registerEngine<test::IdentityEngine>(name);
}

IdentityAliases::~IdentityAliases()
{
    for (const std::string& name : m_names)
        getCppEngineFactory()->unregisterType(name);
}

} // namespace KeypointTesting
