// Runs that write into or serve from one folder (the host's own preparation of a run's folder and writes of its items,
// the library's own disk cache, and through them HeldFolder, AtomicFile's commits that replace nothing, the removal
// of what dead runs left unfinished, the cache's clearing), run by processes against file systems held in memory,
// one call at a time: every order of the calls of two runs and of three, with a run killed outright at each of its
// calls in turn, after which the folder must hold what the rules say. A failing order prints as the calls in that
// order.
#include "FolderHoldModel.h"
#include "FolderHoldModelWorld.h"

#include <Ravelith/Core/AtomicFile.h>
#include <Ravelith/Core/ByteBuffer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace FolderHoldModel;
using PairCommitModel::kExfat;
using PairCommitModel::kExt4;
using PairCommitModel::kNfs;
using PairCommitModel::kNfsWithoutLocks;
using PairCommitModel::kTmpfs;
using PairCommitModel::modelFailures;
using PairCommitModel::printReach;

namespace {

FolderSetup setupOf(const PairCommitModel::FileSystemKind& fs, std::vector<RunKind> runs, int files = 1)
{
    FolderSetup setup;
    setup.fs = fs;
    setup.runs = std::move(runs);
    setup.files = files;
    return setup;
}

void expectEveryOrderKeepsTheRules(const FolderSetup& setup)
{
    const ModelFindings every = exploreEveryFolderOrder(setup);
    printReach(setupText(setup) + ", every order", every);
    EXPECT_EQ(every.failed, 0u) << setupText(setup) << ": " << modelFailures(every);
    EXPECT_EQ(every.diverged, 0u) << setupText(setup) << ": the runs did not repeat their calls";
}

void expectAKillAtEachCallKeepsTheRules(const FolderSetup& setup, int killed)
{
    const ModelFindings all = exploreEveryOrderWithAKillAtEachCall(setup, killed);
    FolderSetup shown = setup;
    shown.killed = killed;
    printReach(setupText(setup) + ", " + std::string(1, char('A' + killed)) + " killed at each of its calls", all);
    EXPECT_EQ(all.failed, 0u) << setupText(shown) << ": " << modelFailures(all);
    EXPECT_EQ(all.diverged, 0u);
    EXPECT_GT(all.signalled, 0u) << "the kill never came";
}

} // namespace

TEST(FolderHoldModel, RunsIntoOneFolderOfItemsKeepTheRulesInEveryOrder)
{
    // Two and three `pipeline --out-dir` runs into one folder, new or there, beside what a killed run left unfinished
    // and beside a script that makes the folder: one run takes the folder, the others are refused before they touch
    // anything, and no run fails for a folder that another made.
    for (const auto* fs : {&kTmpfs, &kExt4})
    {
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Items, RunKind::Items}, 2));
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Items, RunKind::Items, RunKind::Items}));
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Items, RunKind::Mkdir}));
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Items, RunKind::Items, RunKind::Mkdir}));
        FolderSetup left = setupOf(*fs, {RunKind::Items, RunKind::Items});
        left.left = Left::UnfinishedFile;
        expectEveryOrderKeepsTheRules(left);
    }
}

TEST(FolderHoldModel, CachesOfOneFolderKeepTheRulesInEveryOrder)
{
    // Two and three disk caches of one folder, filling and reloading, beside what a killed run left (an unfinished
    // cache file, an unfinished mark, a whole cache): one run holds the folder, the others are refused before they
    // touch anything; a reload serves one run's whole fill or refuses.
    for (const auto* fs : {&kTmpfs, &kExt4})
    {
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Cache, RunKind::Cache}, 2));
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Cache, RunKind::Reload}, 2));
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Cache, RunKind::Cache, RunKind::Reload}));
        expectEveryOrderKeepsTheRules(setupOf(*fs, {RunKind::Reload, RunKind::Reload, RunKind::Mkdir}));
        for (const Left left : {Left::UnfinishedFile, Left::UnfinishedMark, Left::WholeCache})
        {
            FolderSetup setup = setupOf(*fs, {RunKind::Cache, RunKind::Reload}, 2);
            setup.left = left;
            expectEveryOrderKeepsTheRules(setup);
        }
    }
}

