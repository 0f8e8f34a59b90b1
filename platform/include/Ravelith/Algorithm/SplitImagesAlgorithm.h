#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/EigenFwd.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>
#include <string>

namespace Ravelith {

class SharedImageSet;

/// Cuts images into patches no larger than a maximum size (with an overlap), pads them to multiples of a
/// divisor, and puts predictions on the patches together again. Configured with the keys "dimensionDivisor",
/// "ensureInputImageMultipleOfDivisor", "extendImage", "maxSize", "overlap", "paddingMode", "skipUnpadding",
/// "device" and "weighted".
class SplitImagesAlgorithm : public Algorithm
{
public:
    /// An algorithm without input, to be configured before use.
    SplitImagesAlgorithm();
    explicit SplitImagesAlgorithm(const SharedImageSet* input);
    ~SplitImagesAlgorithm() override;

    /// Whether the configured values can be used: every divisor component at least 1, every "maxSize"
    /// component -1 (no limit) or positive, a non-negative overlap and a known padding mode.
    bool checkConfigurationParameters() const;

    /// The splitting is not available in this build: the status becomes Unsupported.
    void compute() override;

    const SharedImageSet* input() const { return m_input; }

    Parameter<Eigen::Vector3i> p_dimensionDivisor;
    Parameter<bool> p_ensureInputImageMultipleOfDivisor;
    Parameter<bool> p_extendImage;
    Parameter<Eigen::Vector3i> p_maxSize;
    Parameter<int> p_overlap;
    /// "zero", "mirror" or "clamp" in any letter case.
    Parameter<std::string> p_paddingMode;
    Parameter<bool> p_skipUnpadding;
    /// Where recombination runs ("CPU" or "GPU").
    Parameter<std::string> p_device;
    Parameter<bool> p_weighted;

private:
    const SharedImageSet* m_input = nullptr;
};

} // namespace Ravelith
