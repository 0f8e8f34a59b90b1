#pragma once

#include <Ravelith/Data/DataComponent.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// Where one patch image came from: the geometry of the image it was cut from, and the box (first voxel and
/// extent in voxels) that the patch occupies in it.
struct PatchInfo
{
    ImageDescriptorWorld originalDescriptorWorld;
    Eigen::Vector3i offset = Eigen::Vector3i::Zero();
    Eigen::Vector3i size = Eigen::Vector3i::Zero();
};

/// Approximately equal descriptors (no comparison flags), then equal offsets and sizes.
bool operator==(const PatchInfo& a, const PatchInfo& b);
bool operator!=(const PatchInfo& a, const PatchInfo& b);

/// The origin of every image of a patch image set: entry k describes image k. Patch splitting attaches it,
/// patch recombination reads it.
///
/// Stored form: per entry a block "Patch {n}" (n from 1) holding "originalDescriptorWorld" (the image
/// descriptor as a nameless sub-block and "matrixToWorld") and "ROI" ("offset" and "size", three integers each).
class PatchesFromImageDataComponent : public DataComponent<PatchesFromImageDataComponent>
{
public:
    using DataComponent::configuration;
    using DataComponent::configure;

    explicit PatchesFromImageDataComponent(std::vector<PatchInfo> patches = {});
    ~PatchesFromImageDataComponent() override;

    /// Appends the entry at the end.
    void add(PatchInfo patch);
    /// Appends the entries in order (the list may be this component's own).
    void add(const std::vector<PatchInfo>& patches);

    const std::vector<PatchInfo>& patches() const { return m_patches; }

    bool operator==(const PatchesFromImageDataComponent& other) const { return m_patches == other.m_patches; }
    bool operator!=(const PatchesFromImageDataComponent& other) const { return !(*this == other); }

    std::string id() const override { return "PatchesFromImageDataComponent"; }

    /// Replaces the entries by those read from the stored form; a null source changes nothing. A missing
    /// entry block is skipped, an entry block without "originalDescriptorWorld" or "ROI" ends the reading;
    /// both logged under "ML.PatchesFromImageDataComponent". Always true.
    bool configure(const Properties* properties) override;
    /// Adds the stored form of the entries to the target, keeping what it holds.
    void configuration(Properties* properties) const override;

private:
    std::vector<PatchInfo> m_patches;
};

} // namespace Ravelith::ML
