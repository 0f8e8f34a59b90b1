#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith {
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

class MachineLearningModel;
class OperationsSequence;

/// Removes the bias field from magnetic-resonance images with a learned model.
///
/// The model estimates the field on the focused image resampled to the internal field dimensions; the field is
/// resampled back (for 2-D input: to three slices, of which the middle one is kept), optionally smoothed and
/// scaled so that the corrected images keep the input's mean, and every input image is divided by it (0 where
/// the field is 0) into a float image. With "iterations" above 1 the model is run again on the corrected image
/// and the fields are multiplied.
///
/// The model comes from a preset (chosen by the registered engine: "onnx" first, then "torch") or from the
/// custom configuration "configPath". Messages go to "ML.MRIBiasFieldCorrectionAlgorithm".
class MRIBiasFieldCorrectionAlgorithm : public Algorithm
{
public:
    enum ModelPreset : int
    {
        Custom = 0,
        Generic2D = 1,
        Generic3D = 2,
    };

    /// The input is not owned and may be null.
    explicit MRIBiasFieldCorrectionAlgorithm(SharedImageSet* input = nullptr);
    ~MRIBiasFieldCorrectionAlgorithm() override;

    /// Compatible with a data list of one image set (and nothing else) of modality MR or none whose images are
    /// 2-D or 3-D with one channel.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Reads the parameters, then sets the model up (its result is not used).
    bool configure(const Properties* properties) override;
    using Configurable::configure;

    /// Chooses the model configuration and the field dimensions and loads the model; false (logged) on failure.
    bool setupModel();
    /// Drops the model; the next run sets it up again.
    void resetModel();

    void compute() override;
    OwningDataList takeOutput() override;

    /// The field dimensions of the last successful set-up ((0, 0, 0) before).
    const Eigen::Vector3i& fieldDims() const { return m_fieldDims; }
    const MachineLearningModel* model() const { return m_model.get(); }
    /// The pre-processing of the last run (null before).
    const OperationsSequence* preprocessing() const { return m_preprocessing.get(); }

    Parameter<bool> p_forceCPU{"forceCPU", false, false, this};
    Parameter<std::optional<int>> p_fieldSmoothingHalfKernel{"fieldSmoothingHalfKernel", std::nullopt, this};
    Parameter<bool> p_outputIsField{"outputIsField", false, false, this};
    Parameter<bool> p_preserveMeanIntensity{"preserveMeanIntensity", true, true, this};
    Parameter<ModelPreset> p_modelPreset{"modelPreset", Generic3D, Generic3D, this};
    Parameter<std::string> p_configPath{"configPath", "", "", this};
    Parameter<Eigen::Vector3i> p_fieldDimensions{"fieldDimensions", Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero(),
                                                 this};
    Parameter<unsigned long> p_iterations{"iterations", 1, 1, this};

    SharedImageSet* input = nullptr;

protected:
    /// The field smoothed over 2 k + 1 voxels per axis; null when the smoothing gives no set.
    virtual std::unique_ptr<SharedImageSet> smoothField(std::unique_ptr<SharedImageSet> field, int halfKernel,
                                                        bool forceCPU);

private:
    std::unique_ptr<MachineLearningModel> m_model;
    std::unique_ptr<OperationsSequence> m_preprocessing;
    std::unique_ptr<SharedImageSet> m_output;
    Eigen::Vector3i m_fieldDims = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_inputDims = Eigen::Vector3i::Zero();
    int m_minFieldDim = 8;
};

} // namespace Ravelith::ML
