#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith::ML {

/// One GPU architecture a build carries code for, read from a text such as "8.6", "9.0a" or "8.9+PTX".
struct CudaComputeCapability
{
    /// The whole text must read "<major>.<minor>", optional letters, optional "+PTX"; any other text gives 0.0
    /// without PTX. A number beyond the range of int throws std::out_of_range.
    explicit CudaComputeCapability(const std::string& text);

    int major = 0;
    int minor = 0;
    bool hasPtx = false; ///< the build carries PTX for it, which newer devices compile when loading
};

/// Device and runtime queries of the CUDA runtime. Each query can be replaced by a function (for tests, or for
/// callers that know better); a set function answers in place of the runtime and logs nothing.
/// Without the CUDA runtime linked in, the queries answer like a machine without devices.
class CudaDeviceManager
{
public:
    struct CudaDeviceProp
    {
        std::string name;
        int major = 0;
        int minor = 0;
    };

    /// The process-wide manager.
    static CudaDeviceManager& instance();

    /// The number of devices; 0 on failure.
    int getDeviceCount() const;
    std::optional<CudaDeviceProp> getDeviceProperties(int device) const;
    /// The runtime's version number, 1000 × major + 10 × minor.
    std::optional<int> getCudaRuntimeVersion() const;
    /// Compute capability 5.3 or above and not a device known to be slow at half precision.
    bool supportsFP16(int device) const;
    /// Compute capability 8 or above with a runtime of major version 11 or above.
    bool supportsBFloat16(int device) const;
    /// The first device (of the given ones, or of all) that can run code of the architectures; logs the checks.
    std::optional<int> getCompatibleCudaDevice(std::optional<std::vector<std::string>> architectures,
                                               std::optional<std::vector<int>> devices);

    std::function<int()> deviceCountFunction;
    std::function<std::optional<CudaDeviceProp>(int)> devicePropertiesFunction;
    std::function<std::optional<int>()> runtimeVersionFunction;
};

/// Whether a device of the compute capability can run code built for the architectures with the runtime version;
/// logs why not.
bool isCudaComputeCapabilitySupported(int deviceMajor, int deviceMinor, int runtimeMajor, int runtimeMinor,
                                      const std::vector<CudaComputeCapability>& architectures);

namespace detail {

/// The runtime version as (major, minor); (0, 0) when it cannot be read.
std::pair<int, int> cudaRuntimeVersion();
/// The texts read as capabilities, in the same order.
std::vector<CudaComputeCapability> getSupportedComputeCapability(const std::vector<std::string>& architectures);
/// The first compatible device (the given one, or any) with its report; no device and the first candidate's
/// report when none is compatible.
std::pair<std::optional<int>, std::string>
checkCudaRuntimeCompatibility(const std::optional<int>& device,
                              const std::optional<std::vector<std::string>>& architectures);
/// checkCudaRuntimeCompatibility with its report logged.
std::optional<int> hasCompatibleCUDA(std::optional<int> device,
                                     const std::optional<std::vector<std::string>>& architectures);

} // namespace detail

} // namespace Ravelith::ML
