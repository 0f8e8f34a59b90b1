/*
 * Exercises the helpers that choose between GPU and CPU, tag image sets, extract their contents,
 * find a reference image and resolve model paths, along with the components that hold a reference
 * image or a list of descriptors. Small generated image sets supply the input, and expected values
 * are compared exactly, including message texts and pointers. Several tests change state that
 * belongs to the whole process: the faked OpenGL context, the stored model folder, the working
 * directory, the registered resources and the log level. Each of these is put back before or
 * during teardown, so later tests do not depend on the order in which they run.
 */
#include "TestImages.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/DeviceChoice.h>
#include <RavelithML/data/Enumerations.h>
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/data/VectorElement.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/ImageDescriptorWorld.h>

#include <filesystem>
#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// Common start of the fallback messages. The cases append the reason and compare the full text, so
// spacing and the closing full stop count as well.
const std::string prefix = "has to use fallback to CPU, encountered ";

class GpuChoice : public ::testing::Test
{
protected:
    // The context flag is set through a static call and outlives the fixture object. Without this
    // reset, a test that switched it on would let later ones see a current context.
    void TearDown() override { GL::ContextManager::setCurrentForTesting(false); }

    /// The result and every message handed to the callback.
    std::pair<bool, std::vector<std::string>> ask(ComputingDevice device, const SharedImageSet* images,
                                                  bool allowBatches = false)
    {
        std::vector<std::string> messages;
        // The lambda captures a local by reference, so it may be called only while shouldRunOnGPU
        // runs; the messages are complete once the call returns.
        const bool gpu = shouldRunOnGPU(device, images, allowBatches, [&](std::string&& m) { messages.push_back(m); });
        return {gpu, messages};
    }
};

} // namespace

TEST_F(GpuChoice, DeviceRules)
{
    auto images = TestImages::set(1, 8, 8, 1, 3);
    // Comparing the whole pair shows two things at once: the GPU is accepted although no context
    // is current, and no message is sent.
    EXPECT_EQ(ask(ComputingDevice::ForceGPU, images.get()), std::make_pair(true, std::vector<std::string>{}));
    EXPECT_FALSE(ask(ComputingDevice::GPUIfOpenGl, images.get()).first);
    EXPECT_FALSE(ask(ComputingDevice::ForceCPU, images.get()).first);
    // 7 lies outside the values 0 to 3 that the loop below runs through; such a value has to end
    // on the CPU.
    EXPECT_FALSE(ask(static_cast<ComputingDevice>(7), images.get()).first);

    // From here on a context counts as current. The same GPUIfOpenGl query that failed above now
    // succeeds, so the context alone makes the difference.
    GL::ContextManager::setCurrentForTesting(true);
    EXPECT_TRUE(ask(ComputingDevice::GPUIfOpenGl, images.get()).first);
    // no OpenGL copies: declined without a message
    EXPECT_EQ(ask(ComputingDevice::GPUIfGlImage, images.get()), std::make_pair(false, std::vector<std::string>{}));

    // The context is still switched on, so the refusals below come from the missing images and not
    // from a missing context. For a null set only the decision is checked, not the messages.
    auto empty = TestImages::set(0, 8);
    for (int device = 0; device < 4; ++device)
    {
        EXPECT_EQ(ask(static_cast<ComputingDevice>(device), empty.get()),
                  std::make_pair(false, std::vector<std::string>{}));
        EXPECT_FALSE(ask(static_cast<ComputingDevice>(device), nullptr).first);
    }
}

