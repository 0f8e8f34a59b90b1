/*
 * Decides which GPU can run the code that a build carries. Wrappers at the top hide the CUDA
 * runtime, or its absence, behind int error codes with 0 as success; the manager turns these into
 * counts, optionals and log entries, unless a set function answers first. getCompatibleCudaDevice
 * goes through hasCompatibleCUDA, which logs the report of checkCudaRuntimeCompatibility; that one
 * asks the process-wide manager and leaves the verdict to isCudaComputeCapabilitySupported. The
 * set functions are read without a lock, so set them before other threads query.
 */
#include <RavelithML/model/CudaUtils.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <fmt/format.h>
#include <regex>

#ifdef RAVELITH_WITH_CUDA
#include <cuda_runtime_api.h>
#endif

namespace Ravelith::ML {

namespace {

constexpr const char* kCudaCategory = "ML.CudaUtils";

// The runtime's host API, or answers of a machine without devices when it is not linked in.
#ifdef RAVELITH_WITH_CUDA
int runtimeDeviceCount(int& count)
{
    return static_cast<int>(cudaGetDeviceCount(&count));
}
int runtimeDeviceProperties(int device, CudaDeviceManager::CudaDeviceProp& result)
{
    cudaDeviceProp properties{};
    const int error = static_cast<int>(cudaGetDeviceProperties(&properties, device));
    if (error == 0)
    {
        // The name is a fixed char array; ending it by hand keeps the conversion to std::string
        // within the array even if the text fills it.
        properties.name[sizeof(properties.name) - 1] = '\0';
        result = {properties.name, properties.major, properties.minor};
    }
    return error;
}
int runtimeVersion(int& version)
{
    return static_cast<int>(cudaRuntimeGetVersion(&version));
}
#else
// Being nonzero, it sends the callers down their ordinary error path, so a build without the
// runtime logs this code too.
constexpr int kNoDevice = 100; // the runtime's "no CUDA-capable device is detected"
int runtimeDeviceCount(int& count)
{
    count = 0;
    return kNoDevice;
}
int runtimeDeviceProperties(int, CudaDeviceManager::CudaDeviceProp&)
{
    return kNoDevice;
}
int runtimeVersion(int& version)
{
    version = 0;
    return kNoDevice;
}
#endif

} // namespace

CudaComputeCapability::CudaComputeCapability(const std::string& text)
{
    // Compiled once, on first use. "8.9+PTX" gives the groups 8, 9 and "+PTX"; in "9.0a" the
    // letter is matched but not captured, so it reads as plain 9.0.
    static const std::regex pattern(R"((\d+)\.(\d+)[a-zA-Z]*(\+PTX)?)", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return;
    major = std::stoi(match[1].str());
    minor = std::stoi(match[2].str());
    hasPtx = match[3].matched;
}

CudaDeviceManager& CudaDeviceManager::instance()
{
    // Built on the first call; the language has concurrent first callers wait until it is done.
    static CudaDeviceManager manager;
    return manager;
}

int CudaDeviceManager::getDeviceCount() const
{
    if (deviceCountFunction)
        return deviceCountFunction();
    int count = 0;
    if (const int error = runtimeDeviceCount(count); error != 0)
    {
        Log::write(Log::Error, kCudaCategory, "Could not get the list of CUDA devices (error code {})", error);
        return 0;
    }
    return count;
}

std::optional<CudaDeviceManager::CudaDeviceProp> CudaDeviceManager::getDeviceProperties(int device) const
{
    // The answer is passed on as it is, so a set function can also report a failure with an empty
    // optional.
    if (devicePropertiesFunction)
        return devicePropertiesFunction(device);
    CudaDeviceProp properties;
    if (const int error = runtimeDeviceProperties(device, properties); error != 0)
    {
        Log::write(Log::Error, kCudaCategory, "Could not query CUDA info from device {}(error code {})", device, error);
        return std::nullopt;
    }
    return properties;
}

std::optional<int> CudaDeviceManager::getCudaRuntimeVersion() const
{
    if (runtimeVersionFunction)
        return runtimeVersionFunction();
    int version = 0;
    if (const int error = runtimeVersion(version); error != 0)
    {
        Log::write(Log::Error, kCudaCategory, "Could not query CUDA runtime version (error code {})", error);
        return std::nullopt;
    }
    return version;
}

bool CudaDeviceManager::supportsFP16(int device) const
{
    const auto properties = getDeviceProperties(device);
    // 5.2 fails and 5.3 passes; from major 6 on the minor number no longer matters.
    if (!properties || properties->major < 5 || (properties->major == 5 && properties->minor < 3))
        return false;
    static const char* const slowAtHalf[] = {"1630",  "1650",  "1660",  "T400",  "T500",  "T550", "T600",
                                             "T1000", "T1200", "T2000", "MX450", "MX550", "K40M"};
    for (const char* word : slowAtHalf)
        if (String::contains(properties->name, word))
            return false;
    return true;
}

bool CudaDeviceManager::supportsBFloat16(int device) const
{
    const auto properties = getDeviceProperties(device);
    if (!properties)
        return false;
    // The runtime is asked only once the device passes. A version that cannot be read comes back
    // as (0, 0) and so gives false.
    return properties->major >= 8 && detail::cudaRuntimeVersion().first >= 11;
}

std::optional<int> CudaDeviceManager::getCompatibleCudaDevice(std::optional<std::vector<std::string>> architectures,
                                                              std::optional<std::vector<int>> devices)
{
    std::optional<int> found;
    // No list means all devices, but an empty list means none: the loop does not run and the
    // result is a failure.
    if (devices)
    {
        // The order of the list is the order of preference, since the first compatible device ends
        // the search. Each device that fails before it leaves its own log entries.
        for (int device : *devices)
            if ((found = detail::hasCompatibleCUDA(device, architectures)))
                break;
    }
    else
        found = detail::hasCompatibleCUDA(std::nullopt, architectures);
    if (!found)
        Log::write(Log::Warning, kCudaCategory, "CUDA device compatibility check failed");
    return found;
}

bool isCudaComputeCapabilitySupported(int deviceMajor, int deviceMinor, int runtimeMajor, int runtimeMinor,
                                      const std::vector<CudaComputeCapability>& architectures)
{
    if (architectures.empty())
        return false;
    // True for 11.8 and 12.0, false for 11.7 and for the 0.0 of an unreadable version.
    const bool runtimeAbove117 = runtimeMajor > 11 || (runtimeMajor == 11 && runtimeMinor > 7);
    for (const CudaComputeCapability& entry : architectures)
    {
        // Compiled code fits devices of the same major version with an equal or higher minor one:
        // 8.0 code suits an 8.6 device, while 8.9 or 7.5 code does not.
        if (entry.major != deviceMajor || entry.minor > deviceMinor)
            continue;
        // Code for 8.6 runs on 8.9 devices only with runtimes that know them.
        if (deviceMajor == 8 && deviceMinor == 9 && entry.minor == 6 && !runtimeAbove117)
            continue;
        return true;
    }
    // The dereference relies on the empty list having returned above. Only major versions are
    // compared, as the check below needs no more.
    const int lowest = std::min_element(architectures.begin(), architectures.end(), [](const auto& a, const auto& b) {
                           return a.major < b.major;
                       })->major;
    if (deviceMajor < lowest)
    {
        Log::write(Log::Error, kCudaCategory,
                   "GPU compute capability {}.{} is not supported by the CUDA runtime as it is lower than the lowest "
                   "supported compute architecture version: {}",
                   deviceMajor, deviceMinor, lowest);
        return false;
    }
    // PTX may come from an older major version: 8.9+PTX serves a 9.0 device, but not an 8.6 one.
    // It also lets an 8.6+PTX entry serve an 8.9 device on runtime 11.7, which the first loop
    // passed over.
    for (const CudaComputeCapability& entry : architectures)
    {
        if (entry.hasPtx && (entry.major < deviceMajor || (entry.major == deviceMajor && entry.minor <= deviceMinor)))
        {
            Log::write(Log::Debug, kCudaCategory,
                       "GPU compute capability {}.{} is supported by this CUDA runtime via PTX.", deviceMajor,
                       deviceMinor);
            return true;
        }
    }
    // Both remaining outcomes are false; this only selects the message.
    if (std::none_of(architectures.begin(), architectures.end(),
                     [&](const auto& entry) { return entry.major == deviceMajor; }))
    {
        Log::write(Log::Error, kCudaCategory, "Major compute capability {} is not supported by this CUDA runtime.",
                   deviceMajor);
        return false;
    }
    Log::write(Log::Error, kCudaCategory,
               "GPU compute capability {}.{} cannot be supported as it's higher than any supported architecture "
               "versions and no compatible PTX was found.",
               deviceMajor, deviceMinor);
    return false;
}

namespace detail {

std::pair<int, int> cudaRuntimeVersion()
{
    const std::optional<int> version = CudaDeviceManager::instance().getCudaRuntimeVersion();
    if (!version)
        return {0, 0};
    // 11080 gives 11080 / 1000 = 11 and 80 / 10 = 8, that is 11.8.
    return {*version / 1000, (*version % 1000) / 10};
}

std::vector<CudaComputeCapability> getSupportedComputeCapability(const std::vector<std::string>& architectures)
{
    std::vector<CudaComputeCapability> result;
    result.reserve(architectures.size());
    for (const std::string& text : architectures)
        result.emplace_back(text);
    return result;
}

std::pair<std::optional<int>, std::string>
checkCudaRuntimeCompatibility(const std::optional<int>& device,
                              const std::optional<std::vector<std::string>>& architectures)
{
    const CudaDeviceManager& manager = CudaDeviceManager::instance();
    const int count = manager.getDeviceCount();
    if (count < 1)
        return {std::nullopt, "No CUDA device is available."};
    const auto [runtimeMajor, runtimeMinor] = cudaRuntimeVersion();

    std::vector<int> candidates;
    if (device)
    {
        // Valid indices run from 0 to count - 1, so with two devices index 2 is refused before the
        // runtime is asked about it.
        if (*device < 0 || *device >= count)
            return {std::nullopt,
                    fmt::format("Device index out of range. Device index: {}, number of devices: {}", *device, count)};
        candidates.push_back(*device);
    }
    else
        for (int i = 0; i < count; ++i)
            candidates.push_back(i);

    // Only the first failure is kept, so a machine with several unsuitable devices reports on the
    // lowest index alone.
    std::optional<std::string> firstReport;
    for (int candidate : candidates)
    {
        std::string report = fmt::format("CUDA runtime version: {}.{}\n", runtimeMajor, runtimeMinor);
        // A failed query does not end the check: the report goes on with capability 0.0, and the
        // loop moves on to the next candidate.
        const auto properties = manager.getDeviceProperties(candidate);
        int major = 0;
        int minor = 0;
        if (properties)
        {
            major = properties->major;
            minor = properties->minor;
            report += fmt::format("Device Number: {}\nDevice name: {}\nDevice Compute Capability: {}.{}\n", candidate,
                                  properties->name, major, minor);
        }
        else
            report += fmt::format("Failed to get CUDA device properties for device {}\n", candidate);
        report += "NVCC_FLAGS_EXTRA not defined.\n";

        // From here on the flag is only ever lowered. That matters for a device without
        // properties: its 0.0 would match an architecture text that could not be read, which is
        // 0.0 as well, and the device must still be refused.
        bool compatible = properties.has_value();
        // Without a list, readable properties are enough. An empty list is a different case: it
        // supports nothing, so every candidate fails.
        if (architectures)
        {
            const auto entries = getSupportedComputeCapability(*architectures);
            // Written back from the parsed values, so the report shows how each text was
            // understood: "9.0a" appears as 9.0.
            std::vector<std::string> texts;
            for (const auto& entry : entries)
                texts.push_back(fmt::format("{}.{}{}", entry.major, entry.minor, entry.hasPtx ? "+PTX" : ""));
            report += fmt::format("Supported CUDA Compute Capability: {}\n", fmt::join(texts, ", "));
            if (!isCudaComputeCapabilitySupported(major, minor, runtimeMajor, runtimeMinor, entries))
            {
                report += fmt::format("GPU compute capability {}.{} is not supported by this build.\n", major, minor);
                compatible = false;
            }
        }
        else
            report += "No supported architectures defined. Skipping architecture support check.";

        if (compatible)
            return {candidate, report};
        if (!firstReport)
            firstReport = std::move(report);
    }
    // At least one candidate was tried, and each one either returned or left a report, so the
    // empty fallback is just a formality.
    return {std::nullopt, firstReport.value_or(std::string())};
}

std::optional<int> hasCompatibleCUDA(std::optional<int> device,
                                     const std::optional<std::vector<std::string>>& architectures)
{
    const auto [found, report] = checkCudaRuntimeCompatibility(device, architectures);
    // The same report is routine detail on success and an explanation worth seeing on failure.
    const int level = found ? Log::Debug : Log::Warning;
    // One log entry per line; the empty piece after a closing line break is skipped. The text goes
    // in as an argument, so braces in a device name are not read as format fields.
    for (const std::string& line : String::split(report, "\n"))
        if (!line.empty())
            Log::write(level, kCudaCategory, "{}", line);
    if (!found)
        Log::write(Log::Error, kCudaCategory, "CUDA compute compatibility check failed");
    return found;
}

} // namespace detail

} // namespace Ravelith::ML
