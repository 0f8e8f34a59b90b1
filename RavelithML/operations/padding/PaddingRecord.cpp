#include <RavelithML/data/InversionComponent.h>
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
    if (done.infos.empty())
        return std::nullopt;
    return done.infos.back();
}

} // namespace Ravelith::ML
