#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/SelectChannelsOperation.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

namespace {

/// Labels are stored in 8 bits: channel 256 would become the background.
constexpr int kMaxClassChannels = 256;

/// The input resampled onto the reference's grid, with the settings of the resampler's intensity algorithm
/// (linear interpolation, averaging reduction, attributes kept); null when the resampling gave no image.
std::unique_ptr<SharedImageSet> resampleToRef(const SharedImageSet& input, const SharedImageSet& reference)
{
    ImageResamplingAlgorithm algorithm(&input, &reference);
    algorithm.p_interpolationMode = 1;
    algorithm.p_reductionMode = 1;
    algorithm.p_keepAttributes = true;
    algorithm.compute();
    OwningDataList output = algorithm.takeOutput();
    return output.extractFirstImage(Data::UNKNOWN, Data::NA);
}

/// A new one-channel image of the pixel type with the descriptor's grid: on the GPU (with a memory copy, which
/// the CPU evaluation writes when the GPU declines) or in memory.
std::shared_ptr<SharedImage> newImage(ImageDescriptor descriptor, PixelType type, bool gpu)
{
    descriptor.setChannels(1);
    descriptor.setPixelType(type);
    if (!gpu)
        return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(descriptor)));
    auto image = std::make_shared<SharedImage>(std::make_shared<GlImage>(descriptor));
    image->mem();
    return image;
}

/// Channel c of the frame as a one-channel set, on the GPU where allowed.
std::shared_ptr<SharedImageSet> selectChannel(const std::shared_ptr<SharedImageSet>& frame, int channel, bool gpu)
{
    SelectChannelsOperation select({channel});
    select.setComputingDevice(gpu ? ComputingDevice::GPUIfOpenGl : ComputingDevice::ForceCPU);
    return select.process(frame);
}

std::string joinedFields(const DataItem& item)
{
    return String::join(item.fields(ElementType::Any), ", ");
}

} // namespace

ForegroundGuidedLabelUpsamplingOperation::ForegroundGuidedLabelUpsamplingOperation(
    const std::vector<std::string>& fields, const std::optional<std::string>& outputField, bool removeFields,
    bool applySigmoid, float guidanceWeight, int maxIterations, double smoothing,
    const std::optional<std::vector<int>>& addOnlyLabels)
    : Operation("ForegroundGuidedLabelUpsamplingOperation", Everything)
    , p_applyTo("apply_to", {}, this, ParamRequired::Yes)
    , p_outputField("output_field", std::nullopt, this)
    , p_removeFields("remove_fields", true, this)
    , p_applySigmoid("apply_sigmoid", true, this)
    , p_guidanceWeight("guidance_weight", 1.0f, this)
    , p_maxIterations("boundary_refinement_max_iter", 3, this)
    , p_smoothing("boundary_refinement_smooth", 1.0, this)
    , p_addOnlyLabels("boundary_refinement_add_only", {}, this)
{
    p_applyTo.setValue(fields);
    p_outputField.setValue(outputField);
    p_removeFields.setValue(removeFields);
    p_applySigmoid.setValue(applySigmoid);
    p_guidanceWeight.setValue(guidanceWeight);
    p_maxIterations.setValue(maxIterations);
    p_smoothing.setValue(smoothing);
    p_addOnlyLabels.setValue(addOnlyLabels.value_or(std::vector<int>{}));
}

ForegroundGuidedLabelUpsamplingOperation::~ForegroundGuidedLabelUpsamplingOperation() = default;

std::shared_ptr<SharedImageSet> ForegroundGuidedLabelUpsamplingOperation::process(std::shared_ptr<SharedImageSet>)
{
    throwOperationError("Only top level `void process(DataItem&)` is supported");
}

std::shared_ptr<KeypointSet> ForegroundGuidedLabelUpsamplingOperation::process(std::shared_ptr<KeypointSet>)
{
    throwOperationError("Only top level `void process(DataItem&)` is supported");
}

std::shared_ptr<BoundingBoxSet> ForegroundGuidedLabelUpsamplingOperation::process(std::shared_ptr<BoundingBoxSet>)
{
    throwOperationError("Only top level `void process(DataItem&)` is supported");
}

