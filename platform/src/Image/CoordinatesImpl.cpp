/*
 * Reduces a coordinate type to one 3×4 affine matrix applied to pixel indices, built in the
 * constructor from the first descriptor. forImage() narrows the lists to one image and constructs
 * anew, which rebuilds the matrix for that image.
 */
#include <Ravelith/Image/CoordinatesImpl.h>

#include <algorithm>
#include <utility>

namespace Ravelith::ImageMath::internal {

CoordinatesImpl::CoordinatesImpl(std::vector<ImageDescriptor> descriptors, std::vector<Eigen::Matrix4d> imageToWorld,
                                 std::vector<Eigen::Matrix4d> worldToImage, const Eigen::Vector4d& vector, bool flag,
                                 CoordinateType type)
    : m_descriptors(std::move(descriptors))
    , m_imageToWorld(std::move(imageToWorld))
    , m_worldToImage(std::move(worldToImage))
    , m_vector(vector)
    , m_flag(flag)
    , m_type(type)
{
    Eigen::Matrix4d a = Eigen::Matrix4d::Identity();
    // With the flag set each row is m_vector, so pixel (x, y, z, 1) yields the same dot product in
    // all three components, whatever the type.
    if (m_flag)
        a.topRows<3>() = m_vector.transpose().replicate<3, 1>();
    else if (!m_descriptors.empty())
    {
        const ImageDescriptor& d = m_descriptors.front();
        switch (m_type)
        {
            case CoordinateType::World:
                a = (m_imageToWorld.empty() ? Eigen::Matrix4d::Identity() : m_imageToWorld.front()) *
                    d.pixelToImageMatrix();
                break;
            case CoordinateType::Image: a = d.pixelToImageMatrix(); break;
            case CoordinateType::Texture:
                for (int i = 0; i < 3; ++i)
                {
                    // Pixel centres map to (index + 0.5) / n: for n = 4, index 0 gives 0.125 and
                    // index 3 gives 0.875. The lower bound of 1 avoids a division by zero.
                    const double n = std::max(1, d.dimensions()[i]);
                    a(i, i) = 1.0 / n;
                    a(i, 3) = 0.5 / n;
                }
                break;
            case CoordinateType::Pixel: break;
        }
    }
    m_affine = a.topRows<3>();
}

CoordinatesImpl CoordinatesImpl::forImage(std::size_t i) const
{
    auto pick = [i](const auto& list) {
        using List = std::decay_t<decltype(list)>;
        // An index past the end gives an empty list, for which the constructor falls back to the
        // identity.
        return i < list.size() ? List{list[i]} : List{};
    };
    return CoordinatesImpl(pick(m_descriptors), pick(m_imageToWorld), pick(m_worldToImage), m_vector, m_flag, m_type);
}

} // namespace Ravelith::ImageMath::internal
