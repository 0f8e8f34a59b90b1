#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>
#include <string>

namespace Ravelith {
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

class MachineLearningModel;

/// Synthesises an image of another modality with two models: an encoder that turns image patches into latent
/// images and a decoder that turns latent images back into patches. Between the latent images of neighbouring
/// slices it inserts "numInterpolations" blended latent images (linear in the later slice's weight), so that the
/// result has more slices along z; a negative count is inferred from the spacing of a volume.
///
/// A volume is cut into its slices along z, a set of 2-D images is taken as its slices in set order. Every slice
/// is cut into patches of at most 256 × 256 pixels, the patches are encoded, blended, decoded and put back
/// together slice by slice, and the slices are stacked along z with the input's z spacing divided by
/// numInterpolations + 1. Both models are created anew by every run from "encoderConfigPath" and
/// "decoderConfigPath". Messages go to "ML.ModalitySynthesisAlgorithm".
///
/// Status after compute: 0 success; 1 a model was not created, a step gave no result or the models' results
/// did not fit; 2 no input; 8 cancelled through the progress object; -1 while running, or when an exception
/// left compute (the output is then unchanged).
class ModalitySynthesisAlgorithm : public Algorithm
{
public:
    /// The status of a run cancelled through the progress object.
    static constexpr int CanceledByProgress = 8;

    /// The input is not owned; a null one is refused as setInput refuses it.
    explicit ModalitySynthesisAlgorithm(SharedImageSet* input);
    ~ModalitySynthesisAlgorithm() override;

    /// Compatible with a data list of exactly one object that is a volume set or, failing that, a set of 2-D
    /// images; with `created` not null, a new algorithm on that set is stored through it.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Takes a volume set or a set of 2-D images (not owned); false, with an error logged and the earlier input
    /// kept, for a null set.
    bool setInput(SharedImageSet* input);

    void compute() override;
    /// The synthesised set of the last successful run (once).
    OwningDataList takeOutput() override;

    /// The interpolation count inferred from a volume's spacing and number of slices: the slices its z extent
    /// holds at the finest in-plane spacing, less its own, spread over the gaps between them. 0 for fewer than
    /// two slices and where the z extent is below the finest in-plane spacing.
    static int inferredInterpolations(const SharedImage& volume);

    const SharedImageSet* input() const { return m_input; }
    const MachineLearningModel* encoder() const { return m_encoder.get(); }
    const MachineLearningModel* decoder() const { return m_decoder.get(); }

    Parameter<int> p_numInterpolations{"numInterpolations", -1, -1, this};
    Parameter<std::string> p_encoderConfigPath{"encoderConfigPath", "", "", this};
    Parameter<std::string> p_decoderConfigPath{"decoderConfigPath", "", "", this};

private:
    /// The run itself; the status it returns ends the run.
    int synthesise();

    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
    std::unique_ptr<MachineLearningModel> m_encoder;
    std::unique_ptr<MachineLearningModel> m_decoder;
};

} // namespace Ravelith::ML
