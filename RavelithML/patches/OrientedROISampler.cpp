#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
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

const std::vector<std::string> kDistributionWords = {"normal", "uniform"};

/// Cleared by the first padding mode other than zero given to a GL sampler.
bool g_paddingNoticePending = true;

Eigen::Matrix4d homogeneous(const Eigen::Matrix3d& block)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = block;
    return m;
}

} // namespace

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
    if (centers)
        m_centers = std::move(centers);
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
// Placement

double OrientedROISampler::draw(Distribution distribution, double range) const
{
    if (distribution == Distribution::Uniform)
        return randomGenerator().getUniformReal<double>(-std::abs(range), std::abs(range));
    return range * std::normal_distribution<double>(0.0, 1.0)(randomGenerator().engine());
}

Eigen::Matrix3d OrientedROISampler::alignmentRotation(const Eigen::Matrix4d& setMatrix)
{
    const Eigen::Matrix3d B = setMatrix.topLeftCorner<3, 3>().inverse();
    Eigen::Matrix3d Q = Eigen::Matrix3d::Identity();
    const Vector3d candidates[] = {Vector3d::UnitX(),  -Vector3d::UnitX(), Vector3d::UnitY(),
                                   -Vector3d::UnitY(), Vector3d::UnitZ(),  -Vector3d::UnitZ()};
    for (const Vector3d& axis : {Vector3d::UnitX(), Vector3d::UnitY()})
    {
        Vector3d g = Q * axis;
        for (const Vector3d& c : candidates)
        {
            Vector3d d = B * c;
            if (g.dot(d) < 0.7071067811865475)
                continue;
            if (g.norm() > 0)
                g.normalize();
            if (d.norm() > 0)
                d.normalize();
            Q = Eigen::Quaterniond::FromTwoVectors(g, d).toRotationMatrix() * Q;
            break;
        }
    }
    return Q.inverse();
}

void OrientedROISampler::computeSampleMatrices(const SharedImageSet& images, const KeypointSet* keypoints) const
{
    m_sampleMatrices.clear();
    const std::shared_ptr<SharedImage> image = images.getShared(-1);
    if (!image)
        throw ImageSamplersException("Got empty image.");

    std::vector<Vector3d> centres;
    if (m_centers)
    {
        if (m_centers->empty())
            throw ImageSamplersException("Empty list of centers was given.");
        centres = *m_centers;
    }
    else
    {
        const double p = p_sampleFromLabelsProportion.value();
        if (!(p >= 0.0 && p <= 1.0))
            throw ImageSamplersException(
                "Invalid value, m_sampleFromLabelsProportion should be a probability in the range of [0,1]");
        const int n = p_numSamples.value();
        const int k = std::binomial_distribution<int>(std::max(n, 0), p)(randomGenerator().engine());
        if (k > 0)
        {
            centres = sampleWeightedRandom(*image, k, keypoints);
            if (centres.empty())
                centres = sampleRandom(*image, k);
        }
        if (n - k > 0)
        {
            const auto uniform = sampleRandom(*image, n - k);
            centres.insert(centres.end(), uniform.begin(), uniform.end());
        }
    }

    const Eigen::Matrix3d A = alignmentRotation(images.matrix());
    auto& rng = randomGenerator();
    for (const Vector3d& c : centres)
    {
        // The centre goes to the crop's origin, with the crop axes turned onto the image axes when aligned.
        Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
        if (p_alignCrop.value())
            M.topLeftCorner<3, 3>() = A;
        M.topRightCorner<3, 1>() = -(M.topLeftCorner<3, 3>() * c);

        if (double(p_randomRotationProbability.value()) > rng.getUniformReal<double>(0.0, 1.0))
        {
            Vector3d s;
            for (int axis = 2; axis >= 0; --axis)
                s[axis] = std::sin(draw(p_randomRotationDistribution.value(), p_randomRotationRange.value()[axis]) *
                                   0.008726646259971648);
            const double sum = s.squaredNorm();
            Eigen::Quaterniond q(sum < 1.0 ? std::sqrt(1.0 - sum) : 0.0, s.x(), s.y(), s.z());
            if (q.norm() > 0)
                q.normalize();
            M = homogeneous(q.toRotationMatrix()) * M;
        }
        if (p_yAxisDown.value())
            M = Eigen::Vector4d(1, -1, 1, 1).asDiagonal() * M;
        if (!p_randomFlippingProbability.value().isZero(0))
        {
            Eigen::Vector4d f = Eigen::Vector4d::Ones();
            for (int axis = 0; axis < 3; ++axis)
                if (double(rng.getUniformReal<float>(0.0f, 1.0f)) < p_randomFlippingProbability.value()[axis])
                    f[axis] = -1;
            M = f.asDiagonal() * M;
        }
        if (!p_randomScalingRange.value().isZero(0) &&
            double(p_randomScalingProbability.value()) > rng.getUniformReal<double>(0.0, 1.0))
        {
            Eigen::Vector4d f = Eigen::Vector4d::Ones();
            for (int axis = 0; axis < 3; ++axis)
            {
                const double r = p_randomScalingRange.value()[axis];
                if (p_randomScalingLogarithmic.value() && r > 1)
                    f[axis] = std::exp(rng.getUniformReal<double>(-std::log(r), std::log(r)));
                else if (!p_randomScalingLogarithmic.value() && r > 0)
                    f[axis] = std::max(0.001, std::abs(1 + r * rng.getNormal<double>(0.0, 1.0)));
            }
            M = f.asDiagonal() * M;
        }
        if (!p_randomShearingRange.value().isZero(0) &&
            double(p_randomShearingProbability.value()) > rng.getUniformReal<double>(0.0, 1.0))
        {
            Vector3d h;
            for (int axis = 0; axis < 3; ++axis)
                h[axis] = draw(p_randomShearingDistribution.value(), p_randomShearingRange.value()[axis]);
            Eigen::Matrix4d H = Eigen::Matrix4d::Identity();
            H(0, 1) = h.y();
            H(0, 2) = h.z();
            H(1, 0) = h.x();
            H(1, 2) = h.z();
            H(2, 0) = h.x();
            H(2, 1) = h.y();
            M = H * M;
        }
        m_sampleMatrices.push_back(M);
    }
}

