#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <memory>

namespace Ravelith {

class SharedImageSet;

/// Adds random noise to the real values (stored / scale - shift) of every image of a set and returns the
/// result as a new set of the input's geometry, pixel types, intensity mapping and attributes; the input is
/// not changed. Values are stored back by the store rule of the pixel type, except that integer values are
/// saturated: rounded, and a value beyond the pixel type's range stored as the nearest end of it (noise on a
/// background of 0 stays 0 where it goes below, instead of wrapping around to the top of the range).
///
/// Noise types: 0 Gaussian (mean 0, standard deviation "intensity"), 1 uniform (in [-intensity, intensity)),
/// 2 shot (Gaussian with standard deviation intensity * sqrt(|value|), so it grows with the signal). The
/// same seed, intensity, type and input give the same output, whatever the number of threads.
class AddNoiseAlgorithm : public Algorithm
{
public:
    enum NoiseType : int
    {
        Gaussian = 0,
        Uniform = 1,
        Shot = 2,
    };

    explicit AddNoiseAlgorithm(SharedImageSet* input = nullptr);
    ~AddNoiseAlgorithm() override;

    void setInputImage(SharedImageSet* input) { m_input = input; }
    SharedImageSet* inputImage() const { return m_input; }

    /// Makes the noisy copy; IncompleteInput without an input, Unsupported for a noise type outside 0 to 2,
    /// a non-finite or negative intensity, or an image of a pixel type without memory evaluation.
    void compute() override;
    /// The noisy set of the last successful run (once); empty otherwise.
    OwningDataList takeOutput() override;

    Parameter<int> p_randomSeed{"randomSeed", 0, this};
    Parameter<float> p_intensity{"intensity", 0.1f, this};
    /// NoiseType.
    Parameter<int> p_noiseType{"noiseType", Gaussian, this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
