#include "SettingsTestUtils.h"

#include <RavelithML/modelmanager/ModelManagerSettings.h>
#include <RavelithML/plugin/MLPlugin.h>

#include <Ravelith/Core/Settings.h>
#include <Ravelith/Host/ProgressDialog.h>
#include <Ravelith/Host/SettingsDialog.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Ravelith;
using namespace Ravelith::ML;
using test::CannedAnswer;
using test::catalogueEntry;

namespace {

// Upper limit of a task's step count, 2^31 - 1 where int has 32 bits. A job with more units than
// this has its positions scaled down to fit.
constexpr int kMaxSteps = std::numeric_limits<int>::max();
const Properties::Attributes kGroupAttributes = {{"label", "Model Manager"}, {"lazyInit", "true"}};

/// What a stand-in download saw of the job's task after each report it made.
struct Seen
{
    std::string description;
    int numSteps = 0;
    int step = 0;
};

// Reads the last task in the dialog's list. Without a task it gives a default Seen, 0 of 0 steps,
// because back() must not be called on an empty list.
Seen taskOf(const ProgressDialog& dialog)
{
    const auto tasks = dialog.tasks();
    return tasks.empty() ? Seen{} : Seen{tasks.back().description, tasks.back().numSteps, tasks.back().currentStep};
}

/// The job with a progress dialog of its own (a Qt application exists).
using ModelDownloadJobDialog = QtApplicationTest;

} // namespace

TEST(ModelManagerSettings, GroupHasOnlyItsLabelAndIsStoredWhenItGoes)
{
    const std::string name = GlobalSettings::settingsName<ModelManagerSettings>();
    EXPECT_EQ(name, "Ravelith::ModelManagerSettings");
    EXPECT_FALSE(GlobalSettings::get().properties(name));
    {
        // The inner block matters: the group is absent from the global settings before it, and is
        // looked up again only after the object has been destroyed, which is what stores it.
        ModelManagerSettings settings;
        Properties properties;
        settings.configuration(&properties);
        EXPECT_TRUE(properties.isEmpty());
        EXPECT_EQ(properties.attributes(), kGroupAttributes);
        // Null is accepted both ways: configuration() has to come through it, and configure()
        // answers false for it but true for an empty group.
        settings.configuration(nullptr);
        EXPECT_FALSE(settings.configure(nullptr));
        EXPECT_TRUE(settings.configure(&properties));
    }
    const std::optional<Properties> stored = GlobalSettings::get().properties(name);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isEmpty());
}

TEST_F(SettingsPageTest, PluginInitAddsTheGroupOnceWithItsPage)
{
    const std::string name = GlobalSettings::settingsName<ModelManagerSettings>();
    // Taken by reference, so that the checks below see what init() adds to the dialog's shared
    // schema.
    auto& schema = SettingsDialog::m_customSettingsSchema;
    MLPlugin plugin;
    ASSERT_EQ(plugin.init(), 0);
    const Properties* group = schema.subProperties(name, false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->attributes(), kGroupAttributes);
    EXPECT_EQ(group->numParams(), 0u);
    // The generator hands back a raw pointer, which the unique_ptr takes over. The page must have
    // no parent, as checked below, so that no other widget owns it as well.
    std::unique_ptr<SettingsDialog::CustomSettingsWidget> page(
        SettingsDialog::m_customSettingsWidgetGenerators.at(name)());
    ASSERT_NE(dynamic_cast<ModelManagerSettingsWidget*>(page.get()), nullptr);
    EXPECT_EQ(page->updateWidget(), 0);
    EXPECT_EQ(dynamic_cast<QWidget*>(page.get())->parentWidget(), nullptr);

    ASSERT_EQ(plugin.init(), 0);
    // The second init() has to notice the group that the first one added, or the schema would hold
    // two groups of this name.
    EXPECT_EQ(schema.subPropertiesNamed(name).size(), 1u);
}

