/*
 * Turns a one-channel guidance image and a coarser or equal multi-channel class prediction into an
 * 8-bit label map on the guidance grid. The item-level process checks both fields, converts them
 * to float and has labelFrame pick the strongest class per voxel, frame by frame. If iterations
 * and smoothing are both above 0, boundaryRefinement then reassigns the voxels between labels,
 * using kernels scaled by upsamplingFactors. The item is changed only after all of this has
 * succeeded. The expression trees at the end supply the per-voxel steps, and running label and
 * score images carry the state between them.
 */
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/SelectChannelsOperation.h>
#include <RavelithML/operations/foreground_guided_upsampling/ForegroundGuidedLabelUpsamplingOperationTrees.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Algorithm/ReplaceValuesAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>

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
    // The descriptor is a by-value copy, so the caller's grid keeps its own channel count and
    // pixel type.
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

/// A set of new memory images of the pixel type, one per image of the reference set, on its grids.
std::unique_ptr<SharedImageSet> newImagesLike(const SharedImageSet& reference, PixelType type, bool resetMapping)
{
    std::unique_ptr<SharedImageSet> set = reference.clone(SharedImageSet::NoImages);
    for (int i = 0; i < reference.size(); ++i)
    {
        const SharedImage& source = *reference.get(i);
        ImageDescriptor d = source.descriptor();
        d.setPixelType(type);
        // With shift 0 and scale 1 a stored value is the value itself, which a 0/1 mask needs when
        // the reference carries another intensity mapping.
        if (resetMapping)
            d.setShiftScale(0.0, 1.0);
        auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(d)));
        // The image is created from the descriptor alone, so the matrix has to be carried over
        // separately.
        image->setMatrix(source.matrix());
        set->add(image);
    }
    return set;
}

/// The distinct labels above 0 of an 8-bit label map, read through each image's intensity mapping; none when
/// an image holds another pixel type.
std::optional<std::set<int>> labelsIn(const SharedImageSet& labels)
{
    // One ordered set collects the labels of all images, so a label that occurs in several frames
    // is listed once and the caller can rely on ascending order.
    std::set<int> found;
    for (int i = 0; i < labels.size(); ++i)
    {
        const auto* typed = TypedImage<unsigned char>::cast(labels.mem(i));
        if (!typed)
            return std::nullopt;
        const ImageDescriptor& d = typed->descriptor();
        const bool mapped = d.scale() != 1.0 || d.shift() != 0.0;
        const std::size_t count = std::size_t(d.channels()) * std::size_t(d.width()) * std::size_t(d.height()) *
                                  std::size_t(d.slices());
        const unsigned char* data = typed->pointer();
        // Marking the stored values first means the mapping is worked out at most 256 times per
        // image instead of once per voxel.
        bool seen[256] = {};
        for (std::size_t k = 0; k < count; ++k)
            seen[data[k]] = true;
        for (int value = 0; value < 256; ++value)
        {
            if (!seen[value])
                continue;
            // Undoes the stored mapping: with scale 0.5 and shift 0, a stored 3 stands for 3 / 0.5
            // - 0 = 6, and 6 is the label reported.
            const double v = mapped ? double(value) / d.scale() - d.shift() : double(value);
            if (v > 0)
                found.insert(static_cast<int>(v));
        }
    }
    return found;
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
    // The finite-only restriction is set before the constructor's values are assigned, so that it
    // is already in place for them.
    p_guidanceWeight.setFiniteOnly();
    p_smoothing.setFiniteOnly();
    p_applyTo.setValue(fields);
    p_outputField.setValue(outputField);
    p_removeFields.setValue(removeFields);
    p_applySigmoid.setValue(applySigmoid);
    p_guidanceWeight.setValue(guidanceWeight);
    p_maxIterations.setValue(maxIterations);
    p_smoothing.setValue(smoothing);
    // A missing list is stored as an empty one; both mean that no label is add-only.
    p_addOnlyLabels.setValue(addOnlyLabels.value_or(std::vector<int>{}));
}

ForegroundGuidedLabelUpsamplingOperation::~ForegroundGuidedLabelUpsamplingOperation() = default;

