#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Image/PixelType.h>

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Checks the image elements of a data item against configured expectations and leaves them unchanged.
///
/// Input sets (without target tag) are checked for their frame count and, per frame, dimensionality, channels,
/// spacing, pixel type, size, rotation, deformation and intensity shift and scale; label sets per frame for
/// channels, pixel type, size, shift and scale, the values they hold and, on request, for lying on the grid of
/// the item's input image. Every check is off until configured. A failed check raises the operation error (after
/// saving the checked set to "save_path_on_error" when one is given) or, with "fail_on_error" false, is logged
/// and processing goes on.
class CheckDataOperation : public Operation
{
public:
    explicit CheckDataOperation(int numDimensions = 0, int numImages = 0, int numChannels = 0,
                                std::string dataType = {}, const Eigen::Vector3i& dimensions = Eigen::Vector3i::Zero(),
                                const Eigen::Vector3d& spacing = Eigen::Vector3d::Zero(), bool labelMatchInput = false,
                                std::string labelType = {}, std::vector<int> labelValues = {},
                                const Eigen::Vector3i& labelDimensions = Eigen::Vector3i::Zero(), int labelChannels = 0,
                                bool checkRotationMatrix = false, bool checkDeformation = false,
                                bool checkShiftScale = false, bool failOnError = true, std::string savePathOnError = {},
                                bool checkLabelValuesAreSubset = false);
    ~CheckDataOperation() override;

    void process(DataItem& item) override;
    using Operation::process;
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// The text of a failed pixel-type check ("image type is 'uint8'", ...), nothing when it passes or is off.
    std::optional<std::string> checkType(PixelType type, bool label) const;
    /// Applies one check's outcome: true when the condition holds; false when the failure was only logged.
    bool checkCondition(const std::string& message, bool condition,
                        const std::shared_ptr<SharedImageSet>& images) const;

    AdvancedParameter<int, Operation> p_numDimensions;
    AdvancedParameter<int, Operation> p_numImages;
    AdvancedParameter<int, Operation> p_numChannels;
    AdvancedParameter<std::string, Operation> p_dataType;
    AdvancedParameter<Eigen::Vector3i, Operation> p_dimensions;
    AdvancedParameter<Eigen::Vector3d, Operation> p_spacing;
    AdvancedParameter<bool, Operation> p_labelMatchInput;
    AdvancedParameter<std::string, Operation> p_labelType;
    AdvancedParameter<std::vector<int>, Operation> p_labelValues;
    AdvancedParameter<bool, Operation> p_checkLabelValuesAreSubset;
    AdvancedParameter<Eigen::Vector3i, Operation> p_labelDimensions;
    AdvancedParameter<int, Operation> p_labelChannels;
    AdvancedParameter<bool, Operation> p_checkRotationMatrix;
    AdvancedParameter<bool, Operation> p_checkDeformation;
    AdvancedParameter<bool, Operation> p_checkShiftScale;
    AdvancedParameter<bool, Operation> p_failOnError;
    AdvancedParameter<std::string, Operation> p_savePathOnError;

private:
    void checkInput(const std::shared_ptr<SharedImageSet>& images) const;
    void checkLabel(const std::shared_ptr<SharedImageSet>& images) const;

    /// The input image set of the item being processed; empty outside process(DataItem&).
    std::shared_ptr<SharedImageSet> m_reference;
};

} // namespace Ravelith::ML