std::vector<OrientedROISampler::Vector3d> OrientedROISampler::sampleRandom(const SharedImage& image, int n) const
{
    std::vector<Vector3d> centres;
    if (n <= 0)
        return centres;
    const ImageDescriptor& d = image.descriptor();
    const int64_t W = d.width(), H = d.height(), D = d.slices(), C = d.channels();
    const Vector3d e = p_roiSize.value().cast<double>().cwiseProduct(p_roiSpacing.value());
    const Vector3d v = image.matrix().topLeftCorner<3, 3>() * e;
    const Eigen::Vector3i dims{int(W), int(H), int(D)};
    Eigen::Vector3i h;
    for (int a = 0; a < 3; ++a)
        h[a] = std::min(dims[a], int(v[a] / d.spacing()[a])) / 2;
    for (int i = 0; i < n; ++i)
    {
        const auto index = randomGenerator().getUniformInteger<unsigned long>(0, uint64_t(W * H * D * C) - 1);
        const uint64_t j = index / uint64_t(C);
        Eigen::Vector3i p(int(j % W), int((j / W) % H), int(j / (W * H)));
        if (p_avoidBorders.value())
            for (int a = 0; a < 3; ++a)
                p[a] = std::min(std::max(p[a], h[a]), dims[a] - h[a]);
        centres.push_back(image.pixelToWorld(p.cast<double>()));
    }
    return centres;
}

