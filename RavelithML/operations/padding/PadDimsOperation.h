#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/padding/PaddingParameters.h>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith::ML {

class PadOperation;

/// Brings every image of an image element to fixed dimensions ("target_dims"): along each axis a smaller image
/// is padded and a larger one cropped, the difference split between start and end (the odd voxel at the end).
/// The padding is done by an owned Pad operation with this operation's padding keys (see PadOperation); images
/// already at the target pass unchanged (the same image object). Its inverse is "UndoPadding" under the record
/// identifier, which finds one padding entry per image (zero amounts for unchanged ones).
class PadDimsOperation : public InvertibleOperation
{
public:
    explicit PadDimsOperation(const Eigen::Vector3i& targetDims = Eigen::Vector3i::Ones(),
                              PaddingMode paddingMode = PaddingMode::Mirror, std::optional<double> paddingValue = {},
                              std::optional<PaddingMode> labelPaddingMode = {},
                              std::optional<unsigned char> labelPaddingValue = {}, bool allowDimensionChange = true);
    ~PadDimsOperation() override;

    /// The base configuration, checkParams, then the record identifier handed to the owned Pad.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    void setRecordIdentifier(const std::string& identifier) override;
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// Throws "Target dimensions must be strictly positive." for a component of 0 or below.
    void checkParams() const;

    /// The (before, after) amounts of one axis that bring dimension d to target t.
    static Eigen::Vector2i amounts(int d, int t) { return {(t - d) / 2, (t - d) - (t - d) / 2}; }

    AdvancedParameter<Eigen::Vector3i, Operation> p_targetDims;
    PaddingParameters padding;

protected:
    Specs getInverseSpecsImpl() const override;

private:
    std::unique_ptr<PadOperation> m_pad;
};

} // namespace Ravelith::ML
