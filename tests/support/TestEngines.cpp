/*
 * Implements small engines with predictable answers and registers them in the C++ engine factory
 * under fixed names. A factory creator makes an engine, runs its init with the given properties
 * and returns it, or returns null when init throws ParamException. Predictions pair input and
 * output fields by position and build a new DataItem, so the caller's item is not written to. The
 * two engines that change an image's grid or pixel type share mapImages, the affine one edits a
 * deep copy in place, and the recording and artifact engines reuse the identity answer.
 */
#include <support/TestEngines.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/noise/AdjustShiftScaleOperationTrees.h>

#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <functional>

#include <stdexcept>

namespace Ravelith::ML::test {

namespace {

/// Element (x, y, z, c) of an image of the descriptor, channels interleaved.
size_t elementAt(const ImageDescriptor& d, int x, int y, int z, int c)
{
    // The casts come before the products so that large images are not computed in int. With width
    // 4, height 3 and 2 channels, (1, 2, 0, 1) gives ((0 * 3 + 2) * 4 + 1) * 2 + 1 = 19.
    return ((size_t(z) * size_t(d.height()) + size_t(y)) * size_t(d.width()) + size_t(x)) * size_t(d.channels()) +
           size_t(c);
}

/// The engine's output: each input field's image set made anew image by image (other elements are copied).
DataItem mapImages(const Engine& engine, const DataItem& item,
                   const std::function<std::shared_ptr<SharedImage>(SharedImage&)>& map, Data::Modality modality)
{
    const auto& inputs = engine.engineConfiguration().p_inputFields.value();
    const auto& outputs = engine.engineConfiguration().p_outputFields.value();
    DataItem result;
    // Stops at the shorter of the two lists: a field without a partner at its position gives no
    // output.
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
    {
        // An element that is not image-based, or one without an image set, fails this test and is
        // passed on as a deep copy.
        const auto* images = dynamic_cast<const SISBasedElement*>(item.get(inputs[i]));
        if (!images || !images->sis())
        {
            result.set(outputs[i], std::shared_ptr<DataElement>(item.get(inputs[i])->clone(DataElement::DeepCopy)));
            continue;
        }
        auto set = std::make_shared<SharedImageSet>();
        for (int k = 0; k < images->sis()->size(); ++k)
            set->add(map(*images->sis()->get(k)));
        set->setModality(modality);
        result.set(outputs[i], set);
    }
    return result;
}

} // namespace

DataItem IdentityEngine::predict(const DataItem& item)
{
    checkInputFields(item);
    const auto& inputs = engineConfiguration().p_inputFields.value();
    const auto& outputs = engineConfiguration().p_outputFields.value();
    DataItem result;
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
        result.set(outputs[i], std::shared_ptr<DataElement>(item.get(inputs[i])->clone(DataElement::DeepCopy)));
    return result;
}

void AffineEngine::init(const Properties& properties)
{
    Engine::init(properties);
    // predict divides by 'a', so zero has to be refused here. A missing key counts as 1 and
    // passes. Under a factory creator this exception becomes a recorded CreationFailure and a null
    // engine.
    if (engineConfiguration().extraProperties().paramOr<double>("a", 1.0) == 0.0)
        throw ParamException("The affine engine needs a nonzero 'a'");
}

DataItem AffineEngine::predict(const DataItem& item)
{
    checkInputFields(item);
    const Properties& extra = engineConfiguration().extraProperties();
    const double a = extra.paramOr<double>("a", 1.0);
    const double b = extra.paramOr<double>("b", 0.0);
    const auto& inputs = engineConfiguration().p_inputFields.value();
    const auto& outputs = engineConfiguration().p_outputFields.value();
    DataItem result;
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
    {
        // The tree below writes into the images it reads, so it works on a deep copy and the input
        // item keeps its values.
        std::shared_ptr<DataElement> copy(item.get(inputs[i])->clone(DataElement::DeepCopy));
        if (auto* images = dynamic_cast<SISBasedElement*>(copy.get()); images && images->sis())
        {
            // a·x + b = (x + b/a) / (1/a), the tree the shift-and-scale operation already compiles.
            AdjustShiftScaleTrees::SetLeaf x(*images->sis()), out(*images->sis());
            // With a = 2 and b = 3 the shift is 1.5 and the scale 0.5: x = 4 gives (4 + 1.5) / 0.5
            // = 11, which is 2 * 4 + 3.
            out = AdjustShiftScaleTrees::uniformTree(x, b / a, 1.0 / a);
        }
        result.set(outputs[i], std::move(copy));
    }
    return result;
}

DataItem HalfResolutionEngine::predict(const DataItem& item)
{
    checkInputFields(item);
    auto half = [](SharedImage& image) {
        const ImageDescriptor& d = image.descriptor();
        const MemImage& mem = *image.mem();
        // Integer division drops an odd remainder (5 becomes 2), and the lower bound of 1 keeps a
        // flat image's single slice.
        const int w = std::max(1, d.width() / 2), h = std::max(1, d.height() / 2), s = std::max(1, d.slices() / 2);
        const int c = d.channels();
        ImageDescriptor od(PixelTypes::FLOAT, w, h, s, c);
        // The spacing comes from the real size ratio, so the physical extent stays the same for
        // odd sizes too: 5 voxels of 1 become 2 of 2.5, and a single slice keeps its spacing.
        od.setSpacing(Eigen::Vector3d(d.spacing().x() * d.width() / w, d.spacing().y() * d.height() / h,
                                      d.spacing().z() * d.slices() / s),
                      d.isMetric());
        auto out = TypedImage<float>::create(od);
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < c; ++k)
                    {
                        // The index goes by the input's descriptor, not the output's. A width of 5
                        // reads columns 0 and 2.
                        const size_t at = elementAt(d, std::min(2 * x, d.width() - 1), std::min(2 * y, d.height() - 1),
                                                    std::min(2 * z, d.slices() - 1), k);
                        // Turns the stored value into the real one, because the output descriptor
                        // is given no scale or shift here: stored 100 with scale 2 and shift 10
                        // becomes 40.
                        out->setValue(x, y, z, k, static_cast<float>(mem.valueAsDouble(at) / d.scale() - d.shift()));
                    }
        auto result = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(out)));
        // Together with the unchanged extent, the copied matrix keeps the smaller image in the
        // input's place.
        result->setMatrix(image.matrix());
        return result;
    };
    return mapImages(*this, item, half, Data::NA);
}

