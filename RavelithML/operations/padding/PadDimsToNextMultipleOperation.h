#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/padding/PaddingParameters.h>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith::ML {

class PadDimsOperation;

/// Pads every image of an image element so that each dimension becomes the smallest multiple of its divisor
/// ("dimension_divisor") not below it; it never crops. Each image gets its own target, reached through an
/// owned PadDims operation with this operation's padding keys (see PadOperation); images already at a
/// multiple pass unchanged (the same image object). Its inverse is "UndoPadding" under the record identifier.
class PadDimsToNextMultipleOperation : public InvertibleOperation
{
public:
    explicit PadDimsToNextMultipleOperation(const Eigen::Vector3i& dimensionDivisor = Eigen::Vector3i::Ones(),
                                            PaddingMode paddingMode = PaddingMode::Mirror,
                                            std::optional<double> paddingValue = {},
                                            std::optional<PaddingMode> labelPaddingMode = {},
                                            std::optional<unsigned char> labelPaddingValue = {},
                                            bool allowDimensionChange = true);
    ~PadDimsToNextMultipleOperation() override;

    /// The base configuration, checkParams, then the record identifier handed to the owned PadDims.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return true; }
    void setRecordIdentifier(const std::string& identifier) override;
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// Throws "Dimension divisors must be strictly positive." for a component of 0 or below.
    void checkParams() const;
    /// Per axis the smallest multiple of the divisor not below the dimension (positive divisors); throws when one
    /// is beyond the largest int.
    Eigen::Vector3i calculateTargetDims(const Eigen::Vector3i& dimensions) const;

    AdvancedParameter<Eigen::Vector3i, Operation> p_dimensionDivisor;
    PaddingParameters padding;

protected:
    Specs getInverseSpecsImpl() const override;

private:
    std::unique_ptr<PadDimsOperation> m_padDims;
};

} // namespace Ravelith::ML
