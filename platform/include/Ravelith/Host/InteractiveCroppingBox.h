#pragma once

#include <Ravelith/Core/Signal.h>
#include <Ravelith/Host/InteractiveObject.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {

class GlBox;
class SharedImage;

/// A box over an image that the user drags and resizes to crop it. The box is given by two crop vectors in whole
/// pixels: how much is cut from the lower and from the upper end of each axis ((0, 0, 0) and (0, 0, 0): the whole
/// image). Its graphic is a GlBox around the kept voxels in world coordinates, following every change.
class InteractiveCroppingBox : public InteractiveObject
{
public:
    /// The extent and the position of a crop, in whole pixels.
    struct Crop
    {
        /// Voxels kept per axis.
        Eigen::Vector3i extent = Eigen::Vector3i::Zero();
        /// The voxel in the middle of the kept ones: the lower crop plus half the extent (rounded down).
        Eigen::Vector3i position = Eigen::Vector3i::Zero();
    };

    /// The box over the image (kept alive by the box), with the crop vectors made valid (see setCropOffsets).
    /// Throws std::invalid_argument for a null image.
    InteractiveCroppingBox(std::shared_ptr<SharedImage> image, const Eigen::Vector3i& lowerCrop,
                           const Eigen::Vector3i& upperCrop);
    ~InteractiveCroppingBox();

    GlBox* box() const;
    SharedImage* image() const { return m_image.get(); }

    /// The lower and the upper crop vector.
    std::pair<Eigen::Vector3i, Eigen::Vector3i> cropOffsets() const { return {m_lowerCrop, m_upperCrop}; }
    /// The user moved or resized the box. Negative crops count as 0, and each axis keeps at least one voxel (the
    /// upper crop gives way first). Emits signalChanged when the crop changed; false when it did not.
    bool setCropOffsets(const Eigen::Vector3i& lowerCrop, const Eigen::Vector3i& upperCrop);

    /// The extent and the position of the crop of an image of the dimensions; crops that leave nothing give
    /// extent 0 on that axis.
    static Crop cropBox(const Eigen::Vector3i& dimensions, const Eigen::Vector3i& lowerCrop,
                        const Eigen::Vector3i& upperCrop);

    /// Emitted after every change of the crop.
    Signal<> signalChanged;

private:
    void updateMesh();

    std::shared_ptr<SharedImage> m_image;
    Eigen::Vector3i m_lowerCrop = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_upperCrop = Eigen::Vector3i::Zero();
};

} // namespace Ravelith
