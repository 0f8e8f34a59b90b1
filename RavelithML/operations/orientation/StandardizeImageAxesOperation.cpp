/*
 * Brings each volume's voxel axes as close as possible to a chosen anatomical system while its
 * voxels stay where they are in the world. A change handler cleans and checks the system's name,
 * so processing can parse the stored value without checking it again. For each frame that is not
 * yet aligned, an axis change is set as a temporary matrix, baked into a new image, and then
 * divided out of the original orientation. Matrices are written to the image and, where a tracking
 * places the frame, to that tracking as well.
 */
#include <RavelithML/operations/orientation/StandardizeImageAxesOperation.h>

#include <RavelithML/data/ParamException.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/BakeTransformationAlgorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Math.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace Ravelith::ML {

namespace {

/// Places frame `index` at `imageToWorld`: its image's own matrix, and where a tracking in use places the frame
/// instead, that tracking too, since the image's matrix alone would leave the frame where the tracking put it.
void placeFrame(SharedImageSet& images, int index, const Eigen::Matrix4d& imageToWorld)
{
    images.get(index)->setMatrixToWorld(imageToWorld);
    if (!images.placesByItsImage(index))
        images.setMatrixToWorld(index, imageToWorld);
}

} // namespace

StandardizeImageAxesOperation::StandardizeImageAxesOperation(const std::string& coordinateSystem)
    : Operation("StandardizeImageAxesOperation", Everything)
{
    // The handler is connected before the assignment below so that a constructor argument goes
    // through the same check as later changes.
    p_coordinateSystem.signalChanged.connect([this] { checkCoordinateSystem(); });
    p_coordinateSystem = coordinateSystem;
}

StandardizeImageAxesOperation::~StandardizeImageAxesOperation()
{
    p_coordinateSystem.signalChanged.disconnectAll();
}

std::string StandardizeImageAxesOperation::sanitizeCoordinateSystemString(const std::string& text) const
{
    std::string compact = text;
    // Spaces are removed wherever they stand, but other white space such as a tab stays and makes
    // the text invalid.
    std::erase(compact, ' ');
    return String::toUpperCopy(compact);
}

bool StandardizeImageAxesOperation::isValidCoordinateSystem(const std::string& text) const
{
    // The letters must be checked before parsing, since parseCoordinateSystem reads any unknown
    // letter as +1.
    if (text.size() != 3 || (text[0] != 'L' && text[0] != 'R') || (text[1] != 'P' && text[1] != 'A') ||
        (text[2] != 'I' && text[2] != 'S'))
        return false;
    // Handedness depends on the number of −1 signs: RAS is diag(−1, −1, 1), whose first two
    // columns cross to (0, 0, 1) and match the third. LPI is diag(1, 1, −1), where the same
    // product is the opposite of the third column, so it is refused.
    const Eigen::Matrix3d d = parseCoordinateSystem(text);
    const Eigen::Vector3d cross = d.col(0).cross(d.col(1));
    // Right-handed: the third axis is the cross product of the first two (relative 1e-12, Frobenius norm).
    return d.col(2).isApprox(cross, 1e-12);
}

Eigen::Matrix3d StandardizeImageAxesOperation::parseCoordinateSystem(const std::string& text) const
{
    const auto sign = [&](size_t position, char negative) {
        return position < text.size() && text[position] == negative ? -1.0 : 1.0;
    };
    return Eigen::Vector3d(sign(0, 'R'), sign(1, 'A'), sign(2, 'I')).asDiagonal();
}

