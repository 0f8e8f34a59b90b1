/*
 * Resamples boxes of a given size and spacing out of images, one for each matrix in
 * m_sampleMatrices, so that a box may be turned, sheared or scaled against the voxel grid. process
 * first has computeSampleMatrices fill that shared list from one image, a label map or keypoints,
 * and then calls extractROI for every selected image, so all of them are cut alike. extractROI
 * only reads the list, which must therefore be filled before. Each crop comes from sample, which
 * runs a cached GL program or the CPU resampler. The constructor also attaches the conditions
 * under which each random setting takes effect.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/patches/OrientedROISampler.h>

#include <Ravelith/Algorithm/AlgorithmUtils.h>
#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/GL/ImageProgram.h>
#include <Ravelith/GL/Sampler.h>
#include <Ravelith/Image/GlImage.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace Ravelith::ML {

namespace {

// Has to match the words of distributionToString and stringToDistribution, which are handed to the
// same parameters.
const std::vector<std::string> kDistributionWords = {"normal", "uniform"};

/// Cleared by the first padding mode other than zero given to a GL sampler.
bool g_paddingNoticePending = true;

} // namespace

// The initialisers declare each parameter with its key, its default and, for the chances, a second
// key; the body then sets limits, copies the arguments over the defaults and attaches the effects.
// A new random setting needs its place in each of these steps, and in drawsAfter if it draws
// numbers.
OrientedROISampler::OrientedROISampler(Eigen::Vector3i roiSize, Vector3d roiSpacing, int numSamples,
                                       Vector3d randomRotationRange, Vector3d randomFlippingProbability,
                                       Vector3d randomShearingRange, Vector3d randomScalingRange,
                                       Vector3d randomJitterRange, double sampleFromLabelsProportion, bool avoidBorders,
                                       bool alignCrop, std::optional<std::vector<Vector3d>> centers,
                                       bool randomScalingLogarithmic, float randomRotationProbability,
                                       float randomShearingProbability, float randomScalingProbability, bool yAxisDown,
                                       bool squeeze, Distribution randomRotationDistribution,
                                       Distribution randomShearingDistribution, Distribution randomJitterDistribution,
                                       bool equalizeLabelClasses)
    : ImageROISampler("OrientedROISampler", PaddingMode::Zero, PaddingMode::Zero)
    , p_roiSize("roi_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes)
    , p_roiSpacing("roi_spacing", Vector3d::Ones(), this, ParamRequired::Yes)
    , p_numSamples("num_samples", 1, this)
    , p_randomRotationProbability("random_rotation_probability", 1.0f, this, ParamRequired::No,
                                  "random_rotation_chance")
    , p_randomRotationRange("random_rotation_range", Vector3d::Zero(), this)
    , p_randomRotationDistribution("random_rotation_distribution", Distribution::Normal, this, ParamRequired::No, {},
                                   distributionToString, stringToDistribution, kDistributionWords)
    , p_randomFlippingProbability("random_flipping_probability", Vector3d::Zero(), this, ParamRequired::No,
                                  "random_flipping_chance")
    , p_randomShearingProbability("random_shearing_probability", 1.0f, this, ParamRequired::No,
                                  "random_shearing_chance")
    , p_randomShearingRange("random_shearing_range", Vector3d::Zero(), this)
    , p_randomShearingDistribution("random_shearing_distribution", Distribution::Normal, this, ParamRequired::No, {},
                                   distributionToString, stringToDistribution, kDistributionWords)
    , p_randomScalingProbability("random_scaling_probability", 1.0f, this, ParamRequired::No, "random_scaling_chance")
    , p_randomScalingRange("random_scaling_range", Vector3d::Zero(), this)
    , p_randomScalingLogarithmic("random_scaling_logarithmic", false, this)
    , p_randomJitterRange("random_jitter_range", Vector3d::Zero(), this)
    , p_randomJitterDistribution("random_jitter_distribution", Distribution::Normal, this, ParamRequired::No, {},
                                 distributionToString, stringToDistribution, kDistributionWords)
    , p_sampleFromLabelsProportion("sample_from_labels_proportion", 0.0, this)
    , p_equalizeLabelClasses("equalize_label_classes", false, this)
    , p_avoidBorders("avoid_borders", false, this)
    , p_yAxisDown("y_axis_down", false, this)
    , p_squeeze("squeeze", false, this)
    , p_alignCrop("align_crop", false, this)
{
    // The values feed the matrices and the voxel size of the crops, where a single NaN or infinity
    // would spread to every coordinate. The spacing must also lie above 0, because sample writes
    // it into the crop's descriptor as the size of a voxel.
    p_roiSpacing.setFiniteOnly();
    p_roiSpacing.setOnlyAbove(0.0);
    p_randomRotationProbability.setFiniteOnly();
    p_randomRotationRange.setFiniteOnly();
    p_randomFlippingProbability.setFiniteOnly();
    p_randomShearingProbability.setFiniteOnly();
    p_randomShearingRange.setFiniteOnly();
    p_randomScalingProbability.setFiniteOnly();
    p_randomScalingRange.setFiniteOnly();
    p_randomJitterRange.setFiniteOnly();
    p_sampleFromLabelsProportion.setFiniteOnly();
    p_roiSize = roiSize;
    p_roiSpacing = roiSpacing;
    p_numSamples = numSamples;
    p_randomRotationRange = randomRotationRange;
    p_randomFlippingProbability = randomFlippingProbability;
    p_randomShearingRange = randomShearingRange;
    p_randomScalingRange = randomScalingRange;
    p_randomJitterRange = randomJitterRange;
    p_sampleFromLabelsProportion = sampleFromLabelsProportion;
    p_avoidBorders = avoidBorders;
    p_alignCrop = alignCrop;
    p_randomScalingLogarithmic = randomScalingLogarithmic;
    p_randomRotationProbability = randomRotationProbability;
    p_randomShearingProbability = randomShearingProbability;
    p_randomScalingProbability = randomScalingProbability;
    p_yAxisDown = yAxisDown;
    p_squeeze = squeeze;
    p_randomRotationDistribution = randomRotationDistribution;
    p_randomShearingDistribution = randomShearingDistribution;
    p_randomJitterDistribution = randomJitterDistribution;
    p_equalizeLabelClasses = equalizeLabelClasses;
    // Given centres fix the number of samples: drawsAfter counts them in place of num_samples
    // whenever m_centers holds a value. Without the argument m_centers is left as it is.
    if (centers)
        m_centers = std::move(centers);

    // A random shear of a range of 0 on every axis is none, and draws nothing: its chance and its distribution take
    // effect with a range other than 0 on an axis (below 0 as above: the draws take its size). The turn draws its
    // chance for every sample and its angles whenever the chance passes, whatever the range: without a range other
    // than 0 every angle is 0, and its chance and its distribution turn by nothing, while the draws that they decide
    // move those that follow (the flips, scalings, shears and later samples of an item, and the draws of later items).
    // A scaling range that is not zero on every axis draws the chance of scaling for every sample; a factor is drawn
    // for an axis whose range is above 0, or above 1 in logarithmic scaling, and every other range scales that axis by
    // 1 without a draw: a range that scales no axis scales by nothing, while its draws move the shears and later
    // samples. Each of these is named so, saying what its draws move, not as a setting that is not used. The chance of
    // scaling takes effect where a factor is drawn, the choice of the logarithm where a range is above 0 and the chance
    // of scaling above 0. A chance of 0 or below never passes: the angles of a turn, and the distribution of a shear,
    // take effect only with their chance above 0. The label
    // classes are equalised, and the centres jittered (by a range other than 0), among the centres drawn from labels.
    const auto withRange = [](AdvancedParameter<Vector3d, Operation>& range) {
        // range is a reference to a member, so the inner function may keep it after the
        // constructor has ended. isZero(0) compares with no tolerance: 1e-9 or a negative value
        // counts as a range other than 0.
        return usedOnlyWith(range.name() + " other than 0 on an axis", [&range] { return !range.value().isZero(0); });
    };
    p_randomShearingProbability.addEffect(withRange(p_randomShearingRange));
    // The shear's factors are drawn only where its chance passes, which a chance of 0 or below never does.
    p_randomShearingDistribution.addEffect(
        usedOnlyWith("random_shearing_range other than 0 on an axis and random_shearing_probability above 0", [this] {
            return !p_randomShearingRange.value().isZero(0) && p_randomShearingProbability.value() > 0.0f;
        }));
    // The angles are drawn only where the turn's chance passes.
    p_randomRotationRange.addEffect(usedOnlyWith("random_rotation_probability above 0",
                                                 [this] { return p_randomRotationProbability.value() > 0.0f; }));
    // A range of (0.5, 0, 0) scales in linear mode but not in logarithmic mode, where the limit is
    // 1; (1.2, 0, 0) scales in both. One axis above the limit is enough.
    const auto scales = [this] {
        const Vector3d& range = p_randomScalingRange.value();
        return (range.array() > (p_randomScalingLogarithmic.value() ? 1.0 : 0.0)).any();
    };
    // The draws after those of a sample's turn (`turn`) or of its chance of scaling (`it`), which they move: within
    // the item where it has more to draw, and those of later items always.
    const auto drawsAfter = [this](bool turn, const std::string& it) {
        std::vector<std::string> after;
        // The order of the tests is the order of the draws within a sample: turn, flips, scaling,
        // shears. Flips and scalings are therefore named only when the question is about the turn,
        // while shears follow both. A change in the order of the draws has to be repeated here.
        if (turn && !p_randomFlippingProbability.value().isZero(0))
            after.emplace_back("flips");
        if (turn && !p_randomScalingRange.value().isZero(0))
            after.emplace_back("scalings");
        if (!p_randomShearingRange.value().isZero(0))
            after.emplace_back("shears");
        if ((m_centers ? int(m_centers->size()) : p_numSamples.value()) > 1)
            after.emplace_back("later samples");
        if (after.empty())
            return std::string("only the draws of later items");
        // Joins the parts with commas and a final "and". With flips, a scaling range and three
        // samples but no shear, the turn's text reads "the draws after them: the flips, scalings
        // and later samples of an item, and those of later items".
        std::string items = after.front();
        for (size_t i = 1; i < after.size(); ++i)
            items += (i + 1 == after.size() ? " and " : ", ") + after[i];
        return "the draws after " + it + ": the " + items + " of an item, and those of later items";
    };
    const std::string turnsOnlyWith = "turns only with random_rotation_range other than 0 on an axis";
    // The entries that end in true return a whole sentence with the parameter's key; those without
    // it return only a clause beginning with "it is used only with". An empty string means there
    // is nothing to report.
    p_randomRotationProbability.addEffect(
        {turnsOnlyWith,
         [this, drawsAfter](const Properties&, const std::string& key) {
             if (!p_randomRotationRange.value().isZero(0))
                 return std::string();
             return "Parameter '" + key +
                    "' was specified but turns by 0 (every angle is 0 without 'random_rotation_range' other than 0 "
                    "on an axis; the draws of the angles, which it decides, still move " +
                    drawsAfter(true, "them") + ").";
         },
         true});
    // Two cases are told apart. With a chance of 0 or below no angle is drawn, so the distribution
    // is not used at all; with a chance above 0 but a range of 0 the angles are drawn and are all
    // 0, so the setting still moves the later draws.
    p_randomRotationDistribution.addEffect(
        {turnsOnlyWith + ", random_rotation_probability above 0",
         [this, drawsAfter](const Properties&, const std::string& key) {
             if (p_randomRotationProbability.value() <= 0.0f)
                 return "Parameter '" + key +
                        "' was specified but not used during the configuration of the operation (it is used only with "
                        "'random_rotation_probability' above 0, and no sample turns).";
             if (!p_randomRotationRange.value().isZero(0))
                 return std::string();
             return "Parameter '" + key +
                    "' was specified but turns by 0 (every angle is 0 without 'random_rotation_range' other than 0 "
                    "on an axis; the draws of the angles, which it shapes, still move " +
                    drawsAfter(true, "them") + ").";
         },
         true});
    p_randomScalingProbability.addEffect(
        {"used only with random_scaling_range above 0 on an axis, above 1 with random_scaling_logarithmic: true",
         [scales](const Properties&, const std::string&) {
             return scales() ? std::string()
                             : std::string("it is used only with 'random_scaling_range' above 0 on an axis, above 1 "
                                           "with 'random_scaling_logarithmic: true'");
         }});
    // A range of 0 on every axis gets no remark, since it is simply no scaling. The remark is for
    // a range such as (-0.1, 0, 0), or (0.8, 0, 0) in logarithmic mode, which scales nothing and
    // yet costs a draw per sample.
    p_randomScalingRange.addEffect(
        {"scales only above 0 on an axis, above 1 with random_scaling_logarithmic: true",
         [this, scales, drawsAfter](const Properties&, const std::string& key) {
             if (scales() || p_randomScalingRange.value().isZero(0))
                 return std::string();
             return "Parameter '" + key + "' was specified but scales by 1 (" +
                    (p_randomScalingLogarithmic.value()
                         ? "with 'random_scaling_logarithmic: true' a range of 1 or below scales no axis"
                         : "a range of 0 or below scales no axis") +
                    "; it still draws the chance of scaling for every sample, which moves " +
                    drawsAfter(false, "it") + ").";
         },
         true});
    // The limit is 0 here and not the one of scales: a range of 0.5 scales in linear mode and does
    // nothing in logarithmic mode, so the choice between the two already matters.
    p_randomScalingLogarithmic.addEffect(
        usedOnlyWith("random_scaling_range above 0 on an axis and random_scaling_probability above 0", [this] {
            return (p_randomScalingRange.value().array() > 0).any() && p_randomScalingProbability.value() > 0.0f;
        }));
    const auto fromLabels = [this] { return p_sampleFromLabelsProportion.value() > 0.0; };
    // The two parameters hold different value types, so the loop goes through pointers to their
    // common base.
    for (ParameterBase* parameter : std::vector<ParameterBase*>{&p_equalizeLabelClasses, &p_randomJitterRange})
        parameter->addEffect(usedOnlyWith("sample_from_labels_proportion above 0", fromLabels));
    p_randomJitterDistribution.addEffect(
        usedOnlyWith("random_jitter_range other than 0 on an axis and sample_from_labels_proportion above 0",
                     [this, fromLabels] { return !p_randomJitterRange.value().isZero(0) && fromLabels(); }));
}

OrientedROISampler::~OrientedROISampler()
{
    m_centers.reset();
    m_sampleMatrices.clear();
    m_programCache.clear();
}

std::string OrientedROISampler::distributionToString(Distribution distribution)
{
    return distribution == Distribution::Uniform ? "uniform" : "normal";
}

// Case does not matter, so "Uniform" is accepted. An unknown word throws instead of falling back
// to a default, and the message repeats it as it was written.
OrientedROISampler::Distribution OrientedROISampler::stringToDistribution(const std::string& word)
{
    const std::string lower = String::toLowerCopy(word);
    if (lower == "uniform")
        return Distribution::Uniform;
    if (lower == "normal")
        return Distribution::Normal;
    throw std::runtime_error("Unknown distribution '" + word + "', supported: ['normal', 'uniform']");
}

// ------------------------------------------------------------------------------------------------------------
// Processing

void OrientedROISampler::process(DataItem& item)
{
    // A single frame is required because each crop becomes a frame of the result: the frame index
    // then stands for the sample, not for an input image.
    if (const auto batch = item.batchSize(); batch && *batch > 1)
        throwOperationError("Samplers only work for single-frame image sets, please split the image set beforehand.");
    reportApplyTo(item, true);

    const auto& elements = item.elements();
    // The first image of the item, target or not, and the first target of each kind. The choice
    // follows the order of the item's elements and ignores apply_to, which only decides further
    // down what is cropped.
    std::shared_ptr<SharedImageSet> firstImage, targetImage;
    std::shared_ptr<KeypointSet> targetPoints;
    int targets = 0;
    for (const auto& [name, element] : elements)
    {
        if (auto* image = dynamic_cast<ImageElement*>(element.get()))
        {
            if (!firstImage)
                firstImage = image->sis();
            if (image->isTarget())
            {
                ++targets;
                if (!targetImage)
                    targetImage = image->sis();
            }
        }
        else if (auto* points = dynamic_cast<KeypointsElement*>(element.get()); points && points->isTarget())
        {
            // Label maps and keypoints go into one count, so one of each already triggers the
            // warning below. The label map is then the one that is used.
            ++targets;
            if (!targetPoints)
                targetPoints = points->keypoints();
        }
    }

    if (requiresLabel())
    {
        if (targets > 1)
            Log::write(Log::Warning, "",
                       "Multiple label images or label keypoints are defined; selection will be "
                       "ambiguous.");
        // A label map serves as image and label in one call. Keypoints are passed together with
        // the first image instead, which is why they cannot be used in an item without an image.
        if (targetImage)
            computeSampleMatrices(*targetImage, nullptr);
        else if (targetPoints)
        {
            if (!firstImage)
                throwOperationError("No image element avaible for sampler");
            computeSampleMatrices(*firstImage, targetPoints.get());
        }
        else
            throwOperationError("Label image or keypoint element was required for the sampler, but was not found");
    }
    else
    {
        if (!firstImage)
            throwOperationError("No image element available for sampler");
        computeSampleMatrices(*firstImage, nullptr);
    }
    // Without this check every selected image would be replaced by a set without frames, since
    // extractROI adds one crop per matrix.
    if (m_sampleMatrices.empty())
        throwOperationError("ROI computation failed, probably no label image or keypoint element was present while "
                            "sample_from_labels is set.");

    // The result is built beside the item, which stays as it was until everything has been cropped.
    DataItem result = item.clone(DataElement::EmptyCopy);
    const size_t n = m_sampleMatrices.size();
    for (const auto& [name, element] : elements)
    {
        // An element left out by apply_to is handed on as the same shared object, neither copied
        // nor repeated, even when several samples are drawn.
        const bool selected = !applyTo() || applyTo()->count(name);
        auto* image = dynamic_cast<ImageElement*>(element.get());
        // The matrices are already in m_sampleMatrices, so no box is passed and none is computed
        // again. Drawing anew for each image would break the alignment between an image and its
        // label map.
        if (selected && image)
            result.set(name, std::shared_ptr<SharedImageSet>(extractROI(image->sis().get(), std::nullopt)));
        else if (selected && n > 1)
        {
            // Other selected elements are repeated to match the crops: with 3 samples an image
            // becomes 3 frames and a keypoint element a stack of 3 copies. The copies are not
            // transformed.
            std::vector<std::shared_ptr<DataElement>> copies;
            for (size_t i = 0; i < n; ++i)
                copies.push_back(element->clone(DataElement::DeepCopy));
            result.set(name, std::shared_ptr<DataElement>(DataElement::stack(copies)));
        }
        else
            result.set(name, element);
    }
    // Has to stay last: the code above reads the elements from item, and an exception on the way
    // leaves it unchanged.
    item = std::move(result);
}

// The result is the matrices left in m_sampleMatrices, not the return value: an offset and an
// extent cannot describe a turned box, so there is never a value. When this is called outside
// process, it must come before extractROI. Each call computes the matrices again.
std::optional<RegionOfInterest> OrientedROISampler::computeROI(const SharedImageSet* images) const
{
    if (!images)
        throw ImageSamplersException("Got empty image.");
    computeSampleMatrices(*images, nullptr);
    return std::nullopt;
}

std::unique_ptr<SharedImageSet> OrientedROISampler::extractROI(const SharedImageSet* images,
                                                               std::optional<RegionOfInterest>) const
{
    if (!images || images->empty())
        throw ImageSamplersException("Got empty image.");
    // Starts without frames and gains one per matrix, in the order of m_sampleMatrices, so frame i
    // of every image cut in one run belongs to the same sample.
    auto result = images->clone(SharedImageSet::NoImages);
    const std::shared_ptr<SharedImage> focus = images->getShared(-1);
    const Eigen::Matrix4d F = focus->matrix();
    // Blending label values would invent labels: halfway between 1 and 3, linear interpolation
    // gives 2. Label maps therefore take the nearest voxel.
    const InterpolationMode interpolation = isSemanticSegmentationMap(*images) ? InterpolationMode::Nearest
                                                                               : InterpolationMode::Linear;
    const PaddingMode padding = paddingModeForImage(*images);
    // Comes before the loop, so that a size no image can have is reported before any crop is
    // allocated.
    checkRoiFits(images, p_roiSize.value());
    for (const Eigen::Matrix4d& M : m_sampleMatrices)
    {
        // A one-dimensional image is not resampled. It is copied once per matrix, which keeps its
        // number of frames equal to that of the other images.
        if (focus->descriptor().dimension() == 1)
        {
            result->add(std::shared_ptr<SharedImage>(focus->clone()));
            continue;
        }
        auto crop = sample(*images, F, M, p_roiSize.value(), p_roiSpacing.value(), interpolation, padding);
        if (!crop)
            throw ImageSamplersException("Failed to sample from source image");
        if (p_squeeze.value())
            flatten(*crop);
        result->add(crop);
    }
    return result;
}

// Drops the first axis of length 1 and moves the later ones up: 1x64x32 and 64x1x32 both become
// 64x32x1, while 64x64x1 stays as it is. A crop without such an axis throws. The pixels can be
// copied in one block, because removing an axis of length 1 does not change their order in memory.
void OrientedROISampler::flatten(SharedImage& crop)
{
    ImageDescriptor d = crop.descriptor();
    const Eigen::Vector3i size = d.dimensions();
    if (size.x() == 1)
        d.setDimensions({size.y(), size.z(), 1});
    else if (size.y() == 1)
        d.setDimensions({size.x(), size.z(), 1});
    else if (size.z() == 1)
        return;
    else
        throw ImageSamplersException("Can't flatten image, none of the dimensions is 1");
    std::shared_ptr<MemImage> flat = MemImage::create(d);
    std::memcpy(flat->data(), crop.mem()->data(), d.byteSize());
    crop.update(flat);
}

// ------------------------------------------------------------------------------------------------------------
// Resampling

std::shared_ptr<SharedImage> OrientedROISampler::sample(const SharedImageSet& images, Eigen::Matrix4d F,
                                                        Eigen::Matrix4d M, const Eigen::Vector3i& size,
                                                        const Vector3d& spacing, InterpolationMode interpolation,
                                                        PaddingMode padding) const
{
    // The GL path handles each padding mode that applyPaddingToGlSampler knows, the CPU path below
    // only zero. With another mode the same configuration can therefore work on one device and
    // throw on the other.
    if (shouldRunOnGPU(computingDevice(), &images, true, [](std::string&&) {}))
    {
        auto batches = AlgorithmUtils::executeBatchedChannels(images, [&](SharedImageSet* batch) {
            OwningDataList out;
            // The crop takes over the descriptor of the batch, such as its pixel type, and only
            // size and spacing are replaced. isMetric() is passed back in, so that setting the
            // spacing does not change that flag.
            ImageDescriptor d = batch->get(-1)->descriptor();
            d.setDimensions(size);
            d.setSpacing(spacing, d.isMetric());
            auto target = std::make_shared<GlImage>(d);
            // An empty list stands for failure. sample turns a missing or empty result into null,
            // and extractROI turns null into an exception.
            if (!sampleGPU(batch->getShared(-1)->sharedGl(), target, F, M, interpolation, padding))
                return out;
            auto crops = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(target));
            // Gives the crop the matrix it was sampled with, so that it keeps its place in the
            // world.
            crops->setMatrix(0, M);
            out.add(std::move(crops));
            return out;
        });
        if (!batches || batches->empty())
            return nullptr;
        std::shared_ptr<SharedImage> crop = batches->extractFirstImage()->getShared(-1);
        // The GL target is made from a descriptor alone, so the modality is copied from the input
        // set by hand.
        if (crop)
            crop->setModality(images.modality());
        return crop;
    }

    ImageDescriptor d = images.get(-1)->descriptor();
    d.setDimensions(size);
    d.setSpacing(spacing, d.isMetric());
    // The descriptor takes the inverse of M, the direction from the crop to the world. F is not
    // needed on this path: the resampler gets the whole input set, while the GL program is given
    // the matrix explicitly.
    ImageResamplingAlgorithm resampler(&images, {ImageDescriptorWorld(d, M.inverse())});
    resampler.p_keepAttributes = true;
    resampler.p_forceCPU = true;
    // Passed as a plain number, so the values of InterpolationMode have to agree with those the
    // resampler expects.
    resampler.p_interpolationMode = int(interpolation);
    if (padding != PaddingMode::Zero)
        throwOperationError("OrientedROISampler in CPU mode only supports zero padding");
    resampler.compute();
    OwningDataList output = resampler.takeOutput();
    const auto crops = output.empty() ? nullptr : output.extractFirstImage();
    // The returned pointer shares ownership of the crop, which therefore outlives the list and the
    // set it was taken from.
    return crops ? crops->getShared(-1) : nullptr;
}

bool OrientedROISampler::sampleGPU(const std::shared_ptr<const GlImage>& input, const std::shared_ptr<GlImage>& output,
                                   Eigen::Matrix4d F, Eigen::Matrix4d M, InterpolationMode interpolation,
                                   PaddingMode padding) const
{
    if (!input || !output)
        return false;
    // The filter follows the input and not the crop: an image of one slice uses the 2-D variant
    // even when the box is several slices deep.
    const bool is3D = input->descriptor().slices() > 1;
    // operator[] inserts a null entry for a new key, and program is a reference to it. When the
    // program cannot be made the entry is erased, so program must not be touched after that; the
    // next call tries again.
    auto& program = m_programCache[{interpolation, is3D}];
    if (!program)
    {
        program = prepareGLProgram(interpolation, is3D);
        if (!program)
        {
            m_programCache.erase({interpolation, is3D});
            Log::write(Log::Error, "ML.OrientedROISampler", "Failed to create sampling shader");
            return false;
        }
    }
    try
    {
        const ImageDescriptor& in = input->descriptor();
        const ImageDescriptor& out = output->descriptor();
        program->enable();
        // The arguments are set while the program is enabled, and the images are unbound before it
        // is disabled.
        program->setArgument("_inTextureSize", in.dimensions());
        program->setArgument("_outTextureSize", out.dimensions());
        program->setArgument("_overallMatrix", overallMatrix(in.extent(), out.extent(), F, M));
        GL::Sampler sampler;
        applyPaddingToGlSampler(sampler, padding);
        program->setArgument("_overrideBoundCheck", true);
        program->setArgument("_texture", *input, sampler);
        program->setArgument("_facts", Eigen::Vector3i(1, 1, 1));
        program->compute(*output);
        program->unbindImages();
        program->disable();
        return true;
    }
    catch (const std::runtime_error& e)
    {
        // A runtime_error is logged and becomes false; exceptions of other types pass through to
        // the caller.
        Log::write(Log::Error, "ML.OrientedROISampler", "{}", e.what());
        return false;
    }
}

// The text depends on exactly the two values that form the key of m_programCache. A define that
// depended on anything else would need a place in that key, or a cached program of the wrong
// variant would be used.
std::string OrientedROISampler::programDefines(InterpolationMode interpolation, bool is3D)
{
    std::string defines = interpolation == InterpolationMode::Nearest ? "#define NEAREST_NEIGHBOR\n" : "";
    return defines + (is3D ? "#define FILTER_3D\n" : "#define FILTER_2D\n");
}

// Any exception while the program is being made becomes null, which sampleGPU logs and reports as
// a failed sample.
std::unique_ptr<GL::ImageProgram> OrientedROISampler::prepareGLProgram(InterpolationMode interpolation, bool is3D)
{
    try
    {
        return std::make_unique<GL::ImageProgram>("RavelithLib/GL/ImageResampling.frag",
                                                  programDefines(interpolation, is3D), false, 0, 2);
    }
    catch (...)
    {
        return nullptr;
    }
}

Eigen::Matrix4d OrientedROISampler::overallMatrix(const Vector3d& inputExtent, const Vector3d& outputExtent,
                                                  const Eigen::Matrix4d& F, const Eigen::Matrix4d& M)
{
    Eigen::Matrix4d B = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d C = Eigen::Matrix4d::Identity();
    for (int a = 0; a < 3; ++a)
    {
        B(a, a) = 1.0 / inputExtent[a];
        B(a, 3) = 0.5;
        C(a, a) = outputExtent[a];
        C(a, 3) = -0.5 * outputExtent[a];
    }
    return B * F * M.inverse() * C;
}

void OrientedROISampler::applyPaddingToGlSampler(GL::Sampler& sampler, PaddingMode padding)
{
    // Zero padding is a border colour of 0 in every channel, read wherever a coordinate leaves the
    // input texture.
    if (padding == PaddingMode::Zero)
    {
        sampler.setWrapping(GL::Sampler::ClampToBorder);
        sampler.setBorderColor(0, 0, 0, 0);
        return;
    }
    if (g_paddingNoticePending)
    {
        // Cleared before the message is written, so the notice appears for the first such sampler
        // and not for later ones, whichever object asks.
        g_paddingNoticePending = false;
        Log::write(Log::Warning, "",
                   "The padding mode used to be ignored by the sampler and was always padding with zeros. If you "
                   "are specifying another padding mode, be aware that the behaviour might have changed.");
    }
    if (padding == PaddingMode::Mirror)
        sampler.setWrapping(GL::Sampler::MirroredRepeat);
    else if (padding == PaddingMode::Clamp)
        sampler.setWrapping(GL::Sampler::ClampToEdge);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(OrientedROISampler);