DataItem LabelMapEngine::predict(const DataItem& item)
{
    checkInputFields(item);
    auto labels = [](SharedImage& image) {
        const ImageDescriptor& d = image.descriptor();
        const MemImage& mem = *image.mem();
        ImageDescriptor od(PixelTypes::UBYTE, d.width(), d.height(), d.slices(), 1);
        od.setSpacing(d.spacing(), d.isMetric());
        auto out = TypedImage<uint8_t>::create(od);
        // The output has one channel but the input may have more, so the read position is computed
        // from the input's descriptor: with 3 channels, voxel 2 of the first row is read at
        // element 6. A NaN compares false and becomes 0.
        for (int z = 0; z < d.slices(); ++z)
            for (int y = 0; y < d.height(); ++y)
                for (int x = 0; x < d.width(); ++x)
                    out->setValue(x, y, z, 0, mem.valueAsDouble(elementAt(d, x, y, z, 0)) > 0 ? 1 : 0);
        auto result = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(out)));
        result->setMatrix(image.matrix());
        result->setModality(Data::LABEL);
        return result;
    };
    return mapImages(*this, item, labels, Data::LABEL);
}

DataItem FailingEngine::predict(const DataItem&)
{
    // An int slips past handlers for std::exception, so this reaches a caller's catch-all path;
    // other values of the key lead to the runtime_error.
    if (engineConfiguration().extraProperties().paramOr<std::string>("Throw", "") == "other")
        throw 42;
    throw std::runtime_error("Failing engine always fails");
}

DataItem RecordingEngine::predict(const DataItem& item)
{
    Call call{item.batchSize(), {}};
    for (const auto& [field, element] : item.elements())
        call.fields.push_back(field);
    // Recorded before the failure check, so a failing call is listed too and the list's size is
    // the current call's number, counted from 1.
    calls.push_back(std::move(call));
    const int failAt = engineConfiguration().extraProperties().paramOr<int>("FailAtCall", 0);
    // With 2, the first call answers, the second throws and the third answers again. Zero, the
    // default, and negative values switch the failure off.
    if (failAt > 0 && static_cast<int>(calls.size()) == failAt)
        throw std::runtime_error("Recording engine fails at call " + std::to_string(failAt));
    return IdentityEngine::predict(item);
}

void ArtifactEngine::init(const Properties& properties)
{
    IdentityEngine::init(properties);
    // Runs after the base init, since the artifact is looked up through the configuration that
    // init sets up.
    artifact = loadModelArtifact();
}

void registerEngine(const std::string& name, std::unique_ptr<Engine> (*make)())
{
    // The creator keeps only the function pointer and calls it on each request, so engines made
    // under one name share no state.
    getCppEngineFactory()->registerType<Engine>(name, [make](const Properties& properties) -> std::unique_ptr<Engine> {
        std::unique_ptr<Engine> engine = make();
        try
        {
            engine->init(properties);
        }
        catch (const ParamException& e)
        {
            // Keeps the reason before the null return, which carries none. Exceptions of other
            // types are not caught here and leave the creator.
            CreationFailure::record(e);
            return nullptr;
        }
        return engine;
    });
}

RegisteredTestEngines::RegisteredTestEngines()
{
    // The names here must match names(), which the destructor goes by: one added only here would
    // stay registered after this object is gone.
    registerEngine<IdentityEngine>("identity");
    registerEngine<AffineEngine>("affine");
    registerEngine<FailingEngine>("failing");
    registerEngine<RecordingEngine>("recording");
    registerEngine<HalfResolutionEngine>("half_resolution");
    registerEngine<LabelMapEngine>("labelmap");
    registerEngine<ArtifactEngine>("artifact");
}

RegisteredTestEngines::~RegisteredTestEngines()
{
    for (const std::string& name : names())
        getCppEngineFactory()->unregisterType(name);
}

const std::vector<std::string>& RegisteredTestEngines::names()
{
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid after an object of this class is destroyed.
    static const std::vector<std::string> all{"identity",        "affine",   "failing", "recording",
                                              "half_resolution", "labelmap", "artifact"};
    return all;
}

} // namespace Ravelith::ML::test