TEST_F(GpuChoice, ImageRules)
{
    // One row of the table; an empty message means that the callback must not be called.
    struct Case
    {
        std::shared_ptr<SharedImageSet> images;
        bool allowBatches;
        bool gpu;
        std::string message;
    };
    // The first image is of an accepted type and only the second is Double, so a check that
    // stopped at the first image would wrongly choose the GPU.
    auto mixed = TestImages::set(1, 8, 8, 1, 1, PixelTypes::UBYTE);
    mixed->add(TestImages::image(ImageDescriptor(PixelTypes::DOUBLE, 8, 8)));
    // Rows 0 and 1 differ only in allowBatches, which lifts the limit of 4 channels. Row 2 breaks
    // two rules, having 8 channels and a single dimension, and expects only the channel message,
    // which fixes the order of the checks. The last row sits right at the limit with 4 channels
    // and passes.
    const std::vector<Case> cases = {
        {TestImages::set(1, 8, 8, 1, 6), false, false, prefix + "with more than 4 channels."},
        {TestImages::set(1, 8, 8, 1, 6), true, true, ""},
        {TestImages::set(1, 8, 1, 1, 8), false, false, prefix + "with more than 4 channels."},
        {TestImages::set(1, 8, 1, 1, 1), false, false, prefix + "with only 1 dimension."},
        {TestImages::set(1, 8, 8, 1, 1, PixelTypes::INT), false, false, prefix + "of type 'Int'."},
        {TestImages::set(1, 8, 8, 1, 1, PixelTypes::UINT), false, false, prefix + "of type 'UInt'."},
        {TestImages::set(1, 8, 8, 4, 1, PixelTypes::DOUBLE), false, false, prefix + "of type 'Double'."},
        {mixed, false, false, prefix + "of type 'Double'."},
        {TestImages::set(2, 8, 8, 2, 4, PixelTypes::USHORT), false, true, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto [gpu, messages] = ask(ComputingDevice::ForceGPU, cases[i].images.get(), cases[i].allowBatches);
        // The row index is printed on failure, since the rows carry no name.
        EXPECT_EQ(gpu, cases[i].gpu) << i;
        if (cases[i].message.empty())
        {
            EXPECT_TRUE(messages.empty()) << i;
        }
        else
        {
            // A vector with one entry demands exactly one message, so reporting a second reason
            // would fail too.
            EXPECT_EQ(messages, std::vector<std::string>{cases[i].message}) << i;
        }
    }
    // no receiver: the fallback is still taken, without calling anything
    EXPECT_FALSE(shouldRunOnGPU(ComputingDevice::ForceGPU, cases[0].images.get(), false, {}));
}

TEST(ImageSetUtils, TaggingAndLabelMaps)
{
    auto images = TestImages::set(1, 4, 4, 1, 1, PixelTypes::UBYTE);
    // Added before the signal is connected, so it does not count. It also serves as a bystander
    // that must survive the untagging.
    images->components().add(std::make_unique<DataSourceComponent>());
    int signals = 0;
    images->components().signalChanged.connect([&] { ++signals; });
    EXPECT_FALSE(isTarget(*images));
    tagAsTarget(*images);
    // Tagging twice must neither add a second tag nor signal again: the count stays at 1.
    tagAsTarget(*images);
    EXPECT_EQ(signals, 1);
    EXPECT_TRUE(isTarget(*images));
    EXPECT_EQ(images->components().getAll<TargetTag>().size(), 1u);
    untagAsTarget(*images);
    // Untagging is just as repeatable: only the first call removes something, which takes the
    // count from 1 to 2.
    untagAsTarget(*images);
    EXPECT_EQ(signals, 2);
    ASSERT_EQ(images->components().size(), 1u);
    EXPECT_EQ(images->components().at(0)->id(), "DataSourceComponent");

    EXPECT_FALSE(isSemanticSegmentationMap(*images));
    // The tag alone does not make a label map; the answer changes only once the modality is LABEL
    // as well.
    tagAsTarget(*images);
    EXPECT_FALSE(isSemanticSegmentationMap(*images));
    images->setModality(Data::LABEL);
    EXPECT_TRUE(isSemanticSegmentationMap(*TestImages::set(0, 1)) == false);
    EXPECT_TRUE(isSemanticSegmentationMap(*images));
}

TEST(ImageSetUtils, Extractors)
{
    // Two images of 2 x 2 pixels with 3 channels give two vectors of 2 * 2 * 3 = 12 values.
    auto images = TestImages::set(2, 2, 2, 1, 3);
    const auto vectors = convertSharedImageSetToVectors(*images);
    ASSERT_EQ(vectors.size(), 2u);
    ASSERT_EQ(vectors[1].size(), 12u);
    EXPECT_EQ(vectors[0][5], 5.0f);
    // The generated values encode their place: image 1, element 11 holds 100 * 1 + 11 = 111, while
    // element 5 of image 0 holds 5. A swapped image or a shifted element would therefore show.
    EXPECT_EQ(vectors[1][11], 111.0f);
    EXPECT_TRUE(convertSharedImageSetToVectors(*TestImages::set(0, 2)).empty());

    auto bytes = TestImages::set(1, 2, 2, 1, 1, PixelTypes::UBYTE);
    try
    {
        convertSharedImageSetToVectors(*bytes);
        // Reached only if nothing was thrown. The try block is written out because the message
        // text is compared as well as the exception type.
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "convertSharedImageSetToVectors input must be float");
    }

    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = 7;
    // Only the second image is moved, so the two world descriptors differ and a wrong order would
    // be noticed.
    images->get(1)->setMatrixToWorld(m);
    const auto worlds = allImageDescriptorWorlds(*images);
    ASSERT_EQ(worlds.size(), 2u);
    EXPECT_EQ(worlds[1], images->get(1)->descriptorWorld());
    EXPECT_TRUE(worlds[1].matrixToWorld().isApprox(m));
    EXPECT_TRUE(allImageDescriptorWorlds(*TestImages::set(0, 2)).empty());
}

