#pragma once

#include <Ravelith/Data/DataComponent.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// One padding step of an image set: per image, in image order, the world descriptor the image had before
/// padding and the padding applied to it. Both lists always have the same length; entry k belongs to image k.
struct PaddingDoneInfo
{
    /// The padding of one image, per axis the pair of sizes in the form of the padding operation's
    /// "pad_size_x", "pad_size_y" and "pad_size_z" parameters.
    struct PadSize
    {
        Eigen::Vector2i x = Eigen::Vector2i::Zero();
        Eigen::Vector2i y = Eigen::Vector2i::Zero();
        Eigen::Vector2i z = Eigen::Vector2i::Zero();
    };

    std::vector<ImageDescriptorWorld> originalDescriptors;
    std::vector<PadSize> padSizes;

    /// Appends one image's descriptor and pad size.
    void add(const ImageDescriptorWorld& descriptor, const PadSize& padSize);
    /// Appends all entries of the other record behind this record's (the record may be this one).
    void add(const PaddingDoneInfo& other);
};

/// Same number of entries, and at every position descriptors that are approximately equal (no comparison
/// flags) and equal pad sizes.
bool operator==(const PaddingDoneInfo& a, const PaddingDoneInfo& b);
bool operator!=(const PaddingDoneInfo& a, const PaddingDoneInfo& b);

/// The padding steps done on an image set, oldest first. The padding operations store its configuration as
/// the context of their inversion record; the undo-padding operation restores it from there.
///
/// Stored form: per record a block "PaddingDoneInfo {n}" (n from 1) holding "size" (unsigned 64-bit) and, per
/// position j from 1, a block "originalDescriptorWorld {j}" (the image descriptor as a nameless sub-block and
/// "matrixToWorld") and a block "PadSize {j}" ("x", "y", "z", two integers each).
class PaddingDoneDataComponent : public DataComponent<PaddingDoneDataComponent>
{
public:
    using DataComponent::configuration;
    using DataComponent::configure;

    explicit PaddingDoneDataComponent(std::vector<PaddingDoneInfo> infos = {});
    ~PaddingDoneDataComponent() override;

    /// Appends a record at the end.
    void add(PaddingDoneInfo info);
    /// Appends copies of the records in order (the list may be this component's own).
    void add(const std::vector<PaddingDoneInfo>& infos);

    bool operator==(const PaddingDoneDataComponent& other) const { return infos == other.infos; }
    bool operator!=(const PaddingDoneDataComponent& other) const { return !(*this == other); }

    std::string id() const override { return "PaddingDoneDataComponent"; }

    /// Replaces the records by those read from the stored form; a null source changes nothing. Missing
    /// blocks are skipped with an error message under "ML.PaddingDoneDataComponent". Always true.
    bool configure(const Properties* properties) override;
    /// Adds the stored form of the records to the target, keeping what it holds.
    void configuration(Properties* properties) const override;

    std::vector<PaddingDoneInfo> infos;
};

} // namespace Ravelith::ML
