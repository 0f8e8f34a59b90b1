#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace Ravelith {
class AddNoiseAlgorithm;
}

namespace Ravelith::ML {

enum class NoiseDistribution : int
{
    Uniform = 0,
    Gaussian = 1,
    Gamma = 2,
    Shot = 3,
};

/// The distribution of a word ("uniform", "gaussian", "gamma" or "shot", in any letter case); any other word
/// raises OperationException "Invalid noise distribution: <word>" (without an operation prefix).
NoiseDistribution stringToNoiseDistribution(const std::string& word);

/// Adds random noise to images and vectors with a given probability (one draw per set and call).
///
/// Gamma noise is added in place, on the CPU, to float images: every value gets its own sample of
/// Gamma(shape intensity, scale intensity), in real units (mean intensity², always non-negative). Uniform,
/// Gaussian and shot noise come from the platform's AddNoiseAlgorithm, whose new set replaces the input. An
/// intensity that is not a finite number above 0 adds no noise.
class AddRandomNoiseOperation : public Operation
{
public:
    explicit AddRandomNoiseOperation(const std::string& type = "uniform", double intensity = 0.0,
                                     double probability = 1.0);
    ~AddRandomNoiseOperation() override;
    bool drawsRandomNumbers() const override { return true; }

    bool configure(const Properties& properties) override;
    Properties configuration() const override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;
    std::shared_ptr<SharedImageSet> processVectors(std::shared_ptr<SharedImageSet> input) const override;

    NoiseDistribution distribution() const { return m_distribution; }
    /// The host algorithm of the uniform, Gaussian and shot paths; null before the first use.
    const AddNoiseAlgorithm* hostAlgorithm() const { return m_algorithm.get(); }

    AdvancedParameter<std::string, Operation> p_type;
    AdvancedParameter<double, Operation> p_intensity;
    AdvancedParameter<double, Operation> p_probability;

private:
    struct AddNoiseAlgorithmDeleter
    {
        void operator()(AddNoiseAlgorithm* algorithm) const;
    };

    void addGammaNoise(SharedImageSet& set) const;
    std::shared_ptr<SharedImageSet> addHostNoise(SharedImageSet& set) const;

    NoiseDistribution m_distribution = NoiseDistribution::Uniform;
    mutable std::unique_ptr<AddNoiseAlgorithm, AddNoiseAlgorithmDeleter> m_algorithm;
};

} // namespace Ravelith::ML