TEST(ImageSetUtils, ReferenceImage)
{
    auto images = TestImages::set(2, 4, 4);
    {
        DataItem item;
        // One element under two names must give back the set itself, as the pointer comparison
        // shows. The 1 x 1 set under "v" has a different grid, yet it does not prevent a match,
        // because such vector-like input is left out of the comparison.
        auto element = std::make_shared<ImageElement>(images);
        item.set("a", element);
        item.set("b", element);
        item.set("v", TestImages::set(2, 1, 1, 1, 2));
        EXPECT_EQ(maybeGetReferenceImage(item), images.get());
    }
    {
        DataItem item;
        item.set("a", images);
        // Same image size but 3 images against 2: the batch sizes disagree, so there is no common
        // reference.
        item.set("b", TestImages::set(3, 4, 4));
        EXPECT_EQ(maybeGetReferenceImage(item), nullptr);
    }
    {
        DataItem item;
        auto other = TestImages::set(2, 4, 4, 1, 3, PixelTypes::UBYTE); // same grid, other type and channels
        item.set("a", images);
        item.set("b", other);
        const SharedImageSet* found = maybeGetReferenceImage(item);
        // Both sets describe the same grid, so either one is a valid answer and callers must not
        // count on a particular one.
        EXPECT_TRUE(found == images.get() || found == other.get());

        Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
        moved(2, 3) = 3;
        // Moves only the second image, by 3 along z, after the set was handed to the item. The
        // result turns null, so the matrices of later images matter, and they are read at the time
        // of the call.
        other->get(1)->setMatrixToWorld(moved);
        EXPECT_EQ(maybeGetReferenceImage(item), nullptr);
    }
    {
        DataItem item;
        // With nothing but vector-like input there is no candidate left.
        item.set("v", TestImages::set(1, 1, 1, 1, 2));
        EXPECT_EQ(maybeGetReferenceImage(item), nullptr);
    }
    {
        // a reference component decides, even when it points nowhere
        DataItem item;
        // On its own this set would be the reference; the component added next overrides it with
        // null.
        item.set("a", images);
        item.components().add(std::make_unique<ReferenceImageDataComponent>());
        EXPECT_EQ(maybeGetReferenceImage(item), nullptr);
        auto reference = TestImages::set(1, 4, 4);
        // Adding a second component of this kind updates the one already in the item, so the
        // answer changes from null to this set.
        item.components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
        EXPECT_EQ(maybeGetReferenceImage(item), reference.get());
    }
}