void ForegroundGuidedLabelUpsamplingOperation::process(DataItem& item)
{
    // Every check comes before the item changes. A NaN weight is outside [0, 1] as well.
    const float weight = p_guidanceWeight.value();
    if (!(weight >= 0.0f && weight <= 1.0f))
        throwOperationError("Guidance weight must be in [0, 1].");

    const std::vector<std::string>& fields = p_applyTo.value();
    std::vector<std::string> missing;
    for (const std::string& name : fields)
        if (!item.contains(name))
            missing.push_back(name);
    if (!missing.empty())
        throwOperationError(
            fmt::format("Fields do not exist in the item ({}) or are not of type Image. Item has fields: {}",
                        String::join(missing, ", "), joinedFields(item)));
    if (fields.size() != 2)
        throwOperationError(fmt::format("Require two active fields. Got: {}. Available fields: {}",
                                        String::join(fields, ", "), joinedFields(item)));

    const std::string outputName = p_outputField.value().value_or(fields[0]);
    if (outputName.empty())
        throwOperationError("No output field name specified.");

    for (const std::string& name : fields)
        if (item.get(name)->type() != ElementType::Image)
            throwOperationError("Field " + name + " is not an image.");
    // A set without images has no channel count to check: it fails like a wrong one.
    auto imagesOf = [&](const std::string& name) {
        const auto* element = dynamic_cast<const SISBasedElement*>(item.get(name));
        return element ? element->sis() : nullptr;
    };
    std::shared_ptr<SharedImageSet> guidance = imagesOf(fields[0]);
    if (!guidance || !guidance->get(-1) || guidance->get(-1)->descriptor().channels() != 1)
        throwOperationError("Expected single-channel sigmoid-like image for " + fields[0]);
    std::shared_ptr<SharedImageSet> classes = imagesOf(fields[1]);
    if (!classes || !classes->get(-1) || classes->get(-1)->descriptor().channels() <= 1)
        throwOperationError("Expected multi-channel softmax-like image for " + fields[1]);
    if (guidance->size() != classes->size())
        throwOperationError("Number of frames in the images do not match.");
    for (int i = 0; i < classes->size(); ++i)
        if (const int channels = classes->get(i)->descriptor().channels(); channels > kMaxClassChannels)
            throwOperationError(fmt::format("Class prediction has {} channels; at most {} are supported.", channels,
                                            kMaxClassChannels));

    if (!p_addOnlyLabels.value().empty())
        Log::write(Log::Info, logCategory(), "Using add-only labels: {}", String::join(p_addOnlyLabels.value(), ", "));

    const bool gpu = useGPU(guidance.get());
    prepareInputForDevice(*guidance);
    const MakeFloatOperation makeFloat;
    guidance = makeFloat.processImages(guidance);
    classes = makeFloat.processImages(classes);

    std::shared_ptr<SharedImageSet> output = guidance->clone(SharedImageSet::NoImages);
    for (int i = 0; i < guidance->size(); ++i)
    {
        const auto classFrame = std::make_shared<SharedImageSet>(classes->getShared(i));
        const SharedImageSet guidanceFrame(guidance->getShared(i));
        output->add(labelFrame(guidanceFrame, classFrame, gpu));
    }

    if (p_maxIterations.value() > 0 && p_smoothing.value() > 0.0)
    {
        const std::vector<double> factors = upsamplingFactors(*classes, *guidance);
        Log::write(Log::Debug, logCategory(), "Refinement for upsampling factors: {}", String::join(factors, ", "));
        std::unique_ptr<SharedImageSet> refined =
            boundaryRefinement(guidance.get(), output.get(), static_cast<std::uint64_t>(p_maxIterations.value()),
                               factors, p_smoothing.value(), p_addOnlyLabels.value());
        if (!refined)
            throwOperationError("Boundary refinement failed.");
        output = std::move(refined);
    }

    item.set(outputName, std::make_shared<ImageElement>(output));
    if (p_removeFields.value())
        for (const std::string& name : fields)
            if (name != outputName)
                item.pop(name);
}

