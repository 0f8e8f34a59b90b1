/*
 * Reverses recorded padding by running an owned Pad operation with negated amounts. The records
 * come from the inversion entry stored on the input under the target identifier; if there is
 * nothing to look up, the input is returned as it is, with a warning when the identifier,
 * component, entry or context is absent. All records are checked against the frame count before
 * the first one is applied. Each record then produces a new set that is the input of the next.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/PaddingDoneDataComponent.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/UndoPaddingOperation.h>
#include <RavelithML/operations/padding/PadOperation.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>

namespace Ravelith::ML {

UndoPaddingOperation::UndoPaddingOperation(const std::string& targetIdentifier)
    : Operation("UndoPaddingOperation", Everything)
    , p_targetIdentifier("target_identifier", std::string(), this, ParamRequired::Yes)
    , m_pad(std::make_unique<PadOperation>())
{
    p_targetIdentifier = targetIdentifier;
}

UndoPaddingOperation::~UndoPaddingOperation() = default;

std::shared_ptr<SharedImageSet> UndoPaddingOperation::processImages(std::shared_ptr<SharedImageSet> input) const
{
    const std::string& identifier = p_targetIdentifier.value();
    if (identifier.empty())
    {
        warnOperationUnexpectedBehaviour("No target identifier specified. Skipping UndoPadding.");
        return input;
    }
    if (inputIsEmptyOrNull(input.get()))
        return input;
    const auto* inversion = input->components().get<InversionComponent>();
    if (!inversion)
    {
        warnOperationUnexpectedBehaviour("Input has no Inversion data component. No padding was performed on this "
                                         "image.");
        return input;
    }
    const InversionComponent::InversionInfo* entry = inversion->getInversionInfo(identifier);
    if (!entry)
    {
        warnOperationUnexpectedBehaviour(
            fmt::format("InversionComponent has no info associated with the identifier `{}`", identifier));
        return input;
    }
    if (!entry->context)
    {
        warnOperationUnexpectedBehaviour("InversionComponent has an associated info with no context properties");
        return input;
    }

    PaddingDoneDataComponent done;
    done.configure(&*entry->context);
    const size_t frames = static_cast<size_t>(input->size());
    for (const PaddingDoneInfo& info : done.infos)
    {
        // A record with fewer amounts than descriptors counts as padding of that many frames.
        const size_t recorded = std::min(info.originalDescriptors.size(), info.padSizes.size());
        // Both conditions are needed: three descriptors with two amounts give a recorded count of
        // 2, which would match a set of two frames although the record is incomplete. Surplus
        // amounts pass and are not used.
        if (recorded != frames || info.padSizes.size() < info.originalDescriptors.size())
            throwOperationError(
                fmt::format("Padding was performed on an image with {} frames. Cannot undo it on image with {} frames.",
                            recorded, frames));
    }

    prepareInputForDevice(*input);
    // The result is built in sets of its own, so the caller's set keeps its frames. With no
    // records in the context, this shallow copy is what is returned.
    std::shared_ptr<SharedImageSet> working = input->clone(SharedImageSet::ShallowCopy);
    for (const PaddingDoneInfo& info : done.infos)
    {
        std::shared_ptr<SharedImageSet> result = working->clone(SharedImageSet::NoImages);
        for (size_t i = 0; i < frames; ++i)
        {
            const PaddingDoneInfo::PadSize& size = info.padSizes[i];
            // Pad holds one set of amounts at a time while each frame has its own, so frames go
            // through it singly, each in a set without other images.
            std::shared_ptr<SharedImageSet> single = input->clone(SharedImageSet::NoImages);
            single->add(placedFrame(*working, static_cast<int>(i)));
            // Recorded amounts of (1, 2) become (−1, −2), which crops one voxel at the start and
            // two at the end; a recorded crop turns into padding in the same way.
            m_pad->p_padSizeX = Eigen::Vector2i(-size.x);
            m_pad->p_padSizeY = Eigen::Vector2i(-size.y);
            m_pad->p_padSizeZ = Eigen::Vector2i(-size.z);
            m_pad->checkParams();
            result->add(m_pad->processImages(single)->getShared(0));
        }
        working = std::move(result);
    }
    return working;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(UndoPaddingOperation);