TEST(ModelDownloadJob, UnitsOfAnEntry)
{
    struct Case
    {
        int64_t size;
        uint64_t weight, share, tail;
    };
    // In these rows weight is the size in KiB, rounded up and at least 1; tail is a hundredth of
    // weight, rounded down and at least 1; share is the rest. So 10'485'760 bytes give 10240, then
    // 10240 / 100 = 102 and 10240 - 102 = 10138. Zero, negative and tiny sizes still get one unit,
    // all of it tail.
    const std::vector<Case> cases = {
        {10'485'760, 10240, 10138, 102},
        {1'000, 1, 0, 1},
        {0, 1, 0, 1},
        {-5, 1, 0, 1},
        {1, 1, 0, 1},
        {102'400, 100, 99, 1},
        {int64_t(1) << 53, uint64_t(1) << 43, (uint64_t(1) << 43) - (((uint64_t(1) << 53) + 1023) / 102400),
         ((uint64_t(1) << 53) + 1023) / 102400},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const ModelDownloadUnits units = ModelDownloadUnits::of(c.size);
        EXPECT_EQ(units.weight, c.weight);
        EXPECT_EQ(units.share, c.share);
        EXPECT_EQ(units.tail, c.tail);
    }

    // Steps: the units themselves up to 2^31 - 1, scaled beyond.
    EXPECT_EQ(modelDownloadStepCount(10240), 10240);
    EXPECT_EQ(modelDownloadStep(20000, 10240), 10240);
    const uint64_t huge = uint64_t(1) << 44;
    EXPECT_EQ(modelDownloadStepCount(huge), kMaxSteps);
    EXPECT_EQ(modelDownloadStep(0, huge), 0);
    // Scaling rounds up. One of 2^44 units is far less than a step but shows as 1, and half of
    // them come to 1073741823.5 steps, which becomes 1073741824, or kMaxSteps / 2 + 1.
    EXPECT_EQ(modelDownloadStep(1, huge), 1);
    EXPECT_EQ(modelDownloadStep(huge / 2, huge), kMaxSteps / 2 + 1);
    EXPECT_EQ(modelDownloadStep(huge, huge), kMaxSteps);
    // With inputs this large the product of position and kMaxSteps does not fit in 64 bits, yet
    // the result must still be the last step.
    EXPECT_EQ(modelDownloadStep(std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()), kMaxSteps);
    EXPECT_EQ(modelDownloadStep(std::numeric_limits<uint64_t>::max(), huge), kMaxSteps);
}

TEST_F(ModelDownloadJobDialog, JobMapsEachTransferOntoItsShare)
{
    // 10 MiB (share 10138, tail 102), then 1000 bytes (share 0, tail 1), then no size (tail 1): 10242 steps.
    const std::vector<ModelInfo> models = {
        catalogueEntry("ML", "big", "big", "b.yaml", "b.pt", 10'485'760),
        catalogueEntry("ML", "small", "small", "s.yaml", "s.pt", 1'000),
        catalogueEntry("ML", "unsized", "unsized", "u.yaml", "u.pt", 0),
    };
    ProgressDialog dialog;
    std::vector<std::vector<Seen>> seen;
    // Notes the task before the first report and after each of the six reports, so every entry
    // yields seven values. File 0 is the weights, file 1 the configuration.
    const auto download = [&](const ModelInfo& info, std::string*, const ModelManager::ProgressFunction& onProgress,
                              const std::function<bool()>&) {
        std::vector<Seen> reports{taskOf(dialog)};
        const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(info.file_size_bytes, 0));
        // The third value is the transfer's length, 0 when it is not known. Two reports overrun on
        // purpose: 3 * size of size, and 50 of 10.
        for (const auto& [file, received, total] : std::vector<std::tuple<int, uint64_t, uint64_t>>{
                 {0, 0, 0}, {0, size / 2, 0}, {0, size / 2, size}, {0, 3 * size, size}, {1, 5, 10}, {1, 50, 10}})
        {
            onProgress(file, received, total);
            reports.push_back(taskOf(dialog));
        }
        seen.push_back(reports);
        return true;
    };
    std::string message = "old";
    EXPECT_EQ(downloadModelsWithProgress(dialog, download, models, message), 0);
    EXPECT_EQ(message, "");
    ASSERT_EQ(seen.size(), 3u);
    const auto steps = [](const std::vector<Seen>& reports) {
        std::vector<int> s;
        for (const Seen& r : reports)
            s.push_back(r.step);
        return s;
    };
    for (const auto& reports : seen)
        for (const Seen& r : reports)
            EXPECT_EQ(r.numSteps, 10242);
    EXPECT_EQ(seen[0].front().description, "Downloading: big");
    EXPECT_EQ(seen[1].front().description, "Downloading: small");
    EXPECT_EQ(seen[2].front().description, "Downloading: unsized");
    // Without a length the catalogue's size divides; more than the total stops at the end of the span.
    EXPECT_EQ(steps(seen[0]), (std::vector<int>{0, 0, 5069, 5069, 10138, 10138 + 51, 10240}));
    // The weights of a small entry do not move the task; its configuration fills its unit.
    EXPECT_EQ(steps(seen[1]), (std::vector<int>{10240, 10240, 10240, 10240, 10240, 10240, 10241}));
    // No size and no length: the weights do not move it either.
    EXPECT_EQ(steps(seen[2]), (std::vector<int>{10241, 10241, 10241, 10241, 10241, 10241, 10242}));
    EXPECT_TRUE(dialog.tasks().empty()) << "the task ends with the job";
}

TEST_F(ModelDownloadJobDialog, JobOfMoreUnitsThanStepsScalesItsPositions)
{
    // Two entries of 2^53 bytes: 2^44 units.
    const int64_t size = int64_t(1) << 53;
    const std::vector<ModelInfo> models = {catalogueEntry("ML", "a", "a", "a.yaml", "a.pt", size),
                                           catalogueEntry("ML", "b", "b", "b.yaml", "b.pt", size)};
    ProgressDialog dialog;
    std::vector<Seen> seen;
    const auto download = [&](const ModelInfo&, std::string*, const ModelManager::ProgressFunction& onProgress,
                              const std::function<bool()>&) {
        // 2^20 of 2^53 bytes come to about 1013 units, roughly an eighth of a step once 2^44 units
        // are scaled to kMaxSteps. The last value, 2^64 - 1, is far beyond the length.
        for (uint64_t received : {uint64_t(0), uint64_t(1) << 20, uint64_t(1) << 52, uint64_t(size), ~uint64_t(0)})
        {
            onProgress(0, received, uint64_t(size));
            seen.push_back(taskOf(dialog));
        }
        onProgress(1, 1, 1);
        seen.push_back(taskOf(dialog));
        return true;
    };
    std::string message;
    EXPECT_EQ(downloadModelsWithProgress(dialog, download, models, message), 0);
    // Five reports for the weights and one for the configuration, for each of two entries. Index 5
    // is therefore the end of the first entry, half of all units, and index 11 the end of the job.
    ASSERT_EQ(seen.size(), 12u);
    for (const Seen& s : seen)
    {
        EXPECT_EQ(s.numSteps, kMaxSteps);
        EXPECT_LE(s.step, kMaxSteps);
    }
    const uint64_t total = uint64_t(1) << 44, share = ModelDownloadUnits::of(size).share;
    EXPECT_EQ(seen[0].step, 0);
    EXPECT_EQ(seen[1].step, 1) << "the first position above 0 shows a step";
    EXPECT_EQ(seen[2].step, modelDownloadStep(share / 2, total));
    EXPECT_EQ(seen[3].step, modelDownloadStep(share, total));
    EXPECT_EQ(seen[4].step, modelDownloadStep(share, total)) << "no further than the weights' share";
    EXPECT_EQ(seen[5].step, kMaxSteps / 2 + 1);
    EXPECT_EQ(seen[11].step, kMaxSteps);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].step, seen[i - 1].step);
}

