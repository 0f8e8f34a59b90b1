#pragma once

#include <RavelithML/apps/OperationsSequenceAlgorithm.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImageSet.h>

#include "ml/LogLevelGuard.h"

#include "ml/data/TestImages.h"
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

// Small operations registered in the library's operation factory under "Apps…" names, so that sequences written
// as YAML can use them; every creation is counted by name.
namespace SequenceTesting {

using namespace Ravelith;
using namespace Ravelith::ML;

inline std::map<std::string, int>& creations()
{
    static std::map<std::string, int> counts;
    return counts;
}

/// The first float value of frame 0.
inline float firstValue(const SharedImageSet& images)
{
    return static_cast<const float*>(images.mem(0)->data())[0];
}

/// Adds 1 to every float pixel in place: it changes its input.
class AddOneOperation : public Operation
{
public:
    AddOneOperation() : Operation("AppsAdd", Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        for (int f = 0; f < images->size(); ++f)
        {
            MemImage* mem = images->mem(f);
            float* values = static_cast<float*>(mem->data());
            for (size_t i = 0; i < mem->descriptor().numElements(); ++i)
                values[i] += 1.f;
            images->get(f)->setDirtyMem();
        }
        return images;
    }
};

/// Leaves everything as it is and says so.
class KeepOperation : public Operation
{
public:
    KeepOperation() : Operation("AppsKeep", Everything) {}
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        return images;
    }
};

/// Keeps its input's pixels and says so, but hands them on in new frames over the same memory images.
class ShareMemoryOperation : public Operation
{
public:
    ShareMemoryOperation() : Operation("AppsShareMemory", Everything) {}
    bool doesNotModifyInput() const override { return true; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        std::shared_ptr<SharedImageSet> result = images->clone(SharedImageSet::NoImages);
        for (const auto& image : images->images())
        {
            auto frame = std::make_shared<SharedImage>(image->sharedMem());
            frame->setMatrix(image->matrix());
            frame->setModality(image->modality());
            result->add(frame);
        }
        return result;
    }
};

class FailOperation : public Operation
{
public:
    FailOperation() : Operation("AppsFail", Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet>) const override
    {
        throw std::runtime_error("no pixels today");
    }
};

/// Marks every image set as a target (a change of its data components).
class TagOperation : public Operation
{
public:
    TagOperation() : Operation("AppsTag", Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        tagAsTarget(*images);
        return images;
    }
};

/// Appends two box elements, "first" (one box at 1, 1, 1) and "second" (one box at 2, 2, 2).
class BoxesOperation : public Operation
{
public:
    BoxesOperation() : Operation("AppsBoxes", Everything) {}
    void process(DataItem& item) override
    {
        item.set("first", BoundingBoxSet({{{Box{Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 2, 2)}}}}));
        item.set("second", BoundingBoxSet({{{Box{Eigen::Vector3d(2, 2, 2), Eigen::Vector3d(2, 2, 2)}}}}));
    }
};

/// Rebuilds the item with a keypoint element "k" before the elements it had.
class KeypointsFirstOperation : public Operation
{
public:
    KeypointsFirstOperation() : Operation("AppsKeypointsFirst", Everything) {}
    void process(DataItem& item) override
    {
        DataItem rebuilt;
        rebuilt.set("k", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
        for (const auto& [name, element] : item.elements())
            rebuilt.set(name, element);
        item = std::move(rebuilt);
    }
};

/// Removes "image" and adds "added", one frame of 2 × 2 pixels of value 42.
class ReplaceImageOperation : public Operation
{
public:
    ReplaceImageOperation() : Operation("AppsReplaceImage", Everything) {}
    void process(DataItem& item) override
    {
        item.pop("image");
        auto added = TestImages::set(1, 2, 2);
        static_cast<float*>(added->mem(0)->data())[0] = 42.f;
        item.set("added", added);
    }
};

/// Adds keypoint elements that have no first channel: "k" without frames, "j" with a frame without channels.
class EmptyKeypointsOperation : public Operation
{
public:
    EmptyKeypointsOperation() : Operation("AppsEmptyKeypoints", Everything) {}
    void process(DataItem& item) override
    {
        item.set("k", KeypointSet());
        item.set("j", KeypointSet(KeypointSet::Table{{}}));
    }
};

/// Keeps only a keypoint element "k": the result holds no image.
class DropImagesOperation : public Operation
{
public:
    DropImagesOperation() : Operation("AppsDropImages", Everything) {}
    void process(DataItem& item) override
    {
        item.clear();
        item.set("k", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 2, 3)}}}));
    }
};

/// Holds every run until released: tells `entered` when a run has begun, waits for `release`, then calls
/// `whileRunning` before the run goes on.
struct Latch
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> releasedFuture = release.get_future().share();
    std::function<void()> whileRunning;
};

inline Latch*& currentLatch()
{
    static Latch* latch = nullptr;
    return latch;
}

class LatchOperation : public Operation
{
public:
    LatchOperation() : Operation("AppsLatch", Everything) {}
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override
    {
        if (Latch* latch = currentLatch())
        {
            latch->entered.set_value();
            latch->releasedFuture.wait();
            if (latch->whileRunning)
                latch->whileRunning();
        }
        return images;
    }
};

template <typename X>
void registerCounted(const std::string& name)
{
    auto* factory = getCppOperationFactory();
    if (factory->hasType(name))
        return;
    factory->registerType<X>(name, [name](std::optional<const Properties> properties) {
        ++creations()[name];
        auto operation = std::make_unique<X>();
        if (properties && !operation->configure(*properties))
            return std::unique_ptr<X>();
        return operation;
    });
}

inline void registerTestOperations()
{
    registerCounted<AddOneOperation>("AppsAdd");
    registerCounted<KeepOperation>("AppsKeep");
    registerCounted<ShareMemoryOperation>("AppsShareMemory");
    registerCounted<FailOperation>("AppsFail");
    registerCounted<TagOperation>("AppsTag");
    registerCounted<BoxesOperation>("AppsBoxes");
    registerCounted<KeypointsFirstOperation>("AppsKeypointsFirst");
    registerCounted<ReplaceImageOperation>("AppsReplaceImage");
    registerCounted<EmptyKeypointsOperation>("AppsEmptyKeypoints");
    registerCounted<DropImagesOperation>("AppsDropImages");
    registerCounted<LatchOperation>("AppsLatch");
}

/// Captures the log of one test at every level; the test operations are registered and their counts reset.
class SequenceAlgorithmTest : public ::testing::Test
{
protected:
    SequenceAlgorithmTest()
    {
        registerTestOperations();
        creations().clear();
    }

    /// Writes a file into the test's folder and gives its absolute path.
    std::string writeFile(const std::string& name, const std::string& text) const
    {
        const std::string path = (m_folder.path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    size_t logged(std::string_view text, int level = -1) const
    {
        return m_log.count(text, level, "ML.OperationsSequenceAlgorithm");
    }

    Ravelith::ML::testing::LogLevelGuard m_level{0};
    Log::CaptureSink m_log;
    Filesystem::TemporaryDirectory m_folder;
};

} // namespace SequenceTesting
