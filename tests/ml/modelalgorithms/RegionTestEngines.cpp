#include "RegionTestEngines.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/VectorElement.h>
#include <RavelithML/factory/NamedFactories.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <support/TestEngines.h>

namespace RegionTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

std::shared_ptr<SharedImageSet> field(const DataItem& item, const std::string& name)
{
    const auto* element = dynamic_cast<const SISBasedElement*>(item.get(name));
    return element ? element->sis() : nullptr;
}

std::shared_ptr<SharedImageSet> copySet(const std::shared_ptr<SharedImageSet>& set)
{
    return set ? std::shared_ptr<SharedImageSet>(set->clone(SharedImageSet::DeepCopy)) : nullptr;
}

} // namespace

DataItem CubeEngine::predict(const DataItem& item)
{
    const Properties& extra = engineConfiguration().extraProperties();
    const int lo = extra.paramOr<int>("Lo", 0), hi = extra.paramOr<int>("Hi", -1);
    const int channels = extra.paramOr<int>("Channels", 1);
    const auto images = field(item, engineConfiguration().p_inputFields.value().front());
    auto result = std::make_shared<SharedImageSet>();
    for (int i = 0; images && i < images->size(); ++i)
    {
        const SharedImage& source = *images->get(i);
        const ImageDescriptor& s = source.descriptor();
        ImageDescriptor d(PixelTypes::FLOAT, s.width(), s.height(), s.slices(), channels);
        d.setSpacing(s.spacing(), s.isMetric());
        auto typed = TypedImage<float>::zeros(d);
        for (int z = 0; z < d.slices(); ++z)
            for (int y = 0; y < d.height(); ++y)
                for (int x = 0; x < d.width(); ++x)
                    if (x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi)
                        for (int c = 0; c < channels; ++c)
                            typed->setValue(x, y, z, c, 1.0f);
        auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(typed)));
        Eigen::Matrix4d toWorld = source.matrixToWorld();
        toWorld(0, 3) += extra.paramOr<double>("Shift", 0.0);
        image->setMatrixToWorld(toWorld);
        result->add(image);
    }
    DataItem prediction;
    prediction.set(engineConfiguration().p_outputFields.value().front(), result);
    return prediction;
}

std::shared_ptr<SharedImageSet>& EchoSpacingEngine::lastImage()
{
    static std::shared_ptr<SharedImageSet> last;
    return last;
}

std::shared_ptr<SharedImageSet>& EchoSpacingEngine::lastSpacing()
{
    static std::shared_ptr<SharedImageSet> last;
    return last;
}

bool& EchoSpacingEngine::lastSpacingIsVector()
{
    static bool vector = false;
    return vector;
}

DataItem EchoSpacingEngine::predict(const DataItem& item)
{
    lastSpacingIsVector() = dynamic_cast<const VectorElement*>(item.get("spacing")) != nullptr;
    lastImage() = copySet(field(item, "image"));
    lastSpacing() = copySet(field(item, "spacing"));
    DataItem result;
    if (lastImage())
        result.set(engineConfiguration().p_outputFields.value().front(), copySet(lastImage()));
    return result;
}

namespace {

/// Copies of the input fields `first` and `second` under the engine's first two output fields.
DataItem pairAnswer(const Engine& engine, const DataItem& item, const std::string& first, const std::string& second)
{
    const auto& outputs = engine.engineConfiguration().p_outputFields.value();
    DataItem result;
    result.set(outputs.at(0), copySet(field(item, first)));
    result.set(outputs.at(1), copySet(field(item, second)));
    return result;
}

} // namespace

DataItem TwoImagesEngine::predict(const DataItem& item)
{
    return pairAnswer(*this, item, "image", "image");
}

DataItem ImageAndVectorEngine::predict(const DataItem& item)
{
    return pairAnswer(*this, item, "spacing", "image");
}

RegisteredRegionEngines::RegisteredRegionEngines()
{
    test::registerEngine<CubeEngine>("cube");
    test::registerEngine<EchoSpacingEngine>("echo_spacing");
    test::registerEngine<TwoImagesEngine>("two_images");
    test::registerEngine<ImageAndVectorEngine>("image_and_vector");
}

RegisteredRegionEngines::~RegisteredRegionEngines()
{
    for (const char* name : {"cube", "echo_spacing", "two_images", "image_and_vector"})
        getCppEngineFactory()->unregisterType(name);
    EchoSpacingEngine::lastImage().reset();
    EchoSpacingEngine::lastSpacing().reset();
}

} // namespace RegionTesting
