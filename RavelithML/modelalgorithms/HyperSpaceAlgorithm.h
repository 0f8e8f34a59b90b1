#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>
#include <string>

namespace Ravelith {
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

class MachineLearningModel;

/// Runs an image model at a chosen voxel spacing: the single image of the input is resampled to ("spacingX",
/// "spacingY", "spacingZ") and given to the model as "image", the spacing itself as the float vector "spacing".
/// The one image element of the answer is the output, resampled back onto the input's grid with
/// "resampleToOriginal". The model ("modelPath") is created by the first run and kept; a later path does not
/// replace it.
///
/// Status 3 without input or for an input of not exactly one image, 1 after a failed run (a spacing that is not
/// positive, a resampling that fails or a model that gives nothing), 0 after a run; a failed run keeps the earlier
/// output. No exception leaves compute. Messages go to the empty category.
class HyperSpaceAlgorithm : public Algorithm
{
public:
    /// The input is not owned and may be null.
    explicit HyperSpaceAlgorithm(SharedImageSet* input);
    ~HyperSpaceAlgorithm() override;

    /// Compatible with a data list of exactly one entry, a set of volumes.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void compute() override;
    OwningDataList takeOutput() override;

    /// A copy of the output, which the algorithm keeps; null (logged) when there is none.
    std::unique_ptr<SharedImageSet> outputImage() const;

    /// The model held, or null before the first run that created one.
    const MachineLearningModel* model() const { return m_model.get(); }

    Parameter<double> p_spacingX{"spacingX", 1.5, 1.5, this};
    Parameter<double> p_spacingY{"spacingY", 1.5, 1.5, this};
    Parameter<double> p_spacingZ{"spacingZ", 1.5, 1.5, this};
    Parameter<bool> p_resampleToOriginal{"resampleToOriginal", false, false, this};
    Parameter<std::string> p_modelPath{"modelPath", "", "", this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
    std::unique_ptr<MachineLearningModel> m_model;
};

} // namespace Ravelith::ML