TEST(ReferenceImageDataComponent, Component)
{
    ReferenceImageDataComponent none;
    EXPECT_EQ(none.id(), "ReferenceImageDataComponent");
    EXPECT_EQ(none.image(), nullptr);

    auto images = TestImages::set(1, 4, 4);
    ReferenceImageDataComponent component(images.get());
    EXPECT_EQ(component.image(), images.get());
    const auto clone = component.clone();
    // The clone comes back through a base pointer, hence the cast; it refers to the same set
    // rather than to a copy of it.
    EXPECT_EQ(static_cast<ReferenceImageDataComponent&>(*clone).image(), images.get());
    EXPECT_FALSE(component.equals(*clone));
    // Not even a component compared with itself is equal, so equality cannot be used to find out
    // whether two references match.
    EXPECT_FALSE(component.equals(component));

    Properties p;
    component.configuration(&p);
    // Nothing is written, so the reference does not survive being saved and loaded.
    EXPECT_TRUE(p.isEmpty());

    // a second component in a list hands its image to the first
    DataComponentList list;
    list.add(std::make_unique<ReferenceImageDataComponent>());
    list.add(std::make_unique<ReferenceImageDataComponent>(images.get()));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.get<ReferenceImageDataComponent>()->image(), images.get());
}

TEST(ReferenceImageDataComponent, ReferenceEndsWithTheSet)
{
    auto images = TestImages::set(1, 4, 4);
    ReferenceImageDataComponent component(images.get());
    ReferenceImageDataComponent assigned;
    // Assigning and cloning must each set up their own tie to the set; copying the bare pointer
    // would leave it dangling after the reset below.
    assigned.assign(component);
    const auto clone = component.clone();
    // Drops the sole owner and so destroys the set. All three components have to notice this and
    // return null.
    images.reset();
    EXPECT_EQ(component.image(), nullptr);
    EXPECT_EQ(assigned.image(), nullptr);
    EXPECT_EQ(static_cast<ReferenceImageDataComponent&>(*clone).image(), nullptr);

    // a component that outlives nothing disconnects cleanly
    auto other = TestImages::set(1, 4, 4);
    {
        ReferenceImageDataComponent shortLived(other.get());
    }
    // The set dies after its component. There is nothing to compare: a connection left behind
    // would reach a destroyed object at this point.
    other.reset();
}

