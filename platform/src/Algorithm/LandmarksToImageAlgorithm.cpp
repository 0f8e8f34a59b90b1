/*
 * Draws the points of several clouds into one image whose grid comes from a descriptor and a pose.
 * compute() checks the input, maps each point to pixel coordinates and hands it to forVoxelsNear,
 * which calls back with a voxel index and a squared distance. The callback writes a label or a
 * blob intensity into zeroed pixels. The finished image waits in m_output until takeOutput() hands
 * it over.
 */
#include <Ravelith/Algorithm/LandmarksToImageAlgorithm.h>

#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Ravelith {

namespace {

/// Calls f(voxel index, distance²) for the voxels around q (pixel coordinates) whose centre lies within reach
/// millimetres; every voxel when reach is infinite.
template <typename F>
void forVoxelsNear(const ImageDescriptor& d, const Eigen::Vector3d& q, double reach, F&& f)
{
    const Eigen::Vector3i n = d.dimensions();
    const Eigen::Vector3d spacing = d.spacing();
    Eigen::Vector3i lo = Eigen::Vector3i::Zero(), hi = n - Eigen::Vector3i::Ones();
    if (std::isfinite(reach))
        for (int a = 0; a < 3; ++a)
        {
            // Reach in voxels along this axis: at spacing 0.5 a reach of 2 mm gives r = 4, so q =
            // 10.3 covers voxels 7 to 14. The three ranges form a box whose corners lie farther
            // away than reach, so callbacks with a finite reach still compare the distance.
            const double r = reach / spacing[a];
            const double from = std::max(0.0, std::ceil(q[a] - r)),
                         to = std::min(double(n[a] - 1), std::floor(q[a] + r));
            // Empty when the point lies too far outside the grid or no voxel centre falls into the
            // range. Past this check both ends lie in [0, n - 1], so the casts to int cannot
            // overflow.
            if (!(from <= to))
                return;
            lo[a] = static_cast<int>(from);
            hi[a] = static_cast<int>(to);
        }
        // Each voxel is visited once per point, so slices can be filled in parallel.
#pragma omp parallel for schedule(static) if (hi.z() - lo.z() >= 8)
    for (int z = lo.z(); z <= hi.z(); ++z)
        for (int y = lo.y(); y <= hi.y(); ++y)
            for (int x = lo.x(); x <= hi.x(); ++x)
            {
                // Scaling each axis by its own spacing before taking the norm keeps the ball round
                // in millimetres when voxels are not cubes.
                const Eigen::Vector3d delta = (Eigen::Vector3d(x, y, z) - q).cwiseProduct(spacing);
                const size_t index = (static_cast<size_t>(z) * static_cast<size_t>(n.y()) + static_cast<size_t>(y)) *
                                         static_cast<size_t>(n.x()) +
                                     static_cast<size_t>(x);
                // Several threads may call f at once, so it must write only to the voxel it is
                // given.
                f(index, delta.squaredNorm());
            }
}

} // namespace

LandmarksToImageAlgorithm::LandmarksToImageAlgorithm(const ImageDescriptor& descriptor, const Eigen::Matrix4d& pose,
                                                     std::vector<PointCloud*> clouds)
    : m_descriptor(descriptor)
    , m_pose(pose)
    , m_clouds(std::move(clouds))
{
}

LandmarksToImageAlgorithm::~LandmarksToImageAlgorithm() = default;

void LandmarksToImageAlgorithm::compute()
{
    m_output.reset();
    const double radius = p_radius.value();
    const int mode = p_mode.value();
    if (std::any_of(m_clouds.begin(), m_clouds.end(), [](const PointCloud* c) { return !c; }))
    {
        setStatus(IncompleteInput);
        return;
    }
    // The radius must be positive and finite because the Gaussian below divides by its square.
    if ((mode != LabelMap && mode != Blobs) || !std::isfinite(radius) || radius <= 0)
    {
        setStatus(Unsupported);
        return;
    }
    // Blobs get one channel per cloud, and at least one so that an empty list still gives a valid
    // descriptor. Labels share one channel.
    const int channels = mode == Blobs ? std::max(1, static_cast<int>(m_clouds.size())) : 1;
    ImageDescriptor d(mode == Blobs ? PixelTypes::FLOAT : PixelTypes::UBYTE, m_descriptor.width(),
                      m_descriptor.height(), m_descriptor.slices(), channels);
    d.setSpacing(m_descriptor.spacing(), m_descriptor.isMetric());
    if (!d.isValid())
    {
        setStatus(IncompleteInput);
        return;
    }

    auto pixelOf = [&](const Eigen::Vector3d& p) {
        const Eigen::Vector3d q = (m_pose * p.homogeneous()).head<3>();
        return d.imageToPixel(q);
    };
    const double r2 = radius * radius;
    std::shared_ptr<MemImage> image;
    if (mode == LabelMap)
    {
        std::shared_ptr<TypedImage<uint8_t>> labels = TypedImage<uint8_t>::zeros(d);
        uint8_t* data = static_cast<uint8_t*>(labels->data());
        for (size_t c = 0; c < m_clouds.size(); ++c)
            for (const Eigen::Vector3d& p : m_clouds[c]->points())
                forVoxelsNear(d, pixelOf(p), radius, [&](size_t i, double dist2) {
                    if (dist2 <= r2)
                        data[i] = static_cast<uint8_t>(c + 1);
                });
        image = labels;
    }
    else
    {
        std::shared_ptr<TypedImage<float>> blobs = TypedImage<float>::zeros(d);
        float* data = static_cast<float*>(blobs->data());
        const size_t stride = static_cast<size_t>(channels);
        const bool sharp = p_sharpBlobs.value();
        // Sigma is half the radius, so a smooth blob falls to exp(-2), about 0.135, at the radius.
        const double sigma2 = (radius / 2) * (radius / 2);
        for (size_t c = 0; c < m_clouds.size(); ++c)
            for (const Eigen::Vector3d& p : m_clouds[c]->points())
                forVoxelsNear(d, pixelOf(p), sharp ? radius : INFINITY, [&](size_t i, double dist2) {
                    // Channels are interleaved: with 3 clouds, voxel 5 of cloud 1 is element 5 * 3
                    // + 1 = 16.
                    float& value = data[i * stride + c];
                    // Points of one cloud combine by maximum, not by sum, so overlapping blobs
                    // stay at or below 1 and the order of points does not matter.
                    if (sharp)
                    {
                        if (dist2 <= r2)
                            value = 1.f;
                    }
                    else
                        value = std::max(value, static_cast<float>(std::exp(-dist2 / (2 * sigma2))));
                });
        image = blobs;
    }
    m_output = std::make_unique<SharedImageSet>();
    m_output->add(std::make_shared<SharedImage>(image));
    setStatus(Success);
}

OwningDataList LandmarksToImageAlgorithm::takeOutput()
{
    return handOver(m_output);
}

} // namespace Ravelith