TEST(FolderHoldModel, ARunKilledAtAnyOfItsCallsLeavesTheFolderToTheNext)
{
    // A run killed outright at each of its calls in turn, beside another, in every order: its lock goes with it, what
    // it left unfinished goes with the next run that takes the folder, and a fill that it cut short is refused by a
    // reload (as is a cache whose clearing it cut short).
    for (const auto* fs : {&kTmpfs, &kExt4})
    {
        expectAKillAtEachCallKeepsTheRules(setupOf(*fs, {RunKind::Items, RunKind::Items}, 2), 0);
        expectAKillAtEachCallKeepsTheRules(setupOf(*fs, {RunKind::Items, RunKind::Mkdir}), 0);
        expectAKillAtEachCallKeepsTheRules(setupOf(*fs, {RunKind::Cache, RunKind::Reload}, 2), 0);
        expectAKillAtEachCallKeepsTheRules(setupOf(*fs, {RunKind::Reload, RunKind::Cache}), 0);
        FolderSetup whole = setupOf(*fs, {RunKind::Cache, RunKind::Reload}, 2);
        whole.left = Left::WholeCache;
        expectAKillAtEachCallKeepsTheRules(whole, 0);
    }
}

// Of three runs, one killed outright at each of its calls in turn, in every order: one test for each file system, each
// a ctest entry of its own, so that they run beside each other (minutes in the sanitizers' build).
TEST(FolderHoldModel, OfThreeRunsOfItemsOnTmpfsOneKilledAtAnyOfItsCallsLeavesTheFolderToTheNext)
{
    expectAKillAtEachCallKeepsTheRules(setupOf(kTmpfs, {RunKind::Items, RunKind::Items, RunKind::Items}), 1);
}

TEST(FolderHoldModel, OfThreeRunsOfItemsOnExt4OneKilledAtAnyOfItsCallsLeavesTheFolderToTheNext)
{
    expectAKillAtEachCallKeepsTheRules(setupOf(kExt4, {RunKind::Items, RunKind::Items, RunKind::Items}), 1);
}

TEST(FolderHoldModel, OfThreeCachesOnTmpfsOneKilledAtAnyOfItsCallsLeavesTheFolderToTheNext)
{
    expectAKillAtEachCallKeepsTheRules(setupOf(kTmpfs, {RunKind::Cache, RunKind::Cache, RunKind::Reload}), 0);
}

TEST(FolderHoldModel, OfThreeCachesOnExt4OneKilledAtAnyOfItsCallsLeavesTheFolderToTheNext)
{
    expectAKillAtEachCallKeepsTheRules(setupOf(kExt4, {RunKind::Cache, RunKind::Cache, RunKind::Reload}), 0);
}

