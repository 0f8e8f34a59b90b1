/*
 * Words and raises the refusal of a configured image size that is too large for an image.
 * requireImageSize builds on imageSizeRefusal, which hands the text back instead of throwing, so a
 * caller can also report it in its own way.
 */
#include <RavelithML/operations/ImageSizeLimit.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Image/ImageSize.h>

#include <fmt/format.h>

namespace Ravelith::ML {

std::string imageSizeRefusal(std::string_view setting, const GridSize64& dimensions, int channels)
{
    if (imageCanHold(dimensions.x(), dimensions.y(), dimensions.z(), channels))
        return {};
    return fmt::format("Parameter '{}' asks for an image of {} voxels{}, more than an image can hold", setting,
                       gridText(dimensions.x(), dimensions.y(), dimensions.z()),
                       channels > 1 ? fmt::format(" of {} channels", channels) : std::string());
}

void requireImageSize(const Operation& operation, std::string_view setting, const GridSize64& dimensions, int channels)
{
    // An empty text means that the size fits.
    if (const std::string refusal = imageSizeRefusal(setting, dimensions, channels); !refusal.empty())
        operation.throwOperationError(refusal);
}

} // namespace Ravelith::ML