// The overloads for a single set throw because the operation needs two fields of the same item,
// which only the DataItem overload can look up.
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
    // All missing names are gathered before throwing, so one error message lists every one of
    // them. This runs before the count check, so a wrong name is reported first even when the
    // number of fields is wrong too.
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

    // Without an output field the result takes the name of the guidance field, the first entry of
    // apply_to, and so replaces it.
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
    // Frames are paired by index from here on, so both sets must have equal length.
    if (guidance->size() != classes->size())
        throwOperationError("Number of frames in the images do not match.");
    // The check above looked at one image of the set; this one covers each frame, because
    // labelFrame reads the channel count per frame.
    for (int i = 0; i < classes->size(); ++i)
        if (const int channels = classes->get(i)->descriptor().channels(); channels > kMaxClassChannels)
            throwOperationError(fmt::format("Class prediction has {} channels; at most {} are supported.", channels,
                                            kMaxClassChannels));

    if (!p_addOnlyLabels.value().empty())
        Log::write(Log::Info, logCategory(), "Using add-only labels: {}", String::join(p_addOnlyLabels.value(), ", "));

    // The device is chosen once, from the guidance, and used for all frames.
    const bool gpu = useGPU(guidance.get());
    prepareInputForDevice(*guidance);
    const MakeFloatOperation makeFloat;
    guidance = makeFloat.processImages(guidance);
    classes = makeFloat.processImages(classes);

    std::shared_ptr<SharedImageSet> output = guidance->clone(SharedImageSet::NoImages);
    for (int i = 0; i < guidance->size(); ++i)
    {
        // Each frame is wrapped in a set of its own, since channel selection and resampling work
        // on sets and labelFrame reads index 0.
        const auto classFrame = std::make_shared<SharedImageSet>(classes->getShared(i));
        const SharedImageSet guidanceFrame(guidance->getShared(i));
        output->add(labelFrame(guidanceFrame, classFrame, gpu));
    }

    // If either value is 0 or below, the plain per-voxel choice is the final result. The test also
    // protects the cast to an unsigned count below: a negative iteration limit would turn into a
    // huge one.
    if (p_maxIterations.value() > 0 && p_smoothing.value() > 0.0)
    {
        // Only the guidance grid has been used for output so far; classes still has its original
        // spacing, which is what the factors are derived from.
        const std::vector<double> factors = upsamplingFactors(*classes, *guidance);
        Log::write(Log::Debug, logCategory(), "Refinement for upsampling factors: {}", String::join(factors, ", "));
        std::unique_ptr<SharedImageSet> refined =
            boundaryRefinement(guidance.get(), output.get(), static_cast<std::uint64_t>(p_maxIterations.value()),
                               factors, p_smoothing.value(), p_addOnlyLabels.value());
        // A refusal inside the refinement is logged there and arrives here as null. Throwing now
        // leaves the item as it was.
        if (!refined)
            throwOperationError("Boundary refinement failed.");
        output = std::move(refined);
    }

    // The result is stored before the inputs are removed, and its own name is spared. With fields
    // "fg" and "cls" and no output field, "fg" then holds the labels and only "cls" is removed.
    item.set(outputName, std::make_shared<ImageElement>(output));
    if (p_removeFields.value())
        for (const std::string& name : fields)
            if (name != outputName)
                item.pop(name);
}

