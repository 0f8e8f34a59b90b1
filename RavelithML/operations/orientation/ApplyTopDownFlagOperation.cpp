#include <RavelithML/operations/orientation/ApplyTopDownFlagOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

ApplyTopDownFlagOperation::ApplyTopDownFlagOperation() : AxisFlipOperation({"y"})
{
    m_name = "ApplyTopDownFlagOperation";
    p_axes.addEffect({"not used: the operation flips along y alone",
                      [this](const Properties&, const std::string&) {
                          return m_axesGiven ? std::string("the operation flips along y alone, where an image is not "
                                                           "top-down yet")
                                             : std::string();
                      },
                      false, true});
}

ApplyTopDownFlagOperation::~ApplyTopDownFlagOperation() = default;

bool ApplyTopDownFlagOperation::configure(const Properties& properties)
{
    m_axesGiven = properties.contains("axes");
    Properties copy = properties;
    copy.setParam("axes", std::vector<std::string>{"y"});
    return AxisFlipOperation::configure(copy);
}

bool ApplyTopDownFlagOperation::needsFlip(const SharedImageSet& images)
{
    if (images.empty())
        return false;
    bool topDown = false;
    images.properties().param("topDown", topDown);
    return !topDown && images.get(-1)->descriptor().dimension() == 2;
}

void ApplyTopDownFlagOperation::onMatricesCollected(const DataItem& item)
{
    p_axes = std::vector<std::string>{"y"};
    // Keypoints and boxes lie on the item's first image set: they follow only when it is mirrored.
    m_flipsFirstImage = false;
    const std::unordered_set<std::string> selected = selectedFields(item);
    for (const auto& [name, element] : item.elements())
    {
        const auto* image = dynamic_cast<const ImageElement*>(element.get());
        if (!image || !image->sis())
            continue;
        m_flipsFirstImage = selected.count(name) > 0 && needsFlip(*image->sis());
        break;
    }
}

std::shared_ptr<SharedImageSet> ApplyTopDownFlagOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()) || !needsFlip(*images))
        return images;
    mirror(*images, {"y"});
    images->properties().setParam("topDown", true);
    return images;
}

std::shared_ptr<BoundingBoxSet> ApplyTopDownFlagOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
{
    return m_flipsFirstImage ? AxisFlipOperation::processBoxes(std::move(boxes)) : boxes;
}

std::shared_ptr<KeypointSet> ApplyTopDownFlagOperation::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    return m_flipsFirstImage ? AxisFlipOperation::processPoints(std::move(keypoints)) : keypoints;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ApplyTopDownFlagOperation);
