/*
 * Scales every frame so that one chosen axis reaches its target size and the axes without a target
 * follow by the same factor. The constructor and configure() both end in checkParams(), which
 * makes sure that an axis can be determined and has a target. processImages() relies on that,
 * works out the dimensions frame by frame and passes each frame to an inner resampling operation.
 * The resampled frames are gathered in a new set.
 */
#include <RavelithML/operations/orientation/ResampleKeepingAspectRatioOperation.h>

#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

namespace Ravelith::ML {

ResampleKeepingAspectRatioOperation::ResampleKeepingAspectRatioOperation(std::string keepAspectRatioWrt,
                                                                         std::optional<int> targetDimX,
                                                                         std::optional<int> targetDimY,
                                                                         std::optional<int> targetDimZ)
    : Operation("ResampleKeepingAspectRatioOperation", Everything)
{
    p_keepAspectRatioWrt = std::move(keepAspectRatioWrt);
    p_targetDimX = targetDimX;
    p_targetDimY = targetDimY;
    p_targetDimZ = targetDimZ;
    checkParams();
}

ResampleKeepingAspectRatioOperation::~ResampleKeepingAspectRatioOperation() = default;

bool ResampleKeepingAspectRatioOperation::configure(const Properties& properties)
{
    const bool configured = Operation::configure(properties);
    // The properties may have changed any of the parameters, so the combination accepted at
    // construction has to be checked again.
    checkParams();
    return configured;
}

std::optional<char> ResampleKeepingAspectRatioOperation::determineKeepAspectRatioWrt() const
{
    const std::string& wrt = p_keepAspectRatioWrt.value();
    // A single character is returned unchecked; checkParams() is what rejects anything other than
    // x, y or z.
    if (wrt.size() == 1)
        return wrt[0];
    if (!wrt.empty())
        return std::nullopt;
    const bool x = p_targetDimX.value().has_value(), y = p_targetDimY.value().has_value(),
               z = p_targetDimZ.value().has_value();
    const int given = int(x) + int(y) + int(z);
    // With all three sizes given no axis is scaled by the factor, so the choice of x does not
    // affect the result.
    if (given == 3)
        return 'x';
    // Two sizes without a named axis, such as x = 128 and y = 64, could ask for two different
    // factors, so no axis is chosen.
    if (given != 1)
        return std::nullopt;
    return x ? 'x' : y ? 'y' : 'z';
}

void ResampleKeepingAspectRatioOperation::checkParams() const
{
    const std::string& wrt = p_keepAspectRatioWrt.value();
    // Tested before the axis is determined, because a named axis together with three sizes would
    // otherwise pass the checks below.
    if (p_targetDimX.value() && p_targetDimY.value() && p_targetDimZ.value() && !wrt.empty())
        throwOperationError(fmt::format("keep_aspect_ratio_wrt {} was not needed since all of the target dimensions "
                                        "are specified. Please consider using ResampleDims directly for better "
                                        "performance",
                                        wrt));
    const std::optional<char> axis = determineKeepAspectRatioWrt();
    if (!axis)
        throwOperationError("keep_aspect_ratio_wrt is required, accepted values are x, y or z.");
    if (*axis != 'x' && *axis != 'y' && *axis != 'z')
        throwOperationError(fmt::format("keep_aspect_ratio_wrt {} specified, but accepted values are x, y or z.",
                                        *axis));
    // Catches a named axis without a size, for example "y" when only x has a target.
    if (!getTargetDim(*axis))
        throwOperationError(fmt::format(
            "Requested to keep aspect ratio with respect to {}, but dimension for {} was not specified", *axis, *axis));
}

std::optional<int> ResampleKeepingAspectRatioOperation::getTargetDim(char axis) const
{
    switch (axis)
    {
        case 'x': return p_targetDimX.value();
        case 'y': return p_targetDimY.value();
        case 'z': return p_targetDimZ.value();
        default: throwOperationError(fmt::format("Cannot return target dim for unknown axis: {}", axis));
    }
}

int ResampleKeepingAspectRatioOperation::getReferenceDim(char axis, const SharedImage& image) const
{
    const ImageDescriptor& d = image.descriptor();
    switch (axis)
    {
        case 'x': return d.width();
        case 'y': return d.height();
        // A slice count of 0 is read as 1, because this value is used as a divisor and as a size
        // to be scaled.
        case 'z': return d.slices() == 0 ? 1 : d.slices();
        default: throwOperationError(fmt::format("Cannot return reference dim for unknown axis: {}", axis));
    }
}

std::shared_ptr<SharedImageSet>
ResampleKeepingAspectRatioOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (p_targetDimX.value() && p_targetDimY.value() && p_targetDimZ.value())
    {
        // Shared by all objects of the class, and exchange() returns the old value, so just one
        // caller logs the warning even when several threads arrive together.
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            Log::write(Log::Warning, "",
                       "All of x, y and z are specified: please use ResampleDims directly for better performance.");
    }
    // Both optionals are dereferenced without a test; the parameters must have passed
    // checkParams() beforehand.
    const char axis = *determineKeepAspectRatioWrt();
    const int target = *getTargetDim(axis);