TEST(FolderHoldModel, WhereTheLockKeepsNoRunsApartNoFileReplacesAnothersAndTheLaterWriteFails)
{
    // On NFS a folder's lock is its client's: runs of one client are kept apart as on a local file system. Runs on two
    // clients both take the folder (and where the lock service is missing, hidden files are judged by no lock). The
    // rules of every world still hold: no commit replaces a file that its run did not make, no refused run touches
    // anything, no run fails for a reason that its world does not give; of two runs of items, the one that writes an
    // item second fails naming it. Held to the rules of runs kept apart, they break: what the model finds there is
    // printed (two runs that hold the folder at once; a cache whose files another run's clearing removed).
    for (const auto* fs : {&kNfs, &kNfsWithoutLocks})
    {
        FolderSetup together = setupOf(*fs, {RunKind::Items, RunKind::Items});
        together.clientsApart = false;
        expectEveryOrderKeepsTheRules(together);
        FolderSetup items = setupOf(*fs, {RunKind::Items, RunKind::Items});
        expectEveryOrderKeepsTheRules(items);
        const auto expectRandomOrdersKeepTheRules = [](const FolderSetup& setup) {
            const ModelFindings random = exploreRandomFolderOrders(setup, 300, 17);
            printReach(setupText(setup) + ", seeded schedules", random);
            EXPECT_EQ(random.failed, 0u) << modelFailures(random);
        };
        expectRandomOrdersKeepTheRules(setupOf(*fs, {RunKind::Cache, RunKind::Reload}));
        expectRandomOrdersKeepTheRules(setupOf(*fs, {RunKind::Cache, RunKind::Cache}));

        // The failures looked at are the first three that the search keeps: it ends there.
        items.rulesOfRunsKeptApart = true;
        const ModelFindings strict = exploreEveryFolderOrder(items, {}, 3);
        printReach(setupText(items), strict);
        std::printf("[model] %s\n", modelFailures(strict).substr(0, 1500).c_str());
        EXPECT_GT(strict.failed, 0u) << "the runs of two clients were kept apart";
        for (const std::string& failure : strict.failures)
        {
            EXPECT_EQ(failure.find("replaced"), std::string::npos) << failure;
            EXPECT_EQ(failure.find("reported its items, but"), std::string::npos) << failure;
        }
        FolderSetup caches = setupOf(*fs, {RunKind::Cache, RunKind::Cache});
        caches.rulesOfRunsKeptApart = true;
        const ModelFindings cleared = exploreRandomFolderOrders(caches, 300, 17, {}, 3);
        printReach(setupText(caches) + ", seeded schedules", cleared);
        std::printf("[model] %s\n", modelFailures(cleared).substr(0, 1500).c_str());
    }
    // exFAT has neither renames that replace nothing nor links: the name is looked at first, and the folder's lock,
    // which is local there, keeps the runs apart.
    expectEveryOrderKeepsTheRules(setupOf(kExfat, {RunKind::Items, RunKind::Items}, 2));
    expectAKillAtEachCallKeepsTheRules(setupOf(kExfat, {RunKind::Cache, RunKind::Reload}), 0);
}

