/*
 * Keeps the amounts applied by a padding run with the image set, so that a later "UndoPadding" can
 * find them by record identifier. padFrameByFrame splits a set into one-frame sets, lets a
 * callback pad each, reads back the record each result carries and attaches the combined record to
 * the output.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/padding/PaddingRecord.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

void attachPaddingRecord(SharedImageSet& images, const std::string& identifier, const PaddingDoneInfo& record)
{
    auto& inversion = images.components().getOrCreate<InversionComponent>();
    InversionComponent::InversionInfo* entry = inversion.getInversionInfo(identifier);
    if (!entry)
        return;
    Properties context;
    // The record is wrapped in a component because latestPaddingRecord reads the context back
    // through that component's configure().
    PaddingDoneDataComponent({record}).configuration(&context);
    entry->context = std::move(context);
}

std::optional<PaddingDoneInfo> latestPaddingRecord(const SharedImageSet& images, const std::string& identifier)
{
    const auto* inversion = images.components().get<InversionComponent>();
    const InversionComponent::InversionInfo* entry = inversion ? inversion->getInversionInfo(identifier) : nullptr;
    if (!entry || !entry->context)
        return std::nullopt;
    PaddingDoneDataComponent done;
    done.configure(&*entry->context);
    // A context can exist without holding any padding record, and back() needs at least one.
    if (done.infos.empty())
        return std::nullopt;
    return done.infos.back();
}

Operation::Specs undoPaddingSpecs(const std::string& identifier)
{
    Properties properties;
    properties.setParam("target_identifier", identifier);
    return Operation::Specs("UndoPadding", std::move(properties), Phase::Always);
}

std::shared_ptr<SharedImageSet> padFrameByFrame(
    const SharedImageSet& input, const std::string& identifier,
    const std::function<std::shared_ptr<SharedImageSet>(std::shared_ptr<SharedImageSet>, const Eigen::Vector3i&)>&
        padFrame)
{
    std::shared_ptr<SharedImageSet> output = input.clone(SharedImageSet::NoImages);
    PaddingDoneInfo record;
    for (int i = 0; i < input.size(); ++i)
    {
        // The frame where the set places it, which a set without frames holding it alone could not tell.
        std::shared_ptr<SharedImage> frame = placedFrame(input, i);
        // A fresh clone for each frame, since the callback takes over the set it is given.
        std::shared_ptr<SharedImageSet> single = input.clone(SharedImageSet::NoImages);
        single->add(frame);
        std::shared_ptr<SharedImageSet> padded = padFrame(std::move(single), frame->descriptor().dimensions());
        if (!padded)
        {
            // Zero amounts hold this frame's place, so that the entries of later frames stay in
            // step with the output order.
            record.add(frame->descriptorWorld(), PaddingDoneInfo::PadSize());
            output->add(frame);
            continue;
        }
        if (!identifier.empty())
            if (std::optional<PaddingDoneInfo> done = latestPaddingRecord(*padded, identifier))
                record.add(*done);
        output->add(padded->getShared(0));
    }
    // Done once after the loop, because attaching replaces the entry's whole context: attaching
    // frame by frame would need the full record each time.
    if (!identifier.empty())
        attachPaddingRecord(*output, identifier, record);
    return output;
}

} // namespace Ravelith::ML