    std::shared_ptr<SharedImageSet> result = images->clone(SharedImageSet::NoImages);
    // A holder for one frame at a time, so that each frame can be resampled to dimensions of its
    // own.
    auto frame = std::shared_ptr<SharedImageSet>(images->clone(SharedImageSet::NoImages));
    for (int i = 0; i < images->size(); ++i)
    {
        // The frame where the set places it, which a set without frames holding it alone could not tell.
        std::shared_ptr<SharedImage> image = placedFrame(*images, i);
        frame->add(image);
        const double reference = getReferenceDim(axis, *image);
        // In 64 bits: the other axes may grow past the largest int with the factor.
        GridSize64 dims;
        const char axes[3] = {'x', 'y', 'z'};
        // A 200x100x50 frame with only x = 100 given becomes 100x50x25: y is 100 * 100 / 200 and z
        // is 50 * 100 / 200. An axis with its own target takes that value and ignores the factor.
        for (int a = 0; a < 3; ++a)
        {
            const std::optional<int> given = getTargetDim(axes[a]);
            // Converting a double beyond the 64-bit range to an integer is undefined, so the value
            // is capped below the limit of about 9.2e18 first.
            constexpr double kBeyondAnyImage = 1e18;
            // The size times the target, then divided by the reference size: the factor target / reference is
            // seldom exact in floating point, and a whole size times it could fall just short of a whole number,
            // dropping a voxel (7 voxels scaled to 61 gave 60).
            dims[a] = given ? *given
                            : static_cast<std::int64_t>(std::min(static_cast<double>(getReferenceDim(axes[a], *image)) *
                                                                     target / reference,
                                                                 kBeyondAnyImage));
            // The conversion cuts off fractions, so thin axes can reach 0: 2 slices scaled by 128
            // / 512 give 0.5, which becomes 0 and is raised to 1 here.
            dims[a] = std::max<std::int64_t>(dims[a], 1);
        }
        // Must come before the cast to int below, which could not hold the larger 64-bit values.
        requireImageSize(*this, fmt::format("target_dim_{}", axis), dims, image->descriptor().channels());
        // The inner operation reads its target from its own parameter, so it is set again for
        // every frame, as frames of different sizes get different dimensions.
        m_resampleDims.p_targetDims = dims.cast<int>();
        std::shared_ptr<SharedImageSet> resampled = m_resampleDims.processImages(frame);
        if (!resampled || resampled->empty())
            throwOperationError(fmt::format("Resampling frame {} gave no image", i));
        result->add(resampled->getShared(-1));
        // Without this the holder would grow, and each pass would resample the earlier frames
        // again with dimensions worked out for another one.
        frame->removeAll();
    }
    return result;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ResampleKeepingAspectRatioOperation);
