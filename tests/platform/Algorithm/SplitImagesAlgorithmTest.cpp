#include <Ravelith/Algorithm/SplitImagesAlgorithm.h>

#include <gtest/gtest.h>

using namespace Ravelith;

TEST(SplitImagesAlgorithm, ConfigurationCheck)
{
    SplitImagesAlgorithm defaults;
    EXPECT_EQ(defaults.input(), nullptr);
    EXPECT_TRUE(defaults.checkConfigurationParameters());

    struct Case
    {
        const char* key;
        const char* value;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"dimensionDivisor", "16 16 1", true},
        {"dimensionDivisor", "16 0 1", false},
        {"maxSize", "-1 -1 -1", true},
        {"maxSize", "64 64 1", true},
        {"maxSize", "64 0 1", false},
        {"maxSize", "64 -2 1", false},
        {"overlap", "0", true},
        {"overlap", "-1", false},
        {"paddingMode", "Clamp", true},
        {"paddingMode", "zero", true},
        {"paddingMode", "wrap", false},
    };
    for (const Case& c : cases)
    {
        SplitImagesAlgorithm algorithm;
        Properties block;
        block.setParam(c.key, std::string(c.value));
        EXPECT_TRUE(algorithm.configure(&block)) << c.key << " " << c.value;
        EXPECT_EQ(algorithm.checkConfigurationParameters(), c.accepted) << c.key << " " << c.value;
    }
}

TEST(SplitImagesAlgorithm, ReadsAllNineKeys)
{
    Properties block;
    block.setParam("dimensionDivisor", std::string("2 4 8"));
    block.setParam("ensureInputImageMultipleOfDivisor", std::string("1"));
    block.setParam("extendImage", std::string("1"));
    block.setParam("maxSize", std::string("32 32 -1"));
    block.setParam("overlap", std::string("4"));
    block.setParam("paddingMode", std::string("clamp"));
    block.setParam("skipUnpadding", std::string("1"));
    block.setParam("device", std::string("GPU"));
    block.setParam("weighted", std::string("1"));
    SplitImagesAlgorithm algorithm;
    EXPECT_TRUE(algorithm.configure(&block));
    EXPECT_EQ(algorithm.p_dimensionDivisor.value(), Eigen::Vector3i(2, 4, 8));
    EXPECT_TRUE(algorithm.p_ensureInputImageMultipleOfDivisor.value());
    EXPECT_TRUE(algorithm.p_extendImage.value());
    EXPECT_EQ(algorithm.p_maxSize.value(), Eigen::Vector3i(32, 32, -1));
    EXPECT_EQ(algorithm.p_overlap.value(), 4);
    EXPECT_EQ(algorithm.p_paddingMode.value(), "clamp");
    EXPECT_TRUE(algorithm.p_skipUnpadding.value());
    EXPECT_EQ(algorithm.p_device.value(), "GPU");
    EXPECT_TRUE(algorithm.p_weighted.value());
    EXPECT_TRUE(algorithm.checkConfigurationParameters());
}