// Runs an argmax over channels 1 and up, one channel at a time, so that only one resampled class
// channel is held at once besides the background. Channel 0 gets no score of its own: label 0 is
// what remains where no class scores above 0.
std::shared_ptr<SharedImage>
ForegroundGuidedLabelUpsamplingOperation::labelFrame(const SharedImageSet& guidanceFrame,
                                                     const std::shared_ptr<SharedImageSet>& classFrame, bool gpu) const
{
    SharedImage& guidanceImage = *guidanceFrame.get(0);
    const int channels = classFrame->get(0)->descriptor().channels();
    // The share left after the guidance weight: weight 0.75 gives s = 0.25, and weight 1 gives 0,
    // in which case the background channel is not needed at all.
    const float s = 1.0f - p_guidanceWeight.value();

    const ImageDescriptor& grid = guidanceImage.descriptor();
    auto labels = newImage(grid, PixelType(PixelTypes::UBYTE), gpu);
    auto best = newImage(grid, PixelType(PixelTypes::FLOAT), gpu);
    auto candidate = newImage(grid, PixelType(PixelTypes::FLOAT), gpu);
    // The best score first, then the labels.
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf bestFill(*best);
    // Starting at 0 sets the threshold for the first class: a candidate has to be above 0 to
    // replace the background.
    bestFill = ForegroundGuidedLabelUpsamplingTrees::FillExpr(0.f);
    ForegroundGuidedLabelUpsamplingTrees::ImageLeaf labelFill(*labels);
    labelFill = ForegroundGuidedLabelUpsamplingTrees::FillExpr(0.f);
    // The new image knows only the grid, so position, label modality and deformation are attached
    // here to keep the map aligned with the guidance.
    labels->setMatrix(guidanceImage.matrix());
    labels->setModality(Data::LABEL);
    labels->setDeformation(guidanceImage.deformation());

    // Selects the channel before resampling, so only that one channel is interpolated to the full
    // grid. An empty result throws here, because the callers read image 0 without a check.
    auto onGuidanceGrid = [&](int c, bool channelOnGpu) {
        std::shared_ptr<SharedImageSet> resampled = resampleToRef(*selectChannel(classFrame, c, channelOnGpu),
                                                                  guidanceFrame);
        if (!resampled || resampled->size() == 0)
            throwOperationError("Resampling class channel " + std::to_string(c) + " gave no image.");
        return resampled;
    };
    std::shared_ptr<SharedImageSet> background;
    // Resampled once before the loop, as the weighted tree takes the same background image for
    // each class.
    if (s > 0.0f)
        background = onGuidanceGrid(0, gpu);

    const ForegroundGuidedLabelUpsamplingTrees::FloatLeaf guidanceLeaf(guidanceImage);
    ForegroundGuidedLabelUpsamplingTrees::FloatLeaf candidateLeaf(*candidate);
    ForegroundGuidedLabelUpsamplingTrees::FloatLeaf bestLeaf(*best);
    ForegroundGuidedLabelUpsamplingTrees::LabelLeaf labelLeaf(*labels);
    for (int c = 1; c < channels; ++c)
    {
        Log::write(Log::Trace, logCategory(), "Channel: {}", c);
        // With more than four channels the class channels are selected on the CPU even when the
        // frame is processed on the GPU, which is why the resampled channel is prepared for the
        // device afterwards.
        std::shared_ptr<SharedImageSet> classChannel = onGuidanceGrid(c, gpu && channels <= 4);
        prepareInputForDevice(*classChannel);
        const ForegroundGuidedLabelUpsamplingTrees::ImageLeaf pc(*classChannel->get(0));
        // There are three ways to score a class: with guidance and background if s is above 0,
        // with guidance alone if the weight is 1, and from the class channel alone when
        // apply_sigmoid is off. In the last case the guidance contributes only its grid.
        if (p_applySigmoid.value() && s > 0.0f)
            candidateLeaf = ForegroundGuidedLabelUpsamplingTrees::weightedThresholdTree(
                guidanceLeaf, ForegroundGuidedLabelUpsamplingTrees::ImageLeaf(*background->get(0)), pc, s);
        else if (p_applySigmoid.value())
            candidateLeaf = ForegroundGuidedLabelUpsamplingTrees::plainThresholdTree(guidanceLeaf, pc);
        else
            candidateLeaf = ForegroundGuidedLabelUpsamplingTrees::plainCastTree(pc);
        // The label must be updated before the best score: once the maximum is stored, no
        // candidate is greater than it and no label would change. Candidates 0.2, 0.7, 0.7 for
        // channels 1 to 3 give labels 1, 2, 2, so a tie stays with the lower channel.
        labelLeaf = ForegroundGuidedLabelUpsamplingTrees::argmaxTree(candidateLeaf, bestLeaf, c, labelLeaf);
        bestLeaf = ForegroundGuidedLabelUpsamplingTrees::runningMaxTree(candidateLeaf, bestLeaf);
    }
    return labels;
}

