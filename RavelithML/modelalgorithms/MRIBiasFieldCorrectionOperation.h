#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Ravelith::ML {

class MRIBiasFieldCorrectionAlgorithm;

/// Runs the learned MR bias-field correction on every selected image set: the element receives the corrected
/// float images, or the estimated field with "output_is_field".
///
/// "config_path" is a preset word ("GENERIC3D", "GENERIC2D", exact spelling) or the path of a custom model
/// configuration; the model is set up when the operation is built and after every successful configuration.
/// The device ForceCPU keeps the correction's own steps and its model on the CPU.
class MRIBiasFieldCorrectionOperation : public Operation
{
public:
    explicit MRIBiasFieldCorrectionOperation(unsigned long iterations = 1, const std::string& configPath = "GENERIC3D",
                                             int fieldSmoothingHalfKernel = -1, bool preserveMeanIntensity = true,
                                             bool outputIsField = false,
                                             const Eigen::Vector3i& fieldDimensions = Eigen::Vector3i::Zero());
    ~MRIBiasFieldCorrectionOperation() override;

    /// The base's reading of the keys; when it succeeds the algorithm takes the new values.
    bool configure(const Properties& properties) override;
    using Operation::configure;
    /// Hands the keys to the algorithm and sets its model up again; the set-up's result.
    bool propagateParametersToAlgorithm();

    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    const MRIBiasFieldCorrectionAlgorithm& algorithm() const { return *m_algorithm; }

    AdvancedParameter<int, Operation> p_fieldSmoothingHalfKernel{"field_smoothing_half_kernel", -1, this};
    AdvancedParameter<bool, Operation> p_preserveMeanIntensity{"preserve_mean_intensity", true, this};
    AdvancedParameter<bool, Operation> p_outputIsField{"output_is_field", false, this};
    AdvancedParameter<Eigen::Vector3i, Operation> p_fieldDimensions{"field_dimensions", Eigen::Vector3i::Zero(), this};
    AdvancedParameter<unsigned long, Operation> p_iterations{"iterations", 1, this};
    AdvancedParameter<std::string, Operation> p_configPath{"config_path", "GENERIC3D", this};

private:
    std::unique_ptr<MRIBiasFieldCorrectionAlgorithm> m_algorithm;
};

} // namespace Ravelith::ML