std::shared_ptr<SharedImage>
ForegroundGuidedLabelUpsamplingOperation::labelFrame(const SharedImageSet& guidanceFrame,
                                                     const std::shared_ptr<SharedImageSet>& classFrame, bool gpu) const
{
    SharedImage& guidanceImage = *guidanceFrame.get(0);
    const int channels = classFrame->get(0)->descriptor().channels();
    const float s = 1.0f - p_guidanceWeight.value();

    const ImageDescriptor& grid = guidanceImage.descriptor();
    auto labels = newImage(grid, PixelType(PixelTypes::UBYTE), gpu);
    auto best = newImage(grid, PixelType(PixelTypes::FLOAT), gpu);
    auto candidate = newImage(grid, PixelType(PixelTypes::FLOAT), gpu);
    // The best score first, then the labels.
    ImageLeaf bestFill(*best);
    bestFill = FillExpr(0.f);
    ImageLeaf labelFill(*labels);
    labelFill = FillExpr(0.f);
    labels->setMatrix(guidanceImage.matrix());
    labels->setModality(Data::LABEL);
    labels->setDeformation(guidanceImage.deformation());

    auto onGuidanceGrid = [&](int c, bool channelOnGpu) {
        std::shared_ptr<SharedImageSet> resampled = resampleToRef(*selectChannel(classFrame, c, channelOnGpu),
                                                                  guidanceFrame);
        if (!resampled || resampled->size() == 0)
            throwOperationError("Resampling class channel " + std::to_string(c) + " gave no image.");
        return resampled;
    };
    std::shared_ptr<SharedImageSet> background;
    if (s > 0.0f)
        background = onGuidanceGrid(0, gpu);

    const FloatLeaf guidanceLeaf(guidanceImage);
    FloatLeaf candidateLeaf(*candidate);
    FloatLeaf bestLeaf(*best);
    LabelLeaf labelLeaf(*labels);
    for (int c = 1; c < channels; ++c)
    {
        Log::write(Log::Trace, logCategory(), "Channel: {}", c);
        std::shared_ptr<SharedImageSet> classChannel = onGuidanceGrid(c, gpu && channels <= 4);
        prepareInputForDevice(*classChannel);
        const ImageLeaf pc(*classChannel->get(0));
        if (p_applySigmoid.value() && s > 0.0f)
            candidateLeaf = weightedThresholdTree(guidanceLeaf, ImageLeaf(*background->get(0)), pc, s);
        else if (p_applySigmoid.value())
            candidateLeaf = plainThresholdTree(guidanceLeaf, pc);
        else
            candidateLeaf = plainCastTree(pc);
        labelLeaf = argmaxTree(candidateLeaf, bestLeaf, c, labelLeaf);
        bestLeaf = runningMaxTree(candidateLeaf, bestLeaf);
    }
    return labels;
}

std::vector<double> ForegroundGuidedLabelUpsamplingOperation::upsamplingFactors(const SharedImageSet& classes,
                                                                                const SharedImageSet& guidance)
{
    std::vector<double> factors;
    for (int i = 0; i < guidance.size(); ++i)
    {
        const Eigen::Vector3d low = classes.get(i)->descriptor().spacing();
        const Eigen::Vector3d high = guidance.get(i)->descriptor().spacing();
        factors.push_back((low.x() / high.x() + low.y() / high.y() + low.z() / high.z()) / 3.0);
    }
    return factors;
}

ForegroundGuidedLabelUpsamplingOperation::MaskedReplaceExpr
ForegroundGuidedLabelUpsamplingOperation::maskedReplaceTree(const SetLeaf& mask, const ConstSetLeaf& source)
{
    return ImageMath::select(ImageMath::cast<bool>(mask), 0, source);
}

ForegroundGuidedLabelUpsamplingOperation::ArgmaxExpr
ForegroundGuidedLabelUpsamplingOperation::argmaxTree(const FloatLeaf& candidate, const FloatLeaf& best, int label,
                                                     const LabelLeaf& labels)
{
    return ImageMath::cast<unsigned char>(ImageMath::select(candidate > best, label, labels));
}

ForegroundGuidedLabelUpsamplingOperation::RunningMaxExpr
ForegroundGuidedLabelUpsamplingOperation::runningMaxTree(const FloatLeaf& candidate, const FloatLeaf& best)
{
    return ImageMath::max(candidate, best);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ForegroundGuidedLabelUpsamplingOperation);