// The boundary refinement of the upsampled label map: voxels between two different labels are cleared and given
// the label whose smoothed indicator is strongest there, until an iteration changes nothing.
std::unique_ptr<SharedImageSet> ForegroundGuidedLabelUpsamplingOperation::boundaryRefinement(
    const SharedImageSet* guidance, const SharedImageSet* labels, std::uint64_t maxIterations,
    const std::vector<double>& upsamplingFactors, double smoothing, const std::vector<int>& addOnlyLabels)
{
    const std::string category = logCategory();
    // Unsuitable input is logged and answered with null rather than an exception; the caller has
    // to test for it.
    auto refuse = [&](const std::string& message) {
        Log::write(Log::Error, category, "{}", message);
        return std::unique_ptr<SharedImageSet>();
    };

    if (!guidance || !labels || guidance->size() != labels->size())
        return refuse("Input images must have the same size.");
    for (int i = 0; i < guidance->size(); ++i)
    {
        const SharedImage& g = *guidance->get(i);
        const SharedImage& l = *labels->get(i);
        if (g.descriptor().channels() != 1 || l.descriptor().channels() != 1)
            return refuse("Input images must be single-channel images.");
        if (!g.descriptor().isApprox(l.descriptor(), 0x41))
            return refuse("Input images are not compatible.");
        if (g.descriptor().dimension() == 3)
        {
            const Eigen::Matrix4d gm = g.matrix(), lm = l.matrix();
            // The squared norms make this a relative tolerance of 1e-12: for two matrices of norm
            // 100, the difference may have a norm of up to 1e-10. The smaller of the two norms
            // sets the limit.
            if ((gm - lm).squaredNorm() > 1e-24 * std::min(gm.squaredNorm(), lm.squaredNorm()))
                return refuse("Input images must share the same matrix.");
        }
    }
    // The operation's own value decides; a NaN is no factor either.
    if (!(p_smoothing.value() > 0.0))
        return refuse("Smoothing factor must be greater than 0.");
    if (upsamplingFactors.size() != std::size_t(guidance->size()))
        return refuse(fmt::format("Upsampling factors must match the number of images, got {} factors for {} images.",
                                  upsamplingFactors.size(), guidance->size()));
    if (!addOnlyLabels.empty())
        if (const int smallest = *std::min_element(addOnlyLabels.begin(), addOnlyLabels.end()); smallest <= 0)
            return refuse(fmt::format("Add-only labels must be greater than 0. Smallest label value: {}.", smallest));

    // No value means a wrong pixel type, which throws; an empty set is valid and means that the
    // map is all background.
    const std::optional<std::set<int>> found = labelsIn(*labels);
    if (!found)
        throwOperationError("Boundary refinement needs 8-bit unsigned label maps.");
    const std::set<int>& distinct = *found;
    // Only labels above 0 count. A map holding just 0 and 3 is returned as a copy, since an edge
    // against the background is not refined on its own.
    if (distinct.size() < 2)
    {
        Log::write(Log::Info, category, "No label boundaries present, nothing to refine.");
        return labels->clone();
    }
    const std::vector<int> ascending(distinct.begin(), distinct.end());
    const std::vector<int> descending(distinct.rbegin(), distinct.rend());
    std::vector<std::uint16_t> refinable;
    bool addOnlyPresent = false;
    // Splits the labels that occur in the map. An add-only label that does not occur has no
    // effect, and without any present one no add-only map is built.
    for (int label : ascending)
    {
        if (std::find(addOnlyLabels.begin(), addOnlyLabels.end(), label) != addOnlyLabels.end())
            addOnlyPresent = true;
        else
            refinable.push_back(static_cast<std::uint16_t>(label));
    }

    const std::unique_ptr<SharedImageSet> boundary = newImagesLike(*guidance, PixelType(PixelTypes::UBYTE), true);
    // Cloned for its grid and pixel type; the copied guidance values are overwritten by an
    // indicator before anything reads them.
    const std::unique_ptr<SharedImageSet> indicator = guidance->clone();
    const std::unique_ptr<SharedImageSet> best = newImagesLike(*guidance, PixelType(PixelTypes::FLOAT), false);
    // Starts as a copy of the input, so the first iteration finds its boundaries in the unrefined
    // labels.
    std::unique_ptr<SharedImageSet> result = labels->clone();
    std::unique_ptr<SharedImageSet> addOnlyMap;
    if (addOnlyPresent)
    {
        // Every refinable label becomes 0: what is left are the voxels of add-only labels.
        addOnlyMap = labels->clone();
        ReplaceValuesAlgorithm replace(addOnlyMap.get(), nullptr);
        replace.setReplaceValues(refinable, std::vector<std::uint16_t>(refinable.size(), 0));
        replace.compute();
    }
    // The zero kernel is a placeholder that smoothEach replaces before each use.
    SmoothOperation smooth(Eigen::Vector3d::Zero(), true);
    if (maxIterations == 0)
        return result;

    auto smoothEach = [&](SharedImageSet& set) {
        for (int i = 0; i < set.size(); ++i)
        {
            const std::shared_ptr<SharedImage> image = set.getShared(i);
            // The kernel grows with the upsampling: smoothing 1.0, spacing 0.5 and factor 4 give
            // 2.0, the spacing of the coarse grid. This widens the indicator enough to blur the
            // steps left by upsampling.
            const Eigen::Vector3d kernel = smoothing * image->descriptor().spacing() * upsamplingFactors[size_t(i)];
            // The level is tested first so that the kernel is not formatted when debug output is
            // off.
            if (Log::g_globalLevel.load() <= Log::Debug && Log::isAccepted(Log::Debug, category))
            {
                std::ostringstream text;
                text << kernel;
                Log::write(Log::Debug, category, "Smoothing image with kernel size: {}", text.str());
            }
            smooth.p_halfKernelSize.setValue(kernel);
            // A set of one image lets each frame have its own kernel, since spacing and factor can
            // differ between frames.
            auto one = std::shared_ptr<SharedImageSet>(set.clone(SharedImageSet::NoImages));
            one->add(image);
            const bool gpu = useGPU(one.get());
            if (gpu)
                image->syncGl();
            else
                image->syncMem();
            const std::shared_ptr<SharedImageSet> smoothed = smooth.processImages(one);
            const std::shared_ptr<SharedImage> out = smoothed ? smoothed->getShared(0) : nullptr;
            // If the operation hands back the very same image, there is nothing to copy.
            if (!out || out == image)
                continue;
            if (gpu && out->gl())
            {
                image->update(*out->gl());
                // The expressions that read it next may evaluate on the CPU.
                image->syncMem();
            }
            else
                image->update(*out->mem());
        }
    };

    std::unique_ptr<SharedImageSet> previous;
    // These leaves refer to the working images for the whole loop: assigning to one writes its
    // images, and the read-only ones below see the current contents.
    ForegroundGuidedLabelUpsamplingTrees::SetLeaf resultLeaf(*result);
    ForegroundGuidedLabelUpsamplingTrees::SetLeaf bestLeaf(*best);
    ForegroundGuidedLabelUpsamplingTrees::SetLeaf indicatorLeaf(*indicator);
    const ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf boundaryRead(*boundary), indicatorRead(*indicator),
        bestRead(*best), resultRead(*result);
    for (std::uint64_t it = 0; it < maxIterations; ++it)
    {
        Log::write(Log::Debug, category, "Boundary refinement iteration: {}", it);
        // Scores from the previous iteration must not survive, or they would block weaker but
        // valid indicators in this one.
        bestLeaf = ForegroundGuidedLabelUpsamplingTrees::FillExpr(0.f);
        // In iteration 0 the input labels serve as the reference, so no copy is needed. Iteration
        // 1 allocates one, and later iterations refill the same images. This has to happen before
        // result is overwritten below.
        if (it == 1)
            previous = result->clone();
        else if (it > 1)
        {
            ForegroundGuidedLabelUpsamplingTrees::SetLeaf previousLeaf(*previous);
            previousLeaf = ForegroundGuidedLabelUpsamplingTrees::CopyExpr(resultLeaf);
        }
        // The reference is the label state at the start of the iteration. Indicators are read from
        // it and not from result, whose boundary voxels are cleared and change with each label.
        const SharedImageSet& reference = previous ? *previous : *labels;
        const ForegroundGuidedLabelUpsamplingTrees::ConstSetLeaf referenceRead(reference);

        for (int j = 0; j < guidance->size(); ++j)
        {
            const SharedImage& labelImage = *result->get(j);
            SharedImage& boundaryImage = *boundary->get(j);
            ForegroundGuidedLabelUpsamplingTrees::ImageLeaf boundaryLeaf(boundaryImage);
            const int dimension = labelImage.descriptor().dimension();
            if (dimension == 2)
                boundaryLeaf = ForegroundGuidedLabelUpsamplingTrees::fourNeighbourTree(labelImage);
            else if (dimension == 3)
                boundaryLeaf = ForegroundGuidedLabelUpsamplingTrees::sixNeighbourTree(labelImage);
            else
            {
                Log::write(Log::Error, category, "Only 2D and 3D images are supported.");
                return nullptr;
            }
            // Has to follow the neighbour test, because it reads the mask just written and
            // rewrites it in place. The add-only map comes from the input labels and stays the
            // same in all iterations.
            if (addOnlyMap)
                boundaryLeaf = ForegroundGuidedLabelUpsamplingTrees::labelFillTree(
                    ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf(boundaryImage),
                    ForegroundGuidedLabelUpsamplingTrees::ConstImageLeaf(*addOnlyMap->get(j)));
        }

        // Overwrites result completely: 0 on the boundary, the reference label elsewhere. A
        // boundary voxel that no indicator claims afterwards stays 0.
        resultLeaf = ForegroundGuidedLabelUpsamplingTrees::maskedReplaceTree(
            ForegroundGuidedLabelUpsamplingTrees::SetLeaf(*boundary), referenceRead);

        // The order alternates because a tie goes to the label visited first. If labels 2 and 5
        // have equal indicators at a voxel, even iterations give it 2 and odd ones 5, so neither
        // is favoured throughout.
        for (int label : (it % 2 == 0 ? ascending : descending))
        {
            // The indicator images are reused, so each label's indicator has to be built, smoothed
            // and compared before the next one starts.
            indicatorLeaf = ForegroundGuidedLabelUpsamplingTrees::indicatorTree(referenceRead, label);
            smoothEach(*indicator);
            const ForegroundGuidedLabelUpsamplingTrees::CandidateExpr candidate =
                ForegroundGuidedLabelUpsamplingTrees::candidateTree(boundaryRead, indicatorRead, bestRead);
            // Label first, then score, with the same candidate for both: it compares against best,
            // so raising best first would make the test fail. With smoothed indicators 0.3 for
            // label 1 and 0.6 for label 2, an ascending pass writes 1, then 2, and ends with best
            // 0.6.
            resultLeaf = ForegroundGuidedLabelUpsamplingTrees::labelSelectTree(candidate, label, resultRead);
            bestLeaf = ForegroundGuidedLabelUpsamplingTrees::scoreSelectTree(candidate, indicatorRead, bestRead);
        }

        // Compares with the state at the start of this iteration, not with the original input, so
        // the loop ends as soon as one pass reproduces its own reference.
        if (unchanged(ForegroundGuidedLabelUpsamplingTrees::labelChangeTree(referenceRead, resultRead).min()))
        {
            Log::write(Log::Debug, category, "Stopping refinement as no change detected in iteration {}", it);
            break;
        }
    }
    return result;
}

