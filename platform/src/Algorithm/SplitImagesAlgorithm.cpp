#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/PaddingMode.h>

#include <stdexcept>

namespace Ravelith {

SplitImagesAlgorithm::SplitImagesAlgorithm() : SplitImagesAlgorithm(nullptr) {}

SplitImagesAlgorithm::SplitImagesAlgorithm(const SharedImageSet* input)
    : p_dimensionDivisor("dimensionDivisor", Eigen::Vector3i(1, 1, 1), Eigen::Vector3i(1, 1, 1), this)
    , p_ensureInputImageMultipleOfDivisor("ensureInputImageMultipleOfDivisor", false, false, this)
    , p_extendImage("extendImage", false, false, this)
    , p_maxSize("maxSize", Eigen::Vector3i(-1, -1, -1), Eigen::Vector3i(-1, -1, -1), this)
    , p_overlap("overlap", 0, 0, this)
    , p_paddingMode("paddingMode", "mirror", "mirror", this)
    , p_skipUnpadding("skipUnpadding", false, false, this)
    , p_device("device", "CPU", "CPU", this)
    , p_weighted("weighted", false, false, this)
    , m_input(input)
{
}

SplitImagesAlgorithm::~SplitImagesAlgorithm() = default;

bool SplitImagesAlgorithm::checkConfigurationParameters() const
{
    const Eigen::Vector3i& divisor = p_dimensionDivisor.value();
    const Eigen::Vector3i& maxSize = p_maxSize.value();
    for (int i = 0; i < 3; ++i)
    {
        if (divisor[i] < 1)
        {
            Log::write(Log::Error, "SplitImagesAlgorithm", "The dimension divisor must be at least 1 on every axis.");
            return false;
        }
        if (maxSize[i] == 0 || maxSize[i] < -1)
        {
            Log::write(Log::Error, "SplitImagesAlgorithm",
                       "The maximum size must be positive or -1 (no limit) on every axis.");
            return false;
        }
    }
    if (p_overlap.value() < 0)
    {
        Log::write(Log::Error, "SplitImagesAlgorithm", "The overlap must not be negative.");
        return false;
    }
    try
    {
        stringToPaddingMode(p_paddingMode.value());
    }
    catch (const std::runtime_error&)
    {
        Log::write(Log::Error, "SplitImagesAlgorithm", "Unknown padding mode '{}'.", p_paddingMode.value());
        return false;
    }
    return true;
}

void SplitImagesAlgorithm::compute()
{
    Log::write(Log::Error, "SplitImagesAlgorithm", "Splitting images is not available.");
    setStatus(Unsupported);
}

} // namespace Ravelith
