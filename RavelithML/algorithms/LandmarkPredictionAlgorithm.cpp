#include <RavelithML/algorithms/LandmarkPredictionAlgorithm.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace Ravelith::ML {

namespace {

/// Images of more voxels than this compute their vote targets in parallel.
constexpr std::int64_t kParallelVotes = 65536;

/// The voxel index a coordinate truncates to, or -1 outside [0, size): the position (offset plus voxel and the
/// half voxel that makes truncation round) lies in (-1, size). NaN and infinite positions lie nowhere.
inline int target(double position, int size)
{
    return position > -1.0 && position < double(size) ? static_cast<int>(position) : -1;
}

/// Adds every vote of the E-channel image of type T to the L channels of the counts. The targets (voxel index,
/// -1 for none) are computed in parallel into a list of index type I, landmark by landmark within a voxel; the
/// counts are then added in one sequential pass, so that votes for the same voxel never meet in two threads.
template <typename I, typename T>
void countVotes(const T* votes, const ImageDescriptor& d, int L, float* counts)
{
    const int W = d.width(), H = d.height(), D = d.slices(), E = d.channels();
    const Eigen::Vector3d s = d.spacing();
    const std::int64_t N = std::int64_t(W) * H * D;
    const bool planar = D == 1;
    std::vector<I> targets(static_cast<std::size_t>(N * L));
#pragma omp parallel for schedule(static) if (N > kParallelVotes)
    for (int z = 0; z < D; ++z)
    {
        std::int64_t i = std::int64_t(z) * H * W;
        const T* v = votes + i * E;
        I* t = targets.data() + i * L;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x, v += E)
                for (int k = 0; k < L; ++k, ++t)
                {
                    const double vx = static_cast<double>(v[3 * k]), vy = static_cast<double>(v[3 * k + 1]);
                    const double vz = planar ? 0.0 : static_cast<double>(v[3 * k + 2]);
                    *t = -1;
                    // NaN offsets are not small: they vote, for no voxel.
                    if (std::abs(vx) <= 1e-12 && std::abs(vy) <= 1e-12 && std::abs(vz) <= 1e-12)
                        continue;
                    const int tx = target(vx / s.x() + x + 0.5, W), ty = target(vy / s.y() + y + 0.5, H),
                              tz = target(vz / s.z() + z + 0.5, D);
                    if (tx >= 0 && ty >= 0 && tz >= 0)
                        *t = static_cast<I>(((std::int64_t(tz) * H + ty) * W + tx) * L + k);
                }
    }
    for (const I t : targets)
        if (t >= 0)
            counts[t] += 1.0f;
}

} // namespace

std::unique_ptr<SharedImageSet> LandmarkPredictionAlgorithm::aggregateVotesIntoBlobs(const SharedImage& votes) const
{
    const ImageDescriptor& d = votes.descriptor();
    const int L = d.channels() / 3;
    auto set = std::make_unique<SharedImageSet>();
    // An image has at least one channel: no landmark, no image.
    if (L <= 0)
        return set;
    std::shared_ptr<TypedImage<float>> counts = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, d.width(),
                                                                                         d.height(), d.slices(), L));
    if (const MemImage* mem = const_cast<SharedImage&>(votes).mem())
        Utils::dispatchPixelType(
            mem->type(),
            [&](auto tag) {
                using T = typename decltype(tag)::type;
                const T* data = static_cast<const T*>(mem->data());
                // Element indices of the counts as 32-bit numbers where they fit.
                if (counts->descriptor().numElements() < std::size_t(std::numeric_limits<std::int32_t>::max()))
                    countVotes<std::int32_t>(data, mem->descriptor(), L, counts->pointer());
                else
                    countVotes<std::int64_t>(data, mem->descriptor(), L, counts->pointer());
            },
            [] {});
    auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(counts));
    image->setSpacing(d.spacing(), d.isMetric());
    image->setMatrix(votes.matrix());
    set->add(image);
    return set;
}

} // namespace Ravelith::ML
