#include <RavelithML/algorithms/LandmarkPredictionAlgorithm.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <cmath>
#include <cstdint>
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

/// Adds every vote of the E-channel image of type T to the L channels of the counts.
template <typename T>
void countVotes(const T* votes, const ImageDescriptor& d, int L, float* counts)
{
    const int W = d.width(), H = d.height(), D = d.slices(), E = d.channels();
    const Eigen::Vector3d s = d.spacing();
    const std::int64_t N = std::int64_t(W) * H * D;
    const bool planar = D == 1;
    // The targets are computed in parallel, one landmark at a time; the counts are then added in one sequential
    // pass, so that votes for the same voxel never meet in two threads.
    std::vector<std::int64_t> targets(static_cast<std::size_t>(N));
    for (int k = 0; k < L; ++k)
    {
#pragma omp parallel for schedule(static) if (N > kParallelVotes)
        for (int z = 0; z < D; ++z)
        {
            std::int64_t i = std::int64_t(z) * H * W;
            const T* v = votes + i * E + 3 * k;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x, ++i, v += E)
                {
                    const double vx = static_cast<double>(v[0]), vy = static_cast<double>(v[1]);
                    const double vz = planar ? 0.0 : static_cast<double>(v[2]);
                    targets[std::size_t(i)] = -1;
                    // NaN offsets are not small: they vote, for no voxel.
                    if (std::abs(vx) <= 1e-12 && std::abs(vy) <= 1e-12 && std::abs(vz) <= 1e-12)
                        continue;
                    const int tx = target(vx / s.x() + x + 0.5, W), ty = target(vy / s.y() + y + 0.5, H),
                              tz = target(vz / s.z() + z + 0.5, D);
                    if (tx >= 0 && ty >= 0 && tz >= 0)
                        targets[std::size_t(i)] = (std::int64_t(tz) * H + ty) * W + tx;
                }
        }
        float* channel = counts + k;
        for (const std::int64_t t : targets)
            if (t >= 0)
                channel[t * L] += 1.0f;
    }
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
                countVotes(static_cast<const T*>(mem->data()), mem->descriptor(), L, counts->pointer());
            },
            [] {});
    auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(counts));
    image->setSpacing(d.spacing(), d.isMetric());
    image->setMatrix(votes.matrix());
    set->add(image);
    return set;
}

} // namespace Ravelith::ML
