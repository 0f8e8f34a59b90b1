/*
 * Chooses where the crops lie by building one world-to-crop matrix per centre and leaving the list
 * in the sampler's mutable state for the extraction step. Centres come from the fixed list or from
 * a random split between guided and uniform draws; guided ones are voxel indices or keypoints
 * turned into world positions and then jittered. Each matrix starts with the translation of its
 * centre, and every later step is multiplied from the left, so it acts in crop space about that
 * centre. All randomness comes from the one shared generator, so the number and order of draws
 * decide what a given seed produces.
 */
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/patches/OrientedROISampler.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Data/Data.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

// The placement of the oriented sampler's crops: centres and world-to-crop matrices.

namespace Ravelith::ML {

namespace {

// The translation stays zero, so multiplying by the result from the left keeps a centre that
// already sits at the origin there.
Eigen::Matrix4d homogeneous(const Eigen::Matrix3d& block)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = block;
    return m;
}

} // namespace

double OrientedROISampler::draw(Distribution distribution, double range) const
{
    if (distribution == Distribution::Uniform)
        return randomGenerator().getUniformReal<double>(-std::abs(range), std::abs(range));
    // The distribution object is new on each call, so no spare normal value is carried over and a
    // draw depends on the generator's state alone.
    return range * std::normal_distribution<double>(0.0, 1.0)(randomGenerator().engine());
}