TEST_F(ModelDownloadJobDialog, JobOutcomes)
{
    // One dialog serves all the cases, and their order counts: cancelling sticks to the dialog, so
    // the plain failure has to be tested before the case that calls cancel().
    ProgressDialog dialog;
    std::vector<std::string> tried;
    bool fail = false;
    const auto download = [&](const ModelInfo& info, std::string*, const ModelManager::ProgressFunction&,
                              const std::function<bool()>&) {
        tried.push_back(info.set_name);
        return !fail;
    };
    std::string message = "old";

    // Nothing to download: done, and the dialog never appears.
    EXPECT_EQ(downloadModelsWithProgress(dialog, download, {}, message), 0);
    EXPECT_EQ(message, "");
    EXPECT_FALSE(dialog.widget()->isVisible());

    // A failure without a message.
    const std::vector<ModelInfo> models = {catalogueEntry("ML", "a", "a", "a.yaml", "a.pt"),
                                           catalogueEntry("ML", "b", "b", "b.yaml", "b.pt")};
    fail = true;
    EXPECT_EQ(downloadModelsWithProgress(dialog, download, models, message), 2);
    EXPECT_EQ(message, "Download failed.");
    EXPECT_EQ(tried, std::vector<std::string>{"a"}) << "the entries after a failure are not tried";
    EXPECT_TRUE(dialog.widget()->isVisible());

    // A failure after the user cancelled counts as cancelled.
    tried.clear();
    const auto cancelling = [&](const ModelInfo& info, std::string* error, const ModelManager::ProgressFunction&,
                                const std::function<bool()>& isCanceled) {
        tried.push_back(info.set_name);
        // Cancels in the middle of a download. The callback handed to the download must report it
        // at once, and the result must be 1 although the download returns false, just as a failed
        // one does.
        dialog.cancel();
        EXPECT_TRUE(isCanceled());
        *error = "Download canceled.";
        return false;
    };
    EXPECT_EQ(downloadModelsWithProgress(dialog, cancelling, models, message), 1);
    EXPECT_EQ(tried, std::vector<std::string>{"a"});

    // Cancelled before the first entry (the dialog still is): nothing is tried.
    tried.clear();
    EXPECT_EQ(downloadModelsWithProgress(dialog, download, models, message), 1);
    EXPECT_TRUE(tried.empty());
}

TEST_F(SettingsPageTest, JobWithTheModelManager)
{
    const ModelInfo first = catalogueEntry("ML", "a", "first", "first.yaml", "first.pt");
    const ModelInfo second = catalogueEntry("ML", "b", "second", "second.yaml", "second.pt");
    // Only the first entry's files are put on the server, so that the second one fails in the job
    // below.
    publishFiles(first, "weights", "config");
    auto manager = ModelManager::getModelManager();

    // Cancelled before the first entry: no request.
    {
        // This case has a dialog of its own, since a cancelled one would stop the next job before
        // its first entry.
        ProgressDialog dialog;
        dialog.cancel();
        std::string message;
        EXPECT_EQ(downloadModelsWithProgress(dialog, *manager, {first, second}, message), 1);
        EXPECT_TRUE(server.requests().empty());
    }
    // The second fails (404): the first stays downloaded.
    ProgressDialog dialog;
    std::string message;
    EXPECT_EQ(downloadModelsWithProgress(dialog, *manager, {first, second}, message), 2);
    EXPECT_EQ(message, "Download failed (HTTP 404).");
    EXPECT_EQ(manager->getLocalModels(), std::vector<ModelInfo>{first});
}