std::vector<size_t> OrientedROISampler::sampleIndices(const SharedImage& image, int n) const
{
    std::vector<size_t> result;
    const MemImage* mem = const_cast<SharedImage&>(image).mem();
    if (!mem || n <= 0)
        return result;
    const int type = mem->descriptor().pixelType();
    const size_t count = mem->numElements();
    const bool labelMap = image.modality() == Data::LABEL;
    const bool floating = type == PixelTypes::FLOAT || type == PixelTypes::DOUBLE || type == PixelTypes::HFLOAT;
    auto& rng = randomGenerator();

    Utils::dispatchPixelType(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T* values = static_cast<const T*>(mem->data());
            if (labelMap && p_equalizeLabelClasses.value() && !floating)
            {
                std::map<T, size_t> classes;
                for (size_t i = 0; i < count; ++i)
                    if (values[i] > T(0))
                        ++classes[values[i]];
                if (classes.empty())
                    return;
                for (int draw = 0; draw < n; ++draw)
                {
                    auto cls = std::next(classes.begin(),
                                         long(rng.getUniformInteger<unsigned long>(0, classes.size() - 1)));
                    size_t j = rng.getUniformInteger<unsigned long>(0, cls->second - 1);
                    for (size_t i = 0; i < count; ++i)
                        if (values[i] == cls->first && j-- == 0)
                        {
                            result.push_back(i);
                            break;
                        }
                }
                return;
            }
            if (labelMap)
            {
                if (p_equalizeLabelClasses.value())
                    Log::write(Log::Warning, "",
                               "equalize_label_classes is not supported for floating-point label maps; falling back "
                               "to per-voxel uniform sampling.");
                std::vector<size_t> candidates;
                candidates.reserve(count / 8);
                for (size_t i = 0; i < count; ++i)
                    if (values[i] > T(0))
                        candidates.push_back(i);
                if (candidates.empty())
                    return;
                for (int draw = 0; draw < n; ++draw)
                    result.push_back(candidates[size_t(rng.getUniformInteger<int>(0, int(candidates.size()) - 1))]);
                return;
            }
            // Every non-zero element weighs one: n sorted thresholds found in one walk.
            size_t total = 0;
            for (size_t i = 0; i < count; ++i)
                total += values[i] != T(0);
            if (total == 0)
                return;
            std::vector<float> thresholds(static_cast<size_t>(n));
            for (float& t : thresholds)
                t = rng.getUniformReal<float>(0.0f, float(total));
            std::sort(thresholds.begin(), thresholds.end());
            double running = 0;
            size_t next = 0;
            for (size_t i = 0; i < count && next < thresholds.size(); ++i)
            {
                running += values[i] != T(0) ? 1.0 : 0.0;
                while (next < thresholds.size() && float(running) > thresholds[next])
                {
                    result.push_back(i);
                    ++next;
                }
            }
        },
        [] {});
    return result;
}

std::vector<OrientedROISampler::Vector3d> OrientedROISampler::sampleWeightedRandom(const SharedImage& image, int n,
                                                                                   const KeypointSet* keypoints) const
{
    std::vector<Vector3d> centres;
    if (keypoints)
    {
        if (keypoints->size() == 0)
            return centres;
        std::vector<Vector3d> points;
        for (const auto& frame : keypoints->frames())
            for (const auto& channel : frame)
                points.insert(points.end(), channel.begin(), channel.end());
        if (points.empty())
            return centres;
        for (int i = 0; i < n; ++i)
            centres.push_back(points[randomGenerator().getUniformInteger<unsigned long>(0, points.size() - 1)]);
    }
    else
    {
        const ImageDescriptor& d = image.descriptor();
        const uint64_t W = uint64_t(d.width()), H = uint64_t(d.height()), C = uint64_t(d.channels());
        const Eigen::Matrix4d toWorld = image.pixelToWorldMatrix();
        for (size_t index : sampleIndices(image, n))
        {
            const uint64_t j = index / C;
            const Eigen::Vector4d p(double(j % W), double((j / W) % H), double(j / (W * H)), 1.0);
            centres.push_back((toWorld * p).head<3>());
        }
    }
    if (p_randomJitterRange.value().cwiseAbs().maxCoeff() <= 1e-12)
        return centres;
    for (Vector3d& c : centres)
        for (int axis = 2; axis >= 0; --axis)
            c[axis] += draw(p_randomJitterDistribution.value(), p_randomJitterRange.value()[axis]);
    return centres;
}

// ------------------------------------------------------------------------------------------------------------
// Processing

