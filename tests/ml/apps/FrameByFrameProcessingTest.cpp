#include "SequenceTestOperations.h"

#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/TargetTag.h>

#include <Ravelith/Data/DataComponentList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace SequenceTesting;

namespace {

class FrameByFrame : public SequenceAlgorithmTest
{
protected:
    FrameByFrame()
    {
        static_cast<float*>(m_input.mem()->data())[0] = 5.f;
        m_components.add(std::make_unique<ReferenceImageDataComponent>());
    }

    std::pair<std::shared_ptr<SharedImage>, DataComponentList> process(const std::string& text)
    {
        m_algorithm.setSequentialMode(true);
        m_algorithm.p_yamlText = text;
        return m_algorithm.processImage(m_input, m_components);
    }

    static float value(SharedImage& image) { return static_cast<const float*>(image.mem()->data())[0]; }

    SharedImage m_input{TestImages::image(ImageDescriptor(PixelTypes::FLOAT, 2, 2, 1, 1))};
    DataComponentList m_components;
    OperationsSequenceAlgorithm m_algorithm{DataList{}};
};

} // namespace

TEST_F(FrameByFrame, RefusesOutsideSequentialMode)
{
    m_algorithm.p_yamlText = "- AppsAdd: {}";
    const auto [image, components] = m_algorithm.processImage(m_input, m_components);
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(components.empty());
    EXPECT_EQ(logged("Algorithm was not configured to run in sequential mode.", Log::Error), 1u);
    EXPECT_EQ(creations()["AppsAdd"], 0);
}

TEST_F(FrameByFrame, ProcessesACopyAndReturnsTheCallersComponents)
{
    const auto [image, components] = process("- AppsAdd: {}\n- AppsTag: {}\n");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(value(*image), 6.f);
    EXPECT_EQ(value(m_input), 5.f);
    // The sequence tagged its set; the caller gets its own components back.
    ASSERT_EQ(components.size(), 1u);
    EXPECT_NE(components.get<ReferenceImageDataComponent>(), nullptr);

    // The sequence is kept for the next image; the whole-selection output is untouched.
    process("- AppsAdd: {}\n- AppsTag: {}\n");
    EXPECT_EQ(creations()["AppsAdd"], 1);
    EXPECT_TRUE(m_algorithm.takeOutput().empty());
}

TEST_F(FrameByFrame, AnImagePassedThroughComesBackAsACopy)
{
    // Kept as it is, and in a new frame over the same memory: writing into the result leaves the input as it was.
    for (const char* text : {"- AppsKeep: {}", "- AppsShareMemory: {}"})
    {
        static_cast<float*>(m_input.mem()->data())[0] = 5.f;
        const auto result = process(text);
        ASSERT_NE(result.first, nullptr) << text;
        EXPECT_EQ(value(*result.first), 5.f) << text;
        static_cast<float*>(result.first->mem()->data())[0] = -7.f;
        result.first->setDirtyMem();
        EXPECT_EQ(value(m_input), 5.f) << text;
    }
}

TEST_F(FrameByFrame, TheFirstImageElementOfTheResultIsReturned)
{
    const auto afterKeypoints = process("- AppsKeypointsFirst: {}");
    ASSERT_NE(afterKeypoints.first, nullptr);
    EXPECT_EQ(value(*afterKeypoints.first), 5.f);

    const auto replaced = process("- AppsReplaceImage: {}");
    ASSERT_NE(replaced.first, nullptr);
    EXPECT_EQ(value(*replaced.first), 42.f);
    EXPECT_EQ(replaced.second.size(), 1u);
}

TEST_F(FrameByFrame, SourcesAndFailures)
{
    // Both sources given: the file section is used and nothing is refused.
    m_algorithm.p_configPath = writeFile("sequence.yaml", "preprocessing:\n  - AppsAdd: {}\n  - AppsAdd: {}\n");
    const auto fromFile = process("- AppsFail: {}");
    ASSERT_NE(fromFile.first, nullptr);
    EXPECT_EQ(value(*fromFile.first), 7.f);
    EXPECT_EQ(logged("Text and file configuration given"), 0u);

    // An empty text is an empty sequence: the copy comes back unchanged.
    m_algorithm.p_configPath = "";
    const auto empty = process("");
    ASSERT_NE(empty.first, nullptr);
    EXPECT_EQ(value(*empty.first), 5.f);
    EXPECT_NE(empty.first.get(), &m_input);
    EXPECT_EQ(empty.second.size(), 1u);

    // A run that fails and a text that does not parse give the null result.
    const auto failed = process("- AppsFail: {}");
    EXPECT_EQ(failed.first, nullptr);
    EXPECT_TRUE(failed.second.empty());
    EXPECT_EQ(logged("Failed to run operations: In OperationsSequence: [(0: AppsFail), ]", Log::Error), 1u);
    const auto unparsed = process("- AppsAdd: [unclosed");
    EXPECT_EQ(unparsed.first, nullptr);
    EXPECT_EQ(logged("Yaml processing failed.", Log::Error), 1u);

    // A result without image elements.
    const auto none = process("- AppsDropImages: {}");
    EXPECT_EQ(none.first, nullptr);
}

TEST_F(FrameByFrame, AParameterChangeWaitsForTheRunningCall)
{
    Latch latch;
    currentLatch() = &latch;
    m_algorithm.setSequentialMode(true);
    m_algorithm.p_yamlText = "- AppsLatch: {}";

    std::atomic<bool> changed{false};
    std::atomic<bool> changedDuringRun{true};
    m_algorithm.p_yamlText.signalChanged.connect([&] { changed = true; });
    latch.whileRunning = [&] { changedDuringRun = changed.load(); };
    std::shared_ptr<SharedImage> result;
    std::thread running([&] { result = m_algorithm.processImage(m_input, m_components).first; });
    latch.entered.get_future().wait();
    std::thread changing([&] { m_algorithm.p_yamlText = "- AppsAdd: {}"; });
    // Give the change every chance to pass the running call before the call is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    latch.release.set_value();
    running.join();
    changing.join();
    currentLatch() = nullptr;

    EXPECT_NE(result, nullptr);
    EXPECT_FALSE(changedDuringRun);
    EXPECT_TRUE(changed);
    const auto next = m_algorithm.processImage(m_input, m_components);
    ASSERT_NE(next.first, nullptr);
    EXPECT_EQ(value(*next.first), 6.f);
    EXPECT_EQ(creations()["AppsAdd"], 1);
}