// Gives one factor per guidance image, as boundaryRefinement requires, by averaging the spacing
// ratios of the three axes. Coarse spacing (2, 2, 5) over fine spacing (1, 1, 1) gives (2 + 2 + 5)
// / 3 = 3. Both sets are read by the same index and need equal length.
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

ForegroundGuidedLabelUpsamplingTrees::MaskedReplaceExpr
ForegroundGuidedLabelUpsamplingTrees::maskedReplaceTree(const SetLeaf& mask, const ConstSetLeaf& source)
{
    // Any non-zero mask value counts as set: mask 1 over source label 4 gives 0, mask 0 leaves the
    // 4.
    return ImageMath::select(ImageMath::cast<bool>(mask), 0, source);
}

ForegroundGuidedLabelUpsamplingTrees::ArgmaxExpr
ForegroundGuidedLabelUpsamplingTrees::argmaxTree(const FloatLeaf& candidate, const FloatLeaf& best, int label,
                                                 const LabelLeaf& labels)
{
    // The cast fits because the caller allows at most 256 channels, so the highest label is 255.
    // The strict comparison keeps the earlier label on equal scores.
    return ImageMath::cast<unsigned char>(ImageMath::select(candidate > best, label, labels));
}

ForegroundGuidedLabelUpsamplingTrees::RunningMaxExpr
ForegroundGuidedLabelUpsamplingTrees::runningMaxTree(const FloatLeaf& candidate, const FloatLeaf& best)
{
    // The stored score can only rise from channel to channel, which keeps it equal to the score of
    // the label chosen by argmaxTree.
    return ImageMath::max(candidate, best);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ForegroundGuidedLabelUpsamplingOperation);
