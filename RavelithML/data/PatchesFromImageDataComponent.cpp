/*
 * Converts a list of patch origins to and from a tree of named property blocks, and lets callers
 * append to that list. The writer and the reader share the block names, the key names and
 * numbering from 1, so a change to one of them must be made in both. Reading empties the list
 * first and then fills it one entry at a time, in number order.
 */
#include <RavelithML/data/PatchesFromImageDataComponent.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <string_view>

namespace Ravelith::ML {

namespace {

constexpr std::string_view kPatchesCategory = "ML.PatchesFromImageDataComponent";

} // namespace

// Comparing two components compares their lists with this operator, so the order and number of
// entries count too.
bool operator==(const PatchInfo& a, const PatchInfo& b)
{
    return a.originalDescriptorWorld.isApprox(b.originalDescriptorWorld, 0) && a.offset == b.offset && a.size == b.size;
}

bool operator!=(const PatchInfo& a, const PatchInfo& b)
{
    return !(a == b);
}

PatchesFromImageDataComponent::PatchesFromImageDataComponent(std::vector<PatchInfo> patches)
    : m_patches(std::move(patches))
{
}

PatchesFromImageDataComponent::~PatchesFromImageDataComponent() = default;

void PatchesFromImageDataComponent::add(PatchInfo patch)
{
    m_patches.push_back(std::move(patch));
}

void PatchesFromImageDataComponent::add(const std::vector<PatchInfo>& patches)
{
    // Appending may reallocate the list that is being walked when it is this component's own.
    const std::vector<PatchInfo> copy = patches;
    m_patches.insert(m_patches.end(), copy.begin(), copy.end());
}

bool PatchesFromImageDataComponent::configure(const Properties* source)
{
    if (!source)
        return true;
    m_patches.clear();

    const size_t count = source->numDistinctSubPropertyNames();
    // The number of distinct block names sets how many patch numbers are tried: three names try
    // "Patch 1" to "Patch 3".
    for (size_t n = 1; n <= count; ++n)
    {
        const Properties* block = source->subProperties(fmt::format("Patch {}", n));
        if (!block)
        {
            Log::write(Log::Error, kPatchesCategory, "No info for Patch {} found. Skipping.", n);
            continue;
        }
        const Properties* world = block->subProperties("originalDescriptorWorld");
        if (!world)
        {
            // The message counts from 0, so block "Patch 3" is reported as patch 2.
            Log::write(Log::Error, kPatchesCategory, "No originalDescriptorWorld found for patch {}", n - 1);
            // Entries already read stay in the list.
            return true;
        }
        ImageDescriptor descriptor;
        if (const Properties* own = world->subProperties(std::string()))
            descriptor.configure(own);
        // Eigen leaves a fixed-size matrix uninitialised by default, so it gets defined values
        // before the read.
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        world->param("matrixToWorld", matrix);

        const Properties* roi = block->subProperties("ROI");
        if (!roi)
        {
            Log::write(Log::Error, kPatchesCategory, "No ROI found for patch {}", n - 1);
            return true;
        }
        // Built only once both blocks are found, so no half-filled entry reaches the list.
        PatchInfo patch;
        patch.originalDescriptorWorld = ImageDescriptorWorld(descriptor, matrix);
        roi->param("offset", patch.offset);
        roi->param("size", patch.size);
        m_patches.push_back(std::move(patch));
    }
    return true;
}

void PatchesFromImageDataComponent::configuration(Properties* target) const
{
    if (!target || m_patches.empty())
        return;
    for (size_t k = 0; k < m_patches.size(); ++k)
    {
        const PatchInfo& patch = m_patches[k];
        Properties* block = target->addSubProperties(fmt::format("Patch {}", k + 1));
        Properties* world = block->addSubProperties("originalDescriptorWorld");
        // Left without a name, because the reader looks the descriptor up under an empty name.
        Properties own;
        patch.originalDescriptorWorld.descriptor().configuration(&own);
        world->addSubProperties(own);
        world->setParam("matrixToWorld", patch.originalDescriptorWorld.matrixToWorld());
        Properties* roi = block->addSubProperties("ROI");
        roi->setParam("offset", patch.offset);
        roi->setParam("size", patch.size);
    }
}

} // namespace Ravelith::ML