TEST(FolderHoldModel, EachRuleCatchesTheFlawThatBreaksIt)
{
    // A flaw put into the runs or the world, and the words of the rule that must catch it in some order.
    struct Case
    {
        const char* rule;
        FolderSetup setup;
        int killed = -1;
        /// Seeded schedules rather than every order (runs that the flaw lets go on side by side to their ends).
        bool scheduled = false;
    };
    const auto with = [](FolderSetup setup, Flaw flaw, Left left = Left::Nothing) {
        setup.flaw = flaw;
        setup.left = left;
        setup.rulesOfRunsKeptApart = true;
        return setup;
    };
    const std::vector<Case> cases = {
        {"hold the folder at once", with(setupOf(kTmpfs, {RunKind::Items, RunKind::Items}), Flaw::LockNotShared)},
        {"refused the folder for the files of a live run",
         with(setupOf(kTmpfs, {RunKind::Items, RunKind::Items}), Flaw::LockNotShared)},
        {"found another run's file in the folder that it holds",
         with(setupOf(kTmpfs, {RunKind::Items, RunKind::Items}), Flaw::LockNotShared)},
        {"refused a fill that a live run makes",
         with(setupOf(kTmpfs, {RunKind::Cache, RunKind::Reload}), Flaw::LockNotShared), -1, true},
        {"replaced A's item_1.vkt",
         with(setupOf(kNfs, {RunKind::Items, RunKind::Items}), Flaw::ReplacingCommits), -1, true},
        {"reported its items, but item_1.vkt holds",
         with(setupOf(kNfs, {RunKind::Items, RunKind::Items}), Flaw::ReplacingCommits)},
        {"reported its cache, but 0.vkt holds",
         with(setupOf(kTmpfs, {RunKind::Cache, RunKind::Cache}), Flaw::ClearsBeforeTheHold)},
        {"removed A's 0.vkt while A held the folder",
         with(setupOf(kTmpfs, {RunKind::Cache, RunKind::Cache}), Flaw::ClearsBeforeTheHold)},
        {"was refused the folder, but changed names in it",
         with(setupOf(kTmpfs, {RunKind::Cache, RunKind::Cache}), Flaw::ClearsBeforeTheHold)},
        {"was killed, and left its unfinished file",
         with(setupOf(kTmpfs, {RunKind::Items}), Flaw::LeavesUnfinishedFiles, Left::UnfinishedFile)},
        {"was killed, and left its unfinished file",
         with(setupOf(kTmpfs, {RunKind::Reload}), Flaw::LeavesUnfinishedFiles, Left::UnfinishedMark)},
        {"A failed (cannot create the folder: File exists)",
         with(setupOf(kTmpfs, {RunKind::Items, RunKind::Mkdir}), Flaw::LooksThenMakes)},
        {"was refused the folder, which no live run held",
         with(setupOf(kTmpfs, {RunKind::Items, RunKind::Items}), Flaw::LockOutlivesItsRun), 0},
        {"ended and left its mark", with(setupOf(kTmpfs, {RunKind::Cache}), Flaw::MarkStays)},
        {"reported its cache, but the folder is marked as filling",
         with(setupOf(kTmpfs, {RunKind::Cache}), Flaw::MarkStays)},
        {"ended with 1 descriptors open", with(setupOf(kTmpfs, {RunKind::Items}), Flaw::LeaksADescriptor)},
    };
    // The setups without their flaws, each explored once (several cases share one).
    std::map<std::string, ModelFindings> soundFindings;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(setupText(c.setup) + ": " + c.rule);
        const auto start = std::chrono::steady_clock::now();
        // Some order must break the rule: the search ends at the first that does.
        const ModelFindings found = c.killed >= 0 ? exploreEveryOrderWithAKillAtEachCall(c.setup, c.killed, c.rule, 1)
                                    : c.scheduled ? exploreRandomFolderOrders(c.setup, 300, 5, c.rule, 1)
                                                  : exploreEveryFolderOrder(c.setup, c.rule, 1);
        EXPECT_GT(found.failed, 0u) << "no order broke the rule";
        if (!found.failures.empty())
            std::printf("[model] %s: %s\n", c.rule, found.failures.front().substr(0, 400).c_str());
        // Without the flaw, the same setup keeps the rules.
        FolderSetup sound = c.setup;
        sound.flaw = Flaw::None;
        sound.rulesOfRunsKeptApart = false;
        const std::string soundText = setupText(sound) + (c.killed >= 0 ? ", killed " + std::to_string(c.killed) : "");
        if (!soundFindings.count(soundText))
            soundFindings[soundText] =
                c.killed >= 0 ? exploreEveryOrderWithAKillAtEachCall(sound, c.killed) : exploreEveryFolderOrder(sound);
        const ModelFindings& keeps = soundFindings.at(soundText);
        EXPECT_EQ(keeps.failed, 0u) << modelFailures(keeps);
        std::printf("[model] (%lld ms)\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                        std::chrono::steady_clock::now() - start)
                                                                        .count()));
    }
}

TEST(FolderHoldModel, AFileThatMayReplaceNothingFailsWhereTheNameHoldsOneOnEveryKindOfFileSystem)
{
    // The commit itself, on each kind of file system, with a file of another writer at the name (one that the
    // folder's lock did not keep out): a rename that replaces nothing, a hard link, or a look and a plain rename.
    for (const auto* fs : {&kTmpfs, &kExt4, &kNfs, &kExfat})
    {
        SCOPED_TRACE(fs->name);
        const FolderSetup setup = setupOf(*fs, {RunKind::Items});
        FolderFiles files(setup, nullptr);
        files.makeFolder(kFolder);
        const std::string name = std::string(kFolder) + "/item_1.vkt";
        for (const bool taken : {false, true})
        {
            Ravelith::Filesystem::AtomicFile file{Ravelith::Filesystem::Path(taken ? name : name + ".free")};
            if (taken)
                files.put(name, "another writer's", 1);
            ASSERT_TRUE(file.write(Ravelith::ByteBufferView("mine", 4)));
            EXPECT_EQ(file.commit(Ravelith::Filesystem::CommitMode::NoReplace), !taken) << file.error();
            if (taken)
            {
                EXPECT_EQ(files.fileAt(name)->content, "another writer's");
            }
        }
        // Nothing hidden is left.
        EXPECT_EQ(files.namesInFolder().size(), 2u);
    }
}