void OrientedROISampler::process(DataItem& item)
{
    if (const auto batch = item.batchSize(); batch && *batch > 1)
        throwOperationError("Samplers only work for single-frame image sets, please split the image set beforehand.");

    const auto& elements = item.elements();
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
    if (m_sampleMatrices.empty())
        throwOperationError("ROI computation failed, probably no label image or keypoint element was present while "
                            "sample_from_labels is set.");

    // The result is built beside the item, which stays as it was until everything has been cropped.
    DataItem result = item.clone(DataElement::EmptyCopy);
    const size_t n = m_sampleMatrices.size();
    for (const auto& [name, element] : elements)
    {
        const bool selected = !applyTo() || applyTo()->count(name);
        auto* image = dynamic_cast<ImageElement*>(element.get());
        if (selected && image)
            result.set(name, std::shared_ptr<SharedImageSet>(extractROI(image->sis().get(), std::nullopt)));
        else if (selected && n > 1)
        {
            std::vector<std::shared_ptr<DataElement>> copies;
            for (size_t i = 0; i < n; ++i)
                copies.push_back(element->clone(DataElement::DeepCopy));
            result.set(name, std::shared_ptr<DataElement>(DataElement::stack(copies)));
        }
        else
            result.set(name, element);
    }
    item = std::move(result);
}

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
    auto result = images->clone(SharedImageSet::NoImages);
    const std::shared_ptr<SharedImage> focus = images->getShared(-1);
    const Eigen::Matrix4d F = focus->matrix();
    const InterpolationMode interpolation = isSemanticSegmentationMap(*images) ? InterpolationMode::Nearest
                                                                               : InterpolationMode::Linear;
    const PaddingMode padding = paddingModeForImage(*images);
    for (const Eigen::Matrix4d& M : m_sampleMatrices)
    {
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
    if (shouldRunOnGPU(computingDevice(), &images, true, [](std::string&&) {}))
    {
        auto batches = AlgorithmUtils::executeBatchedChannels(images, [&](SharedImageSet* batch) {
            OwningDataList out;
            ImageDescriptor d = batch->get(-1)->descriptor();
            d.setDimensions(size);
            d.setSpacing(spacing, d.isMetric());
            auto target = std::make_shared<GlImage>(d);
            if (!sampleGPU(batch->getShared(-1)->sharedGl(), target, F, M, interpolation, padding))
                return out;
            auto crops = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(target));
            crops->setMatrix(0, M);
            out.add(std::move(crops));
            return out;
        });
        if (!batches || batches->empty())
            return nullptr;
        std::shared_ptr<SharedImage> crop = batches->extractFirstImage()->getShared(-1);
        if (crop)
            crop->setModality(images.modality());
        return crop;
    }

    ImageDescriptor d = images.get(-1)->descriptor();
    d.setDimensions(size);
    d.setSpacing(spacing, d.isMetric());
    ImageResamplingAlgorithm resampler(&images, {ImageDescriptorWorld(d, M.inverse())});
    resampler.p_keepAttributes = true;
    resampler.p_forceCPU = true;
    resampler.p_interpolationMode = int(interpolation);
    if (padding != PaddingMode::Zero)
        throwOperationError("OrientedROISampler in CPU mode only supports zero padding");
    resampler.compute();
    OwningDataList output = resampler.takeOutput();
    const auto crops = output.empty() ? nullptr : output.extractFirstImage();
    return crops ? crops->getShared(-1) : nullptr;
}

bool OrientedROISampler::sampleGPU(const std::shared_ptr<const GlImage>& input, const std::shared_ptr<GlImage>& output,
                                   Eigen::Matrix4d F, Eigen::Matrix4d M, InterpolationMode interpolation,
                                   PaddingMode padding) const
{
    if (!input || !output)
        return false;
    const bool is3D = input->descriptor().slices() > 1;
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
        Log::write(Log::Error, "ML.OrientedROISampler", "{}", e.what());
        return false;
    }
}

std::string OrientedROISampler::programDefines(InterpolationMode interpolation, bool is3D)
{
    std::string defines = interpolation == InterpolationMode::Nearest ? "#define NEAREST_NEIGHBOR\n" : "";
    return defines + (is3D ? "#define FILTER_3D\n" : "#define FILTER_2D\n");
}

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
    if (padding == PaddingMode::Zero)
    {
        sampler.setWrapping(GL::Sampler::ClampToBorder);
        sampler.setBorderColor(0, 0, 0, 0);
        return;
    }
    if (g_paddingNoticePending)
    {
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
