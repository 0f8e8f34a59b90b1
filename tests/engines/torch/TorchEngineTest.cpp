/*
 * Tests the torch engine as a whole: its registration, loading from files and resources, reaction
 * to parameter changes, error reporting, thread counts and optimisation. Most tests write a
 * TorchScript module to a file, create an engine from a configuration block and compare the first
 * voxel of a prediction with a value computed by hand. Log messages are checked through a
 * LogCapture, which has to exist before the call that logs. The thread tests run on threads of
 * their own, because the OpenMP thread count belongs to the calling thread.
 */
#include "TorchTestUtils.h"

#include "ml/model/ModelTestImages.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>

#include <engines/torch/TorchEngine.h>

#include <Ravelith/Core/Resource.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <fstream>
#include <omp.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::test;

namespace {

/// A repository serving one module under "torchmodels/<path>".
class ModuleRepository : public Resource::Repository
{
public:
    // Registers a raw pointer to itself, so the object must stay where it is until the destructor
    // takes it out again. The bytes are moved into the member before the body runs, so the
    // repository can answer queries as soon as it is registered.
    explicit ModuleRepository(std::string bytes) : m_bytes(std::move(bytes)) { Resource::addRepository(this); }
    ~ModuleRepository() override { Resource::removeRepository(this); }
    std::string name() const override { return "torchmodels"; }
    // The path arrives without the repository's name: a model file of "torchmodels/double.pt" is
    // looked up here as "double.pt".
    bool contains(const std::string_view& path) const override { return path == "double.pt"; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        // An empty optional reports an unknown path, in agreement with contains.
        if (path != "double.pt")
            return std::nullopt;
        return ByteBuffer(m_bytes.data(), m_bytes.size());
    }

private:
    std::string m_bytes;
};

/// The value of the first voxel of the prediction's "Prediction" image.
float firstValue(const DataItem& prediction)
{
    const auto* element = dynamic_cast<const SISBasedElement*>(prediction.get("Prediction"));
    EXPECT_NE(element, nullptr);
    // A missing element has already been recorded as a failure; returning 0 avoids the null
    // dereference and lets the test go on.
    return element ? static_cast<const float*>(element->sis()->mem(0)->data())[0] : 0.0f;
}

// A 4 x 3 image of one constant value, so the first voxel stands for the whole picture in modules
// that work voxel by voxel.
DataItem input(float value)
{
    DataItem item;
    item.set("Input", floatImages(4, 3, 1, 1, value));
    return item;
}

/// The system's ids of the threads of a parallel region of the calling thread, by thread number.
std::vector<pid_t> teamThreadIds()
{
    // The maximum is an upper bound for the team size, so each thread number has a slot. Threads
    // write to different slots and need no lock. Slots that a smaller team leaves out stay 0, and
    // two calls compare equal when the same system threads hold the same numbers.
    std::vector<pid_t> ids(static_cast<size_t>(omp_get_max_threads()));
#pragma omp parallel
    ids[static_cast<size_t>(omp_get_thread_num())] = gettid();
    return ids;
}

// Counts occurrences instead of asking whether the name is known, so a second registration under
// the same name would be seen.
size_t countTorch()
{
    const auto names = Engine::availableEngines(EngineLanguage::Cpp);
    return static_cast<size_t>(std::count(names.begin(), names.end(), "torch"));
}

} // namespace

