#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>
#include <string>

namespace Ravelith {

class SharedImageSet;

/// Learned dense descriptors (DISA features) of an image set: a network runs block by block over every image and
/// gives one descriptor image per input image, aligned with it in world space at the network's output spacing.
///
/// "model" picks a row of the preset table, whose last row, "Custom", takes the configuration file of
/// "modelPath". A preset names the prefix of its two configuration files, "<prefix>-Torch.yaml" and
/// "<prefix>-ONNX.yaml", used with the registered engine "torch", else "onnx". The library ships no model files:
/// the preset "DISA-LC2" needs its files in the model repository ("DISA/Generic3D/model-Torch.yaml" ...).
///
/// The configuration's "Sampling" block sets the blocks: "padding" (margin on each side, blocks overlap by
/// twice this), "maxPatchSize", "downsampling" (output voxel size over input voxel size), "DimensionDivisor"
/// (step of the inner block sizes; 0 uses "downsampling"), "batchSize" and "inputMask" (the image's mask as a
/// second channel). Images of modality CT are floored at -1024 first, then the model's pre-processing runs.
///
/// Outputs: the descriptor images, then the prepared input the network saw. Status 0 when both were made, else
/// 1; messages go to "DISAFeaturesAlgorithm".
class DISAFeaturesAlgorithm : public Algorithm
{
public:
    /// The input is not owned and must outlive every compute().
    explicit DISAFeaturesAlgorithm(const SharedImageSet& input);
    ~DISAFeaturesAlgorithm() override;

    /// Compatible with a data list of exactly one entry, an image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Adds a preset (name, path prefix) in front of the table, or else just before "Custom", which stays last.
    /// Algorithms made before keep the choices they offer.
    static void addModel(const std::string& name, const std::string& path, bool front);

    /// Selects "Custom" with the configuration file.
    void setCustomModel(const std::string& path);

    /// The configuration file compute() uses; empty (logged for a preset) when there is none.
    std::string modelPath() const;

    /// Writes the parameters; "modelPath" is shown (attribute "hidden" "false") only for "Custom".
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    void compute() override;
    /// The descriptors, then the prepared input; each only once.
    OwningDataList takeOutput() override;

    Parameter<int> p_model{"model", 0, 0, this};
    Parameter<std::string> p_modelPath{"modelPath", "", "", this};

private:
    const SharedImageSet& m_input;
    std::unique_ptr<SharedImageSet> m_descriptors;
    std::unique_ptr<SharedImageSet> m_preparedInput;
};

} // namespace Ravelith
