/*
 * Checks how CUDA compute capabilities are parsed and matched, and how a device is chosen, without
 * needing a real GPU. The fixture replaces the three query functions of the process-wide device
 * manager with lambdas over a made-up table of devices, so each test sets the machine first and
 * then asks the manager or the free functions about it. Verdicts come back as return values, while
 * reasons are read from the report text or from a log capture. Since the manager outlives a test,
 * the fixture clears the functions again after each one.
 */
#include "ModelTestUtils.h"

#include <RavelithML/model/CudaUtils.h>

#include <gtest/gtest.h>

#include <map>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::LogCapture;
using Prop = CudaDeviceManager::CudaDeviceProp;

namespace {

/// Devices and runtime of a made-up machine on the process-wide manager; the real queries come back afterwards.
class FakeCuda : public ::testing::Test
{
protected:
    // Only the last argument counts here: with replace false the others are ignored and the three
    // functions are cleared. Without this, the made-up devices would leak into whatever test runs
    // next in the process.
    void TearDown() override { setMachine({}, std::nullopt, 0, false); }

    // A count of -1 stands for the size of the device table. A larger count makes devices that are
    // counted but have no properties: a table holding only device 1 with count 2 leaves device 0
    // unreadable.
    void setMachine(std::map<int, Prop> devices, std::optional<int> runtime, int count = -1, bool replace = true)
    {
        auto& manager = CudaDeviceManager::instance();
        if (!replace)
        {
            // Empty functions make the manager fall back to its own queries, which
            // DefaultBuildHasNoDevice relies on.
            manager.deviceCountFunction = nullptr;
            manager.devicePropertiesFunction = nullptr;
            manager.runtimeVersionFunction = nullptr;
            return;
        }
        const int n = count >= 0 ? count : static_cast<int>(devices.size());
        // The lambdas capture by value because they stay in the manager after this call has
        // returned and its parameters are gone.
        manager.deviceCountFunction = [n] { return n; };
        manager.devicePropertiesFunction = [devices](int d) -> std::optional<Prop> {
            auto it = devices.find(d);
            return it == devices.end() ? std::nullopt : std::optional<Prop>(it->second);
        };
        manager.runtimeVersionFunction = [runtime] { return runtime; };
    }

    // The first pair of numbers is the device's capability, the second the version of the CUDA
    // runtime.
    static bool supported(int dMajor, int dMinor, int rMajor, int rMinor, std::vector<std::string> texts)
    {
        return isCudaComputeCapabilitySupported(dMajor, dMinor, rMajor, rMinor,
                                                ML::detail::getSupportedComputeCapability(texts));
    }
};

} // namespace

TEST(CudaComputeCapability, ParsesArchitectureTexts)
{
    // A text that does not have the expected form leaves 0.0 instead of failing. A letter after
    // the minor number is accepted, a trailing space or a leading character is not.
    struct Case
    {
        std::string text;
        int major, minor;
        bool ptx;
    };
    for (const Case& c : std::vector<Case>{{"8.6", 8, 6, false},
                                           {"9.0a", 9, 0, false},
                                           {"8.9+PTX", 8, 9, true},
                                           {"86", 0, 0, false},
                                           {"8.6 ", 0, 0, false},
                                           {"x8.6", 0, 0, false}})
    {
        const CudaComputeCapability cc(c.text);
        EXPECT_EQ(cc.major, c.major) << c.text;
        EXPECT_EQ(cc.minor, c.minor) << c.text;
        EXPECT_EQ(cc.hasPtx, c.ptx) << c.text;
    }
    // This text has the right form, but its major number does not fit an int, so it throws instead
    // of giving 0.0.
    EXPECT_THROW(CudaComputeCapability("99999999999.0"), std::out_of_range);
}