TEST(TorchEngine, RegisteredOnceWhenLoadedAgain)
{
    EXPECT_TRUE(Engine::isRegistered("torch", true, EngineLanguage::Cpp));
    EXPECT_EQ(countTorch(), 1u);

    // RTLD_NOW resolves the library's symbols at once, so an unresolved one fails here and not in
    // a later call. The engine is already registered at this point, and loading must not add a
    // second entry.
    void* handle = dlopen(RAVELITH_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // Opening a library that is already loaded raises its reference count, so each of the two
    // handles needs its own dlclose.
    void* again = dlopen(RAVELITH_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(again, nullptr) << dlerror();
    // False means that the name was already taken; the existing registration stays in place.
    EXPECT_FALSE(registerTorchEngine());
    EXPECT_EQ(countTorch(), 1u);
    dlclose(again);
    dlclose(handle);
    // Closing the handles must not take the registration away.
    EXPECT_TRUE(Engine::isRegistered("torch", true, EngineLanguage::Cpp));
}

TEST(TorchEngine, UpperCaseNameCreatesWithWarning)
{
    TorchModels models;
    LogCapture log;
    // The capital letter is accepted, with a warning, and the checks below expect the lower-case
    // name in the configuration and in the engine itself.
    auto engine = Engine::create("Torch", *TorchModels::block(models.save("id.pt", kIdentity)), EngineLanguage::Cpp);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(log.has("Engine name should be lowercase. Please use 'torch' instead of 'Torch'", Log::Warning,
                        "ML.Engine"));
    EXPECT_EQ(engine->engineConfiguration().p_name.value(), "torch");
    EXPECT_EQ(engine->name(), "torch");
}

TEST(TorchEngine, LoadsFromFileAndFromResource)
{
    TorchModels models;
    const std::string source = "def forward(self, x):\n    return x * 2.0\n";
    auto fromFile = Engine::create("torch", *TorchModels::block(models.save("double.pt", source)), EngineLanguage::Cpp);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_FLOAT_EQ(firstValue(fromFile->predict(input(3.0f))), 6.0f);

    // Has to be registered before the engine is created, because that is when the resource path is
    // resolved. Leaving the test removes it again.
    ModuleRepository repository(saveTorchScriptModule(source));
    LogCapture log;
    auto fromResource = Engine::create("torch", *TorchModels::block("torchmodels/double.pt"), EngineLanguage::Cpp);
    ASSERT_NE(fromResource, nullptr);
    EXPECT_TRUE(log.has("Loading model from resource: torchmodels/double.pt", Log::Debug, "ML.Engine"));
    // Another input than for the file, -1.5 * 2 = -3, so this result cannot be mistaken for that
    // of the first engine.
    EXPECT_FLOAT_EQ(firstValue(fromResource->predict(input(-1.5f))), -3.0f);
}

TEST(TorchEngine, UnusableModelFileGivesNoEngine)
{
    TorchModels models;
    const std::string garbage = models.files.write("garbage.pt", "not a TorchScript archive");
    const std::string empty = models.files.write("empty.pt", "");
    // Three ways to fail: no file at all, a file of other content and a file of no bytes. Each
    // must give a null engine and a logged error, not an exception.
    for (const std::string& path : {models.files.path("missing.pt"), garbage, empty})
    {
        LogCapture log;
        // Declared outside the macro, since the assignment takes place inside EXPECT_NO_THROW and
        // the result is examined afterwards.
        std::unique_ptr<Engine> engine;
        EXPECT_NO_THROW(engine = Engine::create("torch", *TorchModels::block(path), EngineLanguage::Cpp)) << path;
        EXPECT_EQ(engine, nullptr) << path;
        // Compares the beginning of the message up to the path, which the three cases share; the
        // reason after it may differ.
        EXPECT_TRUE(log.has("Cannot create the torch engine: Model file '" + path, Log::Error, "ML.TorchEngine"))
            << path;
    }
}

TEST(TorchEngine, EnginesFromOneBlockAreIdentical)
{
    TorchModels models;
    const auto block = TorchModels::block(models.save("id.pt", kIdentity));
    auto first = Engine::create("torch", *block, EngineLanguage::Cpp);
    auto second = Engine::create("torch", *block, EngineLanguage::Cpp);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->isIdentical(second.get()));
    // One changed parameter is enough to make the engines differ, which shows that the comparison
    // looks at settings and not just at the engine type.
    second->p_logInputToDataLogger = true;
    EXPECT_FALSE(first->isIdentical(second.get()));
}

TEST(TorchEngine, ModelFileChangeReloadsTheModule)
{
    TorchModels models;
    // The modules differ in the number they add, so with an input of 1 the results 2, 3 and 4 tell
    // which file is loaded.
    const std::string plusOne = models.save("plus1.pt", "def forward(self, x):\n    return x + 1.0\n");
    const std::string plusTwo = models.save("plus2.pt", "def forward(self, x):\n    return x + 2.0\n");
    const std::string plusThree = models.save("plus3.pt", "def forward(self, x):\n    return x + 3.0\n");
    auto engine = Engine::create("torch", *TorchModels::block(plusOne), EngineLanguage::Cpp);
    ASSERT_NE(engine, nullptr);
    EXPECT_FLOAT_EQ(firstValue(engine->predict(input(1.0f))), 2.0f);

    // Through the engine's own parameter ...
    engine->p_modelFile = plusTwo;
    EXPECT_FLOAT_EQ(firstValue(engine->predict(input(1.0f))), 3.0f);
    // ... and through the configuration, whose change reaches the engine's parameter only after the hook.
    engine->engineConfiguration().p_modelFile = plusThree;
    // Checked before predicting: the new path has to arrive in the engine's parameter as well, not
    // just in the module that was loaded.
    EXPECT_EQ(engine->p_modelFile.value(), plusThree);
    EXPECT_FLOAT_EQ(firstValue(engine->predict(input(1.0f))), 4.0f);

    // A file that cannot be read leaves no module behind, not the previous one.
    LogCapture log;
    // Assigning the path triggers the load, and a failure there is logged rather than thrown; the
    // exception comes with the next predict.
    engine->p_modelFile = models.files.path("missing.pt");
    EXPECT_TRUE(log.has("neither a file nor a resource", Log::Error, "ML.TorchEngine"));
    auto* torchEngine = dynamic_cast<TorchEngine*>(engine.get());
    ASSERT_NE(torchEngine, nullptr);
    EXPECT_FALSE(torchEngine->isLoaded());
    EXPECT_THROW(engine->predict(input(1.0f)), std::runtime_error);
}

TEST(TorchEngine, ForceCpuChangesNothing)
{
    TorchModels models;
    // ForceCPU is set to false explicitly, so that the assignment below is a real change of the
    // parameter.
    auto engine = Engine::create("torch",
                                 *yaml("ModelFile: " + models.save("id.pt", kIdentity) + "\nForceCPU: false\n"),
                                 EngineLanguage::Cpp);
    ASSERT_NE(engine, nullptr);
    engine->p_forceCPU = true;
    // Here the change travels from the engine to its configuration, the opposite way to the model
    // file assigned through the configuration in the test above.
    EXPECT_TRUE(engine->engineConfiguration().p_forceCPU.value());
    EXPECT_FLOAT_EQ(firstValue(engine->predict(input(5.0f))), 5.0f);
}

TEST(TorchEngine, FailingForwardThrowsFirstMessageLine)
{
    TorchModels models;
    // The input is 4 wide, so the product needs a second matrix of 4 rows; with 7 rows it fails
    // inside libtorch. The other module fails through an assert of its own.
    const std::string shapes = "def forward(self, x):\n    return torch.matmul(x, torch.ones(7, 5))\n";
    const std::string refusing = "def forward(self, x):\n    assert False, 'the module refuses'\n    return x\n";
    for (const auto& [source, reason] :
         {std::pair{shapes, "mat1 and mat2 shapes cannot be multiplied"}, std::pair{refusing, "the module refuses"}})
    {
        auto engine = models.engine(source);
        ASSERT_NE(engine, nullptr);
        try
        {
            engine->predict(input(1.0f));
            ADD_FAILURE() << "no exception for " << source;
        }
        catch (const std::runtime_error& error)
        {
            // TorchScript reports such failures with a traceback over several lines; the caller
            // should get the reason alone, on one line.
            const std::string message = error.what();
            EXPECT_NE(message.find(reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(TorchEngine, MissingInputFieldIsReported)
{
    TorchModels models;
    // The engine asks for Image while the item holds Input. Creation succeeds, because field names
    // can be compared with an item in predict at the earliest.
    auto engine = models.engine(kIdentity, "[Image]");
    ASSERT_NE(engine, nullptr);
    try
    {
        engine->predict(input(1.0f));
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "Input item does not contain required input field 'Image'");
    }
}

TEST(TorchEngine, ThreadCountSettingAndTheCallersCount)
{
    TorchModels models;
    // Sums the 3 x 3 x 3 neighbourhood of each voxel; the padding of one keeps the image size and
    // counts voxels outside as zero.
    const std::string path = models.save("conv.pt", "def forward(self, x):\n"
                                                    "    return torch.conv3d(x, torch.ones(1, 1, 3, 3, 3), None, "
                                                    "[1, 1, 1], [1, 1, 1])\n");
    // The extra text is appended as further lines of the block, so it must be empty or consist of
    // complete YAML lines.
    auto engineWith = [&](const std::string& extra) {
        return Engine::create("torch",
                              *yaml("ModelFile: " + path +
                                    "\nInputFields: [Input]\nOutputFields: "
                                    "[Prediction]\n" +
                                    extra),
                              EngineLanguage::Cpp);
    };
    auto all = engineWith("");
    auto three = engineWith("NumThreads: 3\n");
    ASSERT_NE(all, nullptr);
    ASSERT_NE(three, nullptr);
    // Casting to a reference throws std::bad_cast for another engine type, so no null check is
    // needed.
    EXPECT_EQ(dynamic_cast<TorchEngine&>(*all).threadCount(), omp_get_max_threads());
    EXPECT_EQ(dynamic_cast<TorchEngine&>(*three).threadCount(), 3);
    // Collects messages from here to the end of the test, which makes the order of the checks
    // matter: the absence of an unused-key warning has to be tested before the block that provokes
    // one.
    LogCapture log;
    EXPECT_EQ(engineWith("NumThreads: -1\n"), nullptr);
    EXPECT_TRUE(log.has("The torch engine's NumThreads must be 0 (the calling thread's count) or positive, not -1",
                        Log::Error, "ML.TorchEngine"));
    // A value of its own that does not read is refused by its key; a key that nothing reads is named.
    for (const char* key : {"NumThreads", "OptimizeForInference"})
    {
        // The key is known but its value is not a number or a truth value, so creation is refused
        // instead of falling back to the default.
        EXPECT_EQ(engineWith(std::string(key) + ": abc\n"), nullptr) << key;
        EXPECT_TRUE(log.has(std::string("Parameter '") + key + "' could not be parsed, please check the syntax"))
            << key;
    }
    EXPECT_FALSE(log.has("was specified but not used"));
    // A value of another shape than its key takes is refused by it, not taken for no value.
    EXPECT_EQ(engineWith("NumThreads: {a: 1}\n"), nullptr);
    EXPECT_TRUE(log.has("Parameter 'NumThreads' takes one whole number, not a block"));
    EXPECT_EQ(engineWith("OptimizeForInference: [true]\n"), nullptr);
    EXPECT_TRUE(
        log.has("Parameter 'OptimizeForInference' takes true or false, not a list (OptimizeForInference=[true])"));
    // A misspelt key gives a warning, yet the engine is still created. The two other keys are
    // known ones, which is why the count below must be exactly one.
    EXPECT_NE(engineWith("NumThread: 4\nLogInputToDataLogger: false\nEngineVersion: '1'\n"), nullptr);
    EXPECT_TRUE(log.has("Parameter 'NumThread' of the Engine block was specified but not used by the engine 'torch'.",
                        Log::Warning, "ML.Engine"));
    EXPECT_EQ(log.count("was specified but not used"), 1u);

    // Unset, the count is the one the calling thread gives its own OpenMP regions, not every CPU of the machine.
    // libtorch's threads are the calling thread's OpenMP threads: a prediction leaves the caller's own count as it
    // was, also on the first prediction of a thread, where libtorch sets up a default count of its own.
    std::thread([&] {
        // Affects this new thread and leaves the main thread's count alone. The lambda uses the
        // engines by reference, which is sound because the thread is joined within the same
        // statement.
        omp_set_num_threads(2);
        // The engine was created on the main thread, yet it reports 2: an unset count is looked up
        // on the calling thread at the time of the call.
        EXPECT_EQ(dynamic_cast<TorchEngine&>(*all).threadCount(), 2);
        EXPECT_EQ(dynamic_cast<TorchEngine&>(*three).threadCount(), 3);
        // Going from 2 to 3 and back to 2 would reveal a count that one engine leaves behind for
        // the next or for the caller.
        for (auto* engine : {all.get(), three.get(), all.get()})
        {
            DataItem item;
            item.set("Input", floatImages(16, 16, 16, 1, 2.0f));
            // The first voxel is a corner. Of its 27 neighbours, counting itself, 2 * 2 * 2 = 8
            // lie inside the image, so the sum is 8 * 2.0 = 16.
            EXPECT_FLOAT_EQ(firstValue(engine->predict(item)), 16.0f);
            EXPECT_EQ(omp_get_max_threads(), 2);
        }
    }).join();
}

TEST(TorchEngine, AnotherThreadCountThanTheCallersKeepsTheCallersTeam)
{
    // The OpenMP runtime ends the threads of the caller's team that a smaller region leaves out and starts new
    // ones for the next larger region: libtorch's regions at the engine's count, on the caller's team, would do
    // that at every prediction. The engine runs them on a thread of its own instead, errors reaching the caller.
    TorchModels models;
    // The last axis is the image width: 64 passes the assert, while the 4 of the narrow image
    // fails it.
    const std::string path = models.save("twice.pt", "def forward(self, x):\n"
                                                     "    assert x.size(-1) > 8, \"the image is too narrow\"\n"
                                                     "    return x * 2.0\n");
    auto engine = Engine::create("torch",
                                 *yaml("ModelFile: " + path +
                                       "\nInputFields: [Input]\nOutputFields: [Prediction]\nNumThreads: 2\n"),
                                 EngineLanguage::Cpp);
    ASSERT_NE(engine, nullptr);
    std::thread([&] {
        // Four threads for the caller against two for the engine; with equal counts the situation
        // under test would not arise.
        omp_set_num_threads(4);
        // This first region creates the team whose thread ids serve as the reference for the rest
        // of the test.
        const std::vector<pid_t> team = teamThreadIds();
        for (int run = 0; run < 2; ++run)
        {
            // Enough voxels for libtorch to share the product out among its threads.
            DataItem item;
            item.set("Input", floatImages(64, 64, 16, 1, 1.5f));
            EXPECT_FLOAT_EQ(firstValue(engine->predict(item)), 3.0f);
            EXPECT_EQ(omp_get_max_threads(), 4);
            // The count alone would not be enough: a team that was ended and rebuilt also has four
            // members, but under other system ids.
            EXPECT_EQ(teamThreadIds(), team);
        }
        // Makes the module fail while it runs at the engine's own thread count, so the exception
        // has to cross from that thread into the caller's.
        DataItem narrow;
        narrow.set("Input", floatImages(4, 3, 1, 1, 1.0f));
        try
        {
            engine->predict(narrow);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_NE(std::string(error.what()).find("the image is too narrow"), std::string::npos) << error.what();
        }
        // A failed prediction must leave the caller's count and team untouched too.
        EXPECT_EQ(omp_get_max_threads(), 4);
        EXPECT_EQ(teamThreadIds(), team);
    }).join();
}

TEST(TorchEngine, OptimisedModuleGivesTheResultsOfTheModuleAsRead)
{
    TorchModels models;
    // A convolution that optimisation moves onto other kernels, and a module of several outputs.
    const std::string conv = models.save("conv.pt", "def forward(self, x):\n"
                                                    "    w = torch.arange(27, dtype=x.dtype).reshape(1, 1, 3, 3, 3)\n"
                                                    "    y = torch.relu(torch.conv3d(x, w / 351.0, None, [1, 1, 1], "
                                                    "[1, 1, 1]) - 1.0)\n"
                                                    "    return y, x * 2.0\n");
    const std::string block = "ModelFile: " + conv + "\nInputFields: [Input]\nOutputFields: [Prediction, Twice]\n";
    auto optimised = Engine::create("torch", *yaml(block), EngineLanguage::Cpp);
    // Same block with one more line, so the two engines differ in this setting alone; without the
    // line the module is optimised.
    auto asRead = Engine::create("torch", *yaml(block + "OptimizeForInference: false\n"), EngineLanguage::Cpp);
    ASSERT_NE(optimised, nullptr);
    ASSERT_NE(asRead, nullptr);
    EXPECT_TRUE(dynamic_cast<TorchEngine&>(*optimised).isOptimized());
    EXPECT_FALSE(dynamic_cast<TorchEngine&>(*asRead).isOptimized());

    auto images = floatImages(9, 7, 5);
    auto* voxels = static_cast<float*>(images->mem(0)->data());
    // A scattered pattern between 0 and 25: voxel 3 gives 111 % 101 = 10, hence 2.5. A constant
    // image would hide errors in the position of the kernel.
    for (size_t i = 0; i < images->mem(0)->numElements(); ++i)
        voxels[i] = static_cast<float>((i * 37) % 101) * 0.25f;
    DataItem item;
    item.set("Input", images);
    const DataItem a = optimised->predict(item);
    const DataItem b = asRead->predict(item);
    for (const char* field : {"Prediction", "Twice"})
    {
        const auto* x = dynamic_cast<const SISBasedElement*>(a.get(field));
        const auto* y = dynamic_cast<const SISBasedElement*>(b.get(field));
        // Fatal, because both pointers are dereferenced below; the equal element counts are needed
        // for the same reason, as one index runs over both arrays.
        ASSERT_TRUE(x && y) << field;
        ASSERT_EQ(x->sis()->mem(0)->numElements(), y->sis()->mem(0)->numElements());
        const auto* p = static_cast<const float*>(x->sis()->mem(0)->data());
        const auto* q = static_cast<const float*>(y->sis()->mem(0)->data());
        // Other kernels may round differently, so equality is too strict. The tolerance is
        // relative for values above 1 and absolute below: 2e-4 for a value of 20, 1e-5 for a value
        // of 0.
        for (size_t i = 0; i < x->sis()->mem(0)->numElements(); ++i)
            ASSERT_NEAR(p[i], q[i], 1e-5f * std::max(1.0f, std::abs(q[i]))) << field << " voxel " << i;
    }
}

TEST(TorchEngine, ModulesWritingIntoTheirInputLeaveTheCallersImage)
{
    // An optimised module that only reads its input reads the caller's image memory; one that writes into its
    // input, directly or through a view, must work on a copy: twice the same result, the caller's voxels unchanged.
    TorchModels models;
    // With an input of 1 the modules agree on 4: 1 * 2 + 2, then (1 + 1) * 2, then 1 * 3 + 1. The
    // third writes through a view, so the write does not name x itself.
    const std::vector<std::pair<std::string, float>> modules = {
        {"def forward(self, x):\n    return x * 2.0 + 2.0\n", 4.0f},
        {"def forward(self, x):\n    x.add_(1.0)\n    return x * 2.0\n", 4.0f},
        {"def forward(self, x):\n    y = x.view(-1)\n    y.mul_(3.0)\n    return x + 1.0\n", 4.0f},
    };
    for (size_t m = 0; m < modules.size(); ++m)
    {
        SCOPED_TRACE(modules[m].first);
        const std::string file = models.save("module" + std::to_string(m) + ".pt", modules[m].first);
        auto engine = Engine::create("torch",
                                     *yaml("ModelFile: " + file +
                                           "\nInputFields: [Input]\nOutputFields: "
                                           "[Prediction]\n"),
                                     EngineLanguage::Cpp);
        ASSERT_NE(engine, nullptr);
        // Makes sure that the optimised path is the one being tested; the default setting is
        // relied on here.
        EXPECT_TRUE(dynamic_cast<TorchEngine&>(*engine).isOptimized());
        auto images = floatImages(6, 5, 4);
        auto* voxels = static_cast<float*>(images->mem(0)->data());
        std::fill(voxels, voxels + images->mem(0)->numElements(), 1.0f);
        DataItem item;
        item.set("Input", images);
        // The second run reads the same image again. Had the first one written into it, the second
        // module would now give (2 + 1) * 2 = 6 and the third 3 * 3 + 1 = 10.
        for (int run = 0; run < 2; ++run)
            EXPECT_FLOAT_EQ(firstValue(engine->predict(item)), modules[m].second);
        // Looks at the whole image through the pointer taken before the predictions, since a first
        // voxel of the right value says nothing about the others.
        EXPECT_TRUE(std::all_of(voxels, voxels + images->mem(0)->numElements(), [](float v) { return v == 1.0f; }));
    }
}
