#pragma once

#include <RavelithML/operations/orientation/AxisFlipOperation.h>

namespace Ravelith::ML {

/// Brings two-dimensional image sets into top-down row order: a set whose property "topDown" is absent or false
/// is mirrored along y and then marked "topDown" true; three-dimensional sets and sets already marked pass
/// unchanged. Its axes are always y, whatever the configuration says.
///
/// Keypoints and boxes of the item are mirrored only in runs that mirror the item's first image set, the one
/// they are placed on.
class ApplyTopDownFlagOperation : public AxisFlipOperation
{
public:
    /// A flip along y named "ApplyTopDownFlagOperation".
    ApplyTopDownFlagOperation();
    ~ApplyTopDownFlagOperation() override;

    /// Configures a copy of the properties with "axes" set to y; "axes" given is named as without effect.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;
    std::shared_ptr<BoundingBoxSet> processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const override;
    std::shared_ptr<KeypointSet> processPoints(std::shared_ptr<KeypointSet> keypoints) const override;
    void onMatricesCollected(const DataItem& item) override;

    /// Whether the set is mirrored by this operation: not empty, not marked "topDown" and two-dimensional.
    static bool needsFlip(const SharedImageSet& images);

private:
    bool m_flipsFirstImage = false;
    /// Whether the configuration gave "axes", which the flip along y leaves without effect.
    bool m_axesGiven = false;
};

} // namespace Ravelith::ML