TEST(ImageDescriptorDataComponent, StoredForm)
{
    auto images = TestImages::set(3, 4, 4);
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(1, 3) = 2;
    // Gives the last image its own position, so that descriptors[2] differs from the other two and
    // the check proves that world matrices are stored.
    images->get(2)->setMatrixToWorld(m);
    ImageDescriptorDataComponent component(images.get());
    ASSERT_EQ(component.descriptors.size(), 3u);
    EXPECT_EQ(component.descriptors[2], images->get(2)->descriptorWorld());
    EXPECT_EQ(component.id(), "ImageDescriptorDataComponent");
    // As with the reference component, equality is false even for the same object; the tests
    // therefore compare the descriptor lists directly.
    EXPECT_FALSE(component.equals(component));
    EXPECT_FALSE(component.equals(ImageDescriptorDataComponent(images.get())));

    const auto clone = component.clone();
    EXPECT_EQ(static_cast<ImageDescriptorDataComponent&>(*clone).descriptors, component.descriptors);
    ImageDescriptorDataComponent assigned;
    EXPECT_TRUE(assigned.assign(component));
    EXPECT_EQ(assigned.descriptors, component.descriptors);

    // eleven descriptors: blocks frame_0 to frame_10
    std::vector<ImageDescriptorWorld> eleven;
    // Widths run from 1 to 11, which makes each descriptor distinct. If the blocks were sorted as
    // text, frame_10 would come before frame_2 and the comparison after reading would fail.
    for (int i = 0; i < 11; ++i)
        eleven.emplace_back(ImageDescriptor(PixelTypes::FLOAT, i + 1, 2));
    Properties p;
    ImageDescriptorDataComponent(eleven).configuration(&p);
    ASSERT_EQ(p.numSubProperties(), 11u);
    EXPECT_EQ(p.subProperties()[10]->name(), "frame_10");
    ImageDescriptorDataComponent read;
    read.configure(&p);
    EXPECT_EQ(read.descriptors, eleven);

    // a gap ends the reading; null changes nothing; no frame_0 empties the list
    Properties gap;
    for (int i : {0, 1, 3})
        eleven[i].configuration(gap.subProperties("frame_" + std::to_string(i), true));
    // The target still holds eleven descriptors, so a size of 2 also shows that reading replaces
    // the old list instead of appending to it.
    read.configure(&gap);
    EXPECT_EQ(read.descriptors.size(), 2u);
    read.configure(nullptr);
    EXPECT_EQ(read.descriptors.size(), 2u);
    Properties none;
    read.configure(&none);
    EXPECT_TRUE(read.descriptors.empty());

    Properties untouched;
    untouched.setParam("x", 1);
    // An empty list adds no frame blocks and leaves the parameter that was already there alone.
    ImageDescriptorDataComponent().configuration(&untouched);
    EXPECT_EQ(untouched.numSubProperties(), 0u);
    EXPECT_EQ(untouched.numParams(), 1u);
}

namespace {

// Points the stored default model folder at a temporary directory for the length of a test, so the
// result does not depend on the settings of the machine, and restores it afterwards.
class ModelPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings settings;
        // Both reads must come before the folder is overwritten. The separate flag tells a missing
        // key from one with an empty value, so TearDown can remove the key instead of leaving an
        // empty entry.
        m_previousFolder = settings.value(Settings::defaultModelFolderKey);
        m_hadFolder = settings.contains(Settings::defaultModelFolderKey);
        settings.setDefaultModelFolder((m_defaults.path()).string());
    }
    void TearDown() override
    {
        Settings settings;
        if (m_hadFolder)
            settings.setValue(Settings::defaultModelFolderKey, m_previousFolder);
        else
            settings.remove(Settings::defaultModelFolderKey);
    }
    // A failed assertion leaves only this function, not the calling test, which carries on and
    // fails later at its own checks.
    static void touch(const Filesystem::Path& path) { ASSERT_TRUE(Filesystem::File(path).writeText("x")); }

    // Stands for the folder of the configuration; m_defaults stands for the default model folder.
    // Keeping them apart shows which of the two a path was found in.
    Filesystem::TemporaryDirectory m_configs;
    Filesystem::TemporaryDirectory m_defaults;
    std::string m_previousFolder;
    bool m_hadFolder = false;
};

// Knows a single path, matched exactly. The buffer it returns is empty, as only the existence of
// the resource matters to the path lookup.
class OneResource : public Resource::Repository
{
public:
    std::string name() const override { return "TestModels"; }
    bool contains(const std::string_view& path) const override { return path == "nets/net.pt"; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        if (!contains(path))
            return std::nullopt;
        return ByteBuffer();
    }
};

} // namespace

