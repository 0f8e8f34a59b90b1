/*
 * Sets the modality of an image set in place and, for label maps, names its label values. A code
 * other than Data::LABEL is written at once. Data::LABEL first has to pass the pixel type and
 * channel tests, unless the set already carries it; a failed test gives a warning and hands the
 * set back unchanged, without names. Vectors take the same path as images.
 */
#include <RavelithML/operations/channels/SetModalityOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/channels/SetLabelModalityOperation.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/PixelType.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

namespace Ravelith::ML {

SetModalityOperation::SetModalityOperation(Data::Modality modality, const std::vector<std::string>& labelNames)
    : Operation("SetModalityOperation", Everything)
    , p_modality("modality", Data::NA, this, ParamRequired::No)
    , p_labelNames("label_names", {}, this, ParamRequired::No)
{
    p_modality.setValue(modality);
    p_labelNames.setValue(labelNames);
    // The names go to the label map that the modality of label maps makes.
    p_labelNames.addEffect(usedOnlyWith(fmt::format("modality: {}", static_cast<int>(Data::LABEL)),
                                        [this] { return p_modality.value() == Data::LABEL; }));
}

SetModalityOperation::~SetModalityOperation() = default;

std::shared_ptr<SharedImageSet> SetModalityOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    const Data::Modality modality = p_modality.value();
    if (modality != Data::LABEL)
    {
        images->setModality(modality);
        return images;
    }
    const Data::Modality current = images->modality();
    // A set that is already a label map skips the tests and goes straight to the names, so a
    // further run can rename its labels.
    if (current != Data::LABEL)
    {
        for (int i = 0; i < images->size(); ++i)
            if (images->get(i)->descriptor().pixelType() != PixelTypes::UBYTE)
            {
                warnOperationUnexpectedBehaviour(
                    "Not all images are unsigned byte. Skipping setting the 'Label Map' modality to input set.");
                return images;
            }
        if (images->img(-1)->descriptor().channels() != 1)
        {
            warnOperationUnexpectedBehaviour("Won't set label map modality to multi-channel image.");
            return images;
        }
        if (current != Data::NA)
            warnOperationUnexpectedBehaviour("Replacing input image modality '" + Data::modalityString(current) +
                                             "' with 'Label Map'.");
        images->setModality(Data::LABEL);
    }
    const std::vector<std::string>& names = p_labelNames.value();
    if (!names.empty())
    {
        // An existing label component is reused. The loop rewrites the values 0 to names.size()
        // and does not touch entries for higher values.
        auto& labels = images->components().getOrCreate<LabelDataComponent>();
        // The bound is inclusive because value 0 takes a slot of its own: the names "liver" and
        // "spleen" give 0 Background, 1 liver, 2 spleen.
        for (size_t v = 0; v <= names.size(); ++v)
        {
            const int value = static_cast<int>(v);
            // The default config goes in first, so that the name set after it is the one that
            // stands.
            labels.setLabelConfig(value, LabelDataComponent::defaultLabelConfig(value));
            labels.setLabelName(value, v == 0 ? std::string("Background") : names[v - 1]);
        }
    }
    return images;
}

std::shared_ptr<SharedImageSet> SetModalityOperation::processVectors(std::shared_ptr<SharedImageSet> vectors) const
{
    return processImages(std::move(vectors));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SetModalityOperation);
RAVELITH_REGISTER_OPERATION(SetLabelModalityOperation);