TEST_F(FakeCuda, CapabilityRules)
{
    LogCapture log;
    // An empty list is refused without a word in the log, so the caller has to report it.
    EXPECT_FALSE(supported(8, 6, 12, 0, {}));
    EXPECT_TRUE(log.sink.entries().empty());
    // Within one major version a build for a lower minor serves a higher device: 8.0 code runs on
    // 8.6. Capability 8.9 with 8.6 code additionally depends on the runtime, accepted at 11.8 and
    // refused at 11.7.
    EXPECT_TRUE(supported(8, 6, 12, 0, {"8.0"}));
    EXPECT_TRUE(supported(8, 9, 11, 8, {"8.6"}));
    EXPECT_FALSE(supported(8, 9, 11, 7, {"8.6"}));
    EXPECT_TRUE(log.has("GPU compute capability 8.9 cannot be supported as it's higher than any supported "
                        "architecture versions and no compatible PTX was found.",
                        Log::Error, "ML.CudaUtils"));

    // PTX of an older major version is enough for a newer device, here 7.5 for 8.6. Without PTX, a
    // device below the listed minor of its own major is refused, as 7.0 is for 7.5.
    EXPECT_TRUE(supported(8, 6, 12, 0, {"7.5+PTX"}));
    EXPECT_TRUE(log.has("GPU compute capability 8.6 is supported by this CUDA runtime via PTX.", Log::Debug));
    log.sink.clear();
    EXPECT_FALSE(supported(7, 0, 12, 0, {"7.5"}));
    EXPECT_TRUE(log.has("GPU compute capability 7.0 cannot be supported"));

    EXPECT_FALSE(supported(3, 5, 12, 0, {"5.0", "6.1"}));
    EXPECT_TRUE(log.has("GPU compute capability 3.5 is not supported by the CUDA runtime as it is lower than the "
                        "lowest supported compute architecture version: 5",
                        Log::Error));
    // Both entries share major 8, so nothing matches major 9, and neither brings PTX to fall back
    // on.
    EXPECT_FALSE(supported(9, 0, 12, 0, {"8.6", "8.9"}));
    EXPECT_TRUE(log.has("Major compute capability 9 is not supported by this CUDA runtime.", Log::Error));
}

TEST_F(FakeCuda, PrecisionSupport)
{
    // Device 0 lies well above the 5.3 limit, so only its name can explain a refusal of half
    // precision. Devices 2 and 3 stand on either side of that limit.
    setMachine({{0, {"NVIDIA GeForce GTX 1650", 7, 5}},
                {1, {"NVIDIA A100", 8, 0}},
                {2, {"Tesla K40m", 5, 2}},
                {3, {"Jetson", 5, 3}}},
               11000);
    auto& manager = CudaDeviceManager::instance();
    EXPECT_FALSE(manager.supportsFP16(0)) << "deny-listed";
    EXPECT_TRUE(manager.supportsFP16(1));
    EXPECT_FALSE(manager.supportsFP16(2)) << "below 5.3";
    EXPECT_TRUE(manager.supportsFP16(3));
    EXPECT_FALSE(manager.supportsFP16(9)) << "no properties";
    EXPECT_TRUE(manager.supportsBFloat16(1));
    EXPECT_FALSE(manager.supportsBFloat16(0));
    // Only the runtime changes and the devices stay, so the lost BFloat16 support of device 1
    // comes from the version alone. The number splits into major and minor: 10020 is 10.2, as
    // 11080 is 11.8.
    manager.runtimeVersionFunction = [] { return std::optional<int>(10020); };
    EXPECT_EQ(ML::detail::cudaRuntimeVersion(), std::make_pair(10, 2));
    EXPECT_FALSE(manager.supportsBFloat16(1));
    // An unknown runtime version reads as 0.0 and does not throw.
    manager.runtimeVersionFunction = [] { return std::optional<int>(); };
    EXPECT_EQ(ML::detail::cudaRuntimeVersion(), std::make_pair(0, 0));
}