void StandardizeImageAxesOperation::checkCoordinateSystem()
{
    const std::string given = p_coordinateSystem.value();
    const std::string clean = sanitizeCoordinateSystemString(given);
    const bool valid = isValidCoordinateSystem(clean);
    // The assignment below would call this handler again, so the signal is blocked around it. The
    // valid value is back in place before the throw, so a caller that catches the exception still
    // holds a usable system: " ras" is stored as "RAS", while "LPI" brings back the previous one.
    p_coordinateSystem.signalChanged.setBlocked(true);
    p_coordinateSystem = valid ? clean : m_validCoordinateSystem;
    p_coordinateSystem.signalChanged.setBlocked(false);
    if (!valid)
    {
        const std::string message = fmt::format("Invalid coordinate system: '{}'. Must be one of: LPS, RAS, LAI, RPI",
                                                given);
        Log::write(Log::Error, logCategory(), "{}", message);
        throw ParamException(message);
    }
    m_validCoordinateSystem = clean;
}

std::shared_ptr<SharedImageSet>
StandardizeImageAxesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    prepareInputForDevice(*images);
    BakeTransformationAlgorithm bake;
    const Eigen::Matrix3d target = parseCoordinateSystem(p_coordinateSystem.value());
    for (int i = 0; i < images->size(); ++i)
    {
        const ImageDescriptor& descriptor = images->get(i)->descriptor();
        // A single slice with more than one row counts as 2D and is skipped with a warning; the
        // remaining frames are still processed.
        if (descriptor.slices() == 1 && descriptor.height() > 1)
        {
            warnOperationUnexpectedBehaviour("Operation not supported on 2D inputs");
            continue;
        }
        // This is the placement as the set sees it, which may come from a tracking and differ from
        // the image's own matrix read further down.
        const Eigen::Matrix4d toWorld = images->matrixToWorld(i);
        const Eigen::Matrix3d orientation = toWorld.block<3, 3>(0, 0);
        if (orientation.isApprox(target, 1e-12))
            continue;
        // Asked for once a frame really has to change, because a matrix shared between frames
        // could not be rewritten for one of them alone.
        requireOneToOneMatrixMapping(*images);
        // What placed the frame, kept to be put back as it was should the bake fail: the image's own matrix and the
        // tracking's entry of the frame.
        const Eigen::Matrix4d ownToWorld = images->get(i)->matrixToWorld();
        const auto* tracked = dynamic_cast<const TrackedSharedImageSet*>(images.get());
        TrackingSequence* tracking = tracked ? tracked->tracking(tracked->useTracking()) : nullptr;
        const std::optional<Eigen::Matrix4d> rawBefore = tracking && i < tracking->size()
                                                             ? std::optional(tracking->rawMatrix(i))
                                                             : std::nullopt;
        const Eigen::Matrix3d aligned = Math::findClosestAlignment(orientation, target);
        Eigen::Matrix4d alignedToWorld = toWorld;
        alignedToWorld.block<3, 3>(0, 0) = aligned;
        placeFrame(*images, i, alignedToWorld);

        Timer timer;
        // The aligned orientation is baked into the voxel layout: axes permuted and flipped, nothing resampled.
        bake.setInput(images.get());
        // A new image leaves the old frame's pixels in the set until replace is called, so a
        // failed bake is undone by putting the matrices back.
        bake.setCreateNew(true);
        bake.setNearestInterpolation(true);
        std::unique_ptr<SharedImage> baked = bake.applyTo(i);
        if (!baked)
        {
            images->get(i)->setMatrixToWorld(ownToWorld);
            if (rawBefore)
                tracking->setRawMatrix(i, *rawBefore);
            throwOperationError(fmt::format("Could not bake the axes of image {}.", i));
        }
        images->replace(i, std::shared_ptr<SharedImage>(std::move(baked)));
        Log::write(Log::Debug, "", "Standardizing image axes took {}", timer.formatPassed());

        Eigen::Matrix4d standardToWorld = toWorld;
        // Baking moves a voxel from x to aligned * x, so the new orientation has to cancel that:
        // (orientation * aligned⁻¹) * aligned * x = orientation * x. If both are diag(−1, −1, 1),
        // the result is the identity, which is LPS.
        standardToWorld.block<3, 3>(0, 0) = orientation * aligned.inverse();
        // This must follow replace, as it writes to the image now held at index i.
        placeFrame(*images, i, standardToWorld);
    }
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(StandardizeImageAxesOperation);