Eigen::Matrix3d OrientedROISampler::alignmentRotation(const Eigen::Matrix4d& setMatrix)
{
    // The columns of the inverse are the image axes seen in world space, so B * c below is the
    // world direction of a signed image axis.
    const Eigen::Matrix3d B = setMatrix.topLeftCorner<3, 3>().inverse();
    Eigen::Matrix3d Q = Eigen::Matrix3d::Identity();
    const Vector3d candidates[] = {Vector3d::UnitX(),  -Vector3d::UnitX(), Vector3d::UnitY(),
                                   -Vector3d::UnitY(), Vector3d::UnitZ(),  -Vector3d::UnitZ()};
    // Two axes are enough, as a rotation fixes the third. With orthogonal image axes the second
    // turn runs about the first aligned axis and so leaves it in place.
    for (int axis = 0; axis < 2; ++axis)
    {
        Vector3d g = Q * Vector3d::Unit(axis);
        for (const Vector3d& c : candidates)
        {
            Vector3d d = B * c;
            // The constant is cos 45°. With image axes turned 60° about z, +x gives only 0.5 and
            // is skipped, while −y gives 0.866 and is taken, so the crop turns by 30° instead of
            // 60°. An axis with no candidate this near is left as it is.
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
    // Q carries crop axes to world directions; the sample matrix maps world to crop and so needs
    // the inverse.
    return Q.inverse();
}

void OrientedROISampler::computeSampleMatrices(const SharedImageSet& images, const KeypointSet* keypoints) const
{
    // Cleared before anything can throw, so a failed call leaves no matrices of an earlier
    // placement behind.
    m_sampleMatrices.clear();
    const std::shared_ptr<SharedImage> image = images.getShared(-1);
    if (!image)
        throw ImageSamplersException("Got empty image.");

    std::vector<Vector3d> centres;
    // A fixed list overrides the number of samples and the label share, and its positions are
    // neither jittered nor kept from the borders.
    if (m_centers)
    {
        if (m_centers->empty())
            throw ImageSamplersException("Empty list of centers was given.");
        centres = *m_centers;
    }
    else
    {
        const double p = p_sampleFromLabelsProportion.value();
        // Written as a negated range test so that NaN is rejected too.
        if (!(p >= 0.0 && p <= 1.0))
            throw ImageSamplersException(
                "Invalid value, m_sampleFromLabelsProportion should be a probability in the range of [0,1]");
        const int n = p_numSamples.value();
        // The share holds on average, not per call: with n = 10 and p = 0.3 about three centres
        // are guided, but any count from 0 to 10 can occur. A negative n counts as zero and yields
        // no matrices.
        const int k = std::binomial_distribution<int>(std::max(n, 0), p)(randomGenerator().engine());
        if (k > 0)
        {
            centres = sampleWeightedRandom(*image, k, keypoints);
            // Without a positive label or a keypoint the guided centres are replaced by uniform
            // ones, so the item still gets its crops.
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
        // The translation must include the alignment, since M * c = A * c + t has to be zero.
        // Without alignment, c = (10, 20, 30) gives t = (−10, −20, −30).
        M.topRightCorner<3, 1>() = -(M.topLeftCorner<3, 3>() * c);

        if (double(p_randomRotationProbability.value()) > rng.getUniformReal<double>(0.0, 1.0))
        {
            // Each component is the sine of half an angle given in degrees, the vector part of a
            // quaternion. An angle of 30° about z alone gives 0.2588 and a real part of 0.9659.
            // The axes are drawn from z to x, and another order would change the results for a
            // seed.
            Vector3d s;
            for (int axis = 2; axis >= 0; --axis)
                s[axis] = std::sin(draw(p_randomRotationDistribution.value(), p_randomRotationRange.value()[axis]) *
                                   0.008726646259971648);
            const double sum = s.squaredNorm();
            // Large angles on several axes can push the sum past 1, for example three times 90°
            // gives 1.5. The real part is then 0 and normalising yields a half turn, where the
            // root would have given NaN.
            Eigen::Quaterniond q(sum < 1.0 ? std::sqrt(1.0 - sum) : 0.0, s.x(), s.y(), s.z());
            if (q.norm() > 0)
                q.normalize();
            M = homogeneous(q.toRotationMatrix()) * M;
        }
        if (p_yAxisDown.value())
            M = Eigen::Vector4d(1, -1, 1, 1).asDiagonal() * M;
        // The test is for exact zeros and skips the draws altogether; once one axis has a
        // probability, a number is drawn for all three.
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
                // Logarithmic ranges are factors: r = 2 gives 0.5 to 2, and r ≤ 1 leaves the axis
                // alone. Otherwise r is a relative deviation, so r = 0.1 with a draw of −0.5 gives
                // 0.95. The absolute value prevents mirroring, and the floor of 0.001 keeps the
                // matrix invertible.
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
            // Each column shares one draw, so h.y moves x and z in proportion to y. With h = (0,
            // 0.1, 0) the point (0, 10, 0) goes to (1, 10, 1). The ranges are plain factors, not
            // angles.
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
    // The crop's reach along the image axes, whichever way they point: an axis that runs against the world's (as
    // in most scans) or a turned image must keep its centres from the borders as well.
    const Vector3d v = image.matrix().topLeftCorner<3, 3>().cwiseAbs() * e;
    const Eigen::Vector3i dims{int(W), int(H), int(D)};
    Eigen::Vector3i h;
    // The crop's extent in voxels of the image is bounded by the image's own before it becomes an int: a crop of
    // larger voxels reaches beyond the image as one of its size does.
    for (int a = 0; a < 3; ++a)
        h[a] = int(std::clamp(v[a] / d.spacing()[a], 0.0, double(dims[a]))) / 2;
    // With 100 voxels and a crop reaching over 32 of them, h is 16 and the centre stays within 16
    // to 84. A crop larger than the image gives h = 50 and pins the centre to 50. As h is at most
    // half the size, the lower bound cannot pass the upper.
    for (int i = 0; i < n; ++i)
    {
        const auto index = randomGenerator().getUniformInteger<unsigned long>(0, uint64_t(W * H * D * C) - 1);
        // Dividing by the channel count drops the channel, which varies fastest. With W = 4, H = 3
        // and C = 2, index 35 gives j = 17 and the voxel (1, 1, 1).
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
    // An empty result is not an error here; the caller falls back to uniform centres.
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
                // Zero and negative values are background and form no class.
                std::map<T, size_t> classes;
                for (size_t i = 0; i < count; ++i)
                    if (values[i] > T(0))
                        ++classes[values[i]];
                if (classes.empty())
                    return;
                // The class is drawn first, then a member of it. With 900 voxels of label 1 and
                // 100 of label 2, both classes get half the draws on average. Each draw walks the
                // image again instead of storing the indices per class.
                for (int draw = 0; draw < n; ++draw)
                {
                    auto cls = std::next(classes.begin(),
                                         long(rng.getUniformInteger<unsigned long>(0, classes.size() - 1)));
                    size_t j = rng.getUniformInteger<unsigned long>(0, cls->second - 1);
                    // The countdown runs only on members of the class, because the value is
                    // compared first; the element that meets j at zero is the one drawn.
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
                // Drawn with replacement, so a small structure can yield the same voxel several
                // times.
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
            // Sorting lets one walk serve all thresholds, and the indices come out in ascending
            // order. For the values 0, 5, 0, 2 and the thresholds 0.4 and 1.7, the running sum
            // passes them at elements 1 and 3.
            std::sort(thresholds.begin(), thresholds.end());
            double running = 0;
            size_t next = 0;
            for (size_t i = 0; i < count && next < thresholds.size(); ++i)
            {
                running += values[i] != T(0) ? 1.0 : 0.0;
                // Several thresholds may fall on one element, which is then returned repeatedly.
                // The strict comparison keeps a threshold of 0 from picking a leading zero
                // element.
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
        // Frames and channels are pooled, so each point weighs the same and a channel with many
        // points is drawn from more often.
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
            // The indices count elements, channels included, so the channel is divided out before
            // the voxel position is formed.
            const uint64_t j = index / C;
            const Eigen::Vector4d p(double(j % W), double((j / W) % H), double(j / (W * H)), 1.0);
            centres.push_back((toWorld * p).head<3>());
        }
    }
    if (p_randomJitterRange.value().cwiseAbs().maxCoeff() <= 1e-12)
        return centres;
    // Jitter is added along the world axes after the draw, and nothing here pulls the centre back,
    // so it may leave the image even with "avoid_borders".
    for (Vector3d& c : centres)
        for (int axis = 2; axis >= 0; --axis)
            c[axis] += draw(p_randomJitterDistribution.value(), p_randomJitterRange.value()[axis]);
    return centres;
}

} // namespace Ravelith::ML