TEST_F(FakeCuda, NoDevice)
{
    setMachine({}, 12040);
    LogCapture log;
    EXPECT_EQ(ML::detail::checkCudaRuntimeCompatibility(std::nullopt, std::nullopt).second,
              "No CUDA device is available.");
    EXPECT_EQ(CudaDeviceManager::instance().getCompatibleCudaDevice(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_TRUE(log.has("No CUDA device is available.", Log::Warning, "ML.CudaUtils"));
    EXPECT_TRUE(log.has("CUDA compute compatibility check failed", Log::Error, "ML.CudaUtils"));
    EXPECT_TRUE(log.has("CUDA device compatibility check failed", Log::Warning, "ML.CudaUtils"));
}

TEST_F(FakeCuda, DefaultBuildHasNoDevice)
{
    // Without replacement functions the build without the CUDA runtime answers like a machine without devices.
    LogCapture log;
    // The fixture is used without setMachine, so the functions are empty here.
    EXPECT_EQ(CudaDeviceManager::instance().getDeviceCount(), 0);
    EXPECT_FALSE(CudaDeviceManager::instance().getCompatibleCudaDevice(std::nullopt, std::nullopt));
}

TEST_F(FakeCuda, ReportsAndChoice)
{
    // Two devices are counted but only device 1 has properties, which makes device 0 the failing
    // candidate in the checks below.
    setMachine({{1, {"GPU One", 8, 6}}}, 11080, 2);
    auto [device, report] = ML::detail::checkCudaRuntimeCompatibility(-1, std::nullopt);
    EXPECT_FALSE(device);
    EXPECT_EQ(report, "Device index out of range. Device index: -1, number of devices: 2");

    // Device 0 has no properties: device 1 is the first that can be read.
    std::tie(device, report) = ML::detail::checkCudaRuntimeCompatibility(std::nullopt, std::nullopt);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(report, "CUDA runtime version: 11.8\nDevice Number: 1\nDevice name: GPU One\n"
                      "Device Compute Capability: 8.6\nNVCC_FLAGS_EXTRA not defined.\n"
                      "No supported architectures defined. Skipping architecture support check.");

    // The entry 8.0+PTX matches device 1, of capability 8.6; 7.5 alone would not.
    std::tie(device, report) = ML::detail::checkCudaRuntimeCompatibility(std::nullopt,
                                                                         std::vector<std::string>{"7.5", "8.0+PTX"});
    EXPECT_EQ(device, 1);

    // An empty list of architectures makes every device incompatible; the first candidate's report is kept.
    std::tie(device, report) = ML::detail::checkCudaRuntimeCompatibility(std::nullopt, std::vector<std::string>{});
    EXPECT_FALSE(device);
    EXPECT_EQ(report, "CUDA runtime version: 11.8\nFailed to get CUDA device properties for device 0\n"
                      "NVCC_FLAGS_EXTRA not defined.\nSupported CUDA Compute Capability: \n"
                      "GPU compute capability 0.0 is not supported by this build.\n");

    LogCapture log;
    auto& manager = CudaDeviceManager::instance();
    // The manager takes the architectures first and the devices second, the reverse of
    // checkCudaRuntimeCompatibility. Device 0 fails with a warning and the search goes on to
    // device 1.
    EXPECT_EQ(manager.getCompatibleCudaDevice(std::vector<std::string>{"8.6"}, std::vector<int>{0, 1}), 1);
    EXPECT_TRUE(log.has("Device name: GPU One", Log::Debug, "ML.CudaUtils"));
    EXPECT_TRUE(log.has("Failed to get CUDA device properties for device 0", Log::Warning, "ML.CudaUtils"));
    // This has to stand before the next call, which logs that very message to the same capture.
    EXPECT_FALSE(log.has("CUDA device compatibility check failed"));
    // An empty list of candidates leaves nothing to try, unlike nullopt, which lets the manager
    // look at the devices it counts.
    EXPECT_EQ(manager.getCompatibleCudaDevice(std::nullopt, std::vector<int>{}), std::nullopt);
    EXPECT_TRUE(log.has("CUDA device compatibility check failed", Log::Warning));
}