TEST_F(ModelPaths, Resolution)
{
    const Filesystem::Path configFolder = m_configs.path();
    // The file itself is not created: only the folder part of the name is needed to look for
    // models beside it.
    const std::string config = (configFolder / "model.yaml").string();
    touch(configFolder / "both.pt");
    // The same name exists in both folders, so the cases can show that the folder of the
    // configuration is tried first.
    touch(m_defaults.path() / "both.pt");
    touch(m_defaults.path() / "default.pt");

    const std::string besideConfig = (configFolder.makeAbsolute() / "both.pt").string();
    struct Case
    {
        std::string path;
        std::string config;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", config, ""},
        {"/no/such/model.pt", config, "/no/such/model.pt"},
        {"both.pt", config, besideConfig},
        {"\"both.pt\"", config, besideConfig},
        {"file:///both.pt", config, besideConfig},
        {"default.pt", config, (m_defaults.path() / "default.pt").string()},
        {"default.pt", "", (m_defaults.path() / "default.pt").string()},
        {"both.pt", "", (m_defaults.path() / "both.pt").string()},
        {"missing.pt", config, "missing.pt"},
        {"file:///tmp/x.pt", config, "tmp/x.pt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modelPathToAbsoluteIfNotResource(c.path, c.config), c.expected) << c.path;
}

TEST_F(ModelPaths, ThroughALinkedFolderTheFileBesideTheConfigurationIsFound)
{
    // The configuration named as link/../real/model.yaml is the one in the folder above the link's target; its
    // model file is the one beside it, never one of the same name in a folder of that name beside the link.
    namespace fs = std::filesystem;
    // The temporary directory may itself lie behind a link; the canonical form keeps the text
    // comparison at the end valid.
    const fs::path root = fs::canonical(m_configs.path().string());
    fs::create_directories(root / "target" / "inner");
    fs::create_directories(root / "target" / "real");
    fs::create_directories(root / "real");
    // link leads to target/inner, so link/.. is target and link/../real is target/real. Shortening
    // the text without following the link would give the real folder directly under the root
    // instead.
    fs::create_directory_symlink(root / "target" / "inner", root / "link");
    touch((root / "target" / "real" / "model.yaml").string());
    touch((root / "target" / "real" / "net.pt").string());
    touch((root / "real" / "model.yaml").string());
    // Bait: with a file of the same name here, a purely textual shortening finds a file, but the
    // wrong one.
    touch((root / "real" / "net.pt").string());
    for (const std::string& config :
         {(root / "link/../real/model.yaml").string(), std::string("link/../real/model.yaml")})
    {
        // Empty for the absolute form. The relative form only makes sense from within the root, so
        // the working directory is changed for it.
        const std::string folder = config.front() == '/' ? std::string() : root.string();
        const std::string previous = fs::current_path().string();
        if (!folder.empty())
            fs::current_path(folder);
        const std::string found = modelPathToAbsoluteIfNotResource("net.pt", config);
        // Restored before the check, because the working directory is shared by the whole process
        // and the temporary folder is about to vanish.
        fs::current_path(previous);
        EXPECT_EQ(found, (root / "target" / "real" / "net.pt").string()) << config;
    }
}

TEST_F(ModelPaths, ResourcesStayAsTheyAre)
{
    OneResource repository;
    // Registers the address of a local object, so it must be removed again before the function
    // ends. The checks in between are non-fatal and cannot skip the removal.
    Resource::addRepository(&repository);
    EXPECT_EQ(modelPathToAbsoluteIfNotResource("nets/net.pt", ""), "nets/net.pt");
    // a resource next to a configuration given by a relative path
    EXPECT_EQ(modelPathToAbsoluteIfNotResource("net.pt", "nets/model.yaml"), "nets/net.pt");
    Resource::removeRepository(&repository);

    Log::CaptureSink sink;
    const int level = Log::g_globalLevel.load();
    // Lowered so that the debug message reaches the sink, and restored right after the call.
    Log::g_globalLevel = 0;
    modelPathToAbsoluteIfNotResource("missing.pt", "");
    Log::g_globalLevel = level;
    EXPECT_TRUE(sink.contains("Looking for model `missing.pt` in default folder for ML models: " +
                                  m_defaults.path().string(),
                              Log::Debug, ""));
}
