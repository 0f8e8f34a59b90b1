// The commit of files that take their names together (AtomicFile::commitTogether), run by writers of one pair
// against file systems held in memory, one call at a time: every order of the calls of two writers and of three,
// and seeded schedules of more, after which the names must hold what the rules of such writes say. The world of the
// writers holds what they meet on real machines: each file system's rules for names, locks and numbers (ext4, tmpfs,
// NFS, exFAT), writers of other users with their umasks in folders of other modes, what may lie at the lock file's
// name (a named pipe, a socket, a link, a folder, another user's file, a file with content, a second name of another
// file, one file at the lock's names of two folders), a pair whose files lie in two folders and pairs that share a
// folder, another user who links a writer's own file at a lock's name at any of its calls, another who changes the
// files at the lock's names after every lock that a writer takes, a writer whose locks are refused beside writers that
// lock, a writer killed outright, and a signal at any call of a writer, which its handler answers before the process
// ends (or the process exits first, as its writer returns); and writers of one file each beside a run that removes
// what killed writers left unfinished.
// A failing order prints as the calls in that order.
#include "PairCommitModelExplorers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace PairCommitModel;
using PairCommitTesting::Baton;

TEST(PairCommitModel, WritersThatLockKeepTheRulesInEveryOrderOfTheirCalls)
{
    // Every order of two writers' calls on each kind of file system, and of three on tmpfs; seeded schedules of three
    // and four writers where numbers of removed files are given to new ones.
    const FileSystemKind nfs = numbersNotReused(kNfs), exfat = numbersNotReused(kExfat);
    for (const bool oldPair : {false, true})
    {
        for (const FileSystemKind* fs : {&kTmpfs, &kExt4, &nfs, &exfat})
            expectEveryOrderKeepsTheRules(writersOn(*fs, oldPair));
        expectEveryOrderKeepsTheRules(writersOn(kTmpfs, oldPair, 3));
        for (const FileSystemKind* fs : {&kExt4, &kNfs, &kExfat})
            expectRandomOrdersKeepTheRules(writersOn(*fs, oldPair, 4), 30, 77);
        expectRandomOrdersKeepTheRules(writersOn(kExt4, oldPair, 3), 100, 31);
    }
}

TEST(PairCommitModel, WritersOfOtherUsersKeepTheRulesInFoldersOfEveryMode)
{
    // Writers of two users that may replace each other's files (umask 0), the superuser beside an ordinary user of
    // umask 022 (on NFS the server takes the superuser for nobody), two users of umask 022 who may not replace each
    // other's files, and two users of one group with umask 002, who may; in a folder that all may write into, one
    // that they may not read (a drop box), and a sticky one (/tmp), where each may remove only their own files. A
    // maker may be held for any time between any two of its calls: no writer finds a lock file of another mode than
    // every user's at the lock's name.
    struct Users
    {
        const char* what;
        std::vector<ModelWriter> writers;
    };
    const Users users[] = {
        {"two users", {{1000, 0}, {1001, 0}}},
        {"root and a user", {{0, 022}, {1000, 022}}},
        {"two users of umask 022", {{1000, 022}, {1001, 022}}},
        {"two users of one group, umask 002", {{1000, 002, false, 100}, {1001, 002, false, 100}}},
    };
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
        for (const Users& u : users)
            for (const mode_t folder : {mode_t(0777), mode_t(0333), mode_t(01777)})
                for (const bool oldPair : {false, true})
                {
                    // Nothing reads a drop box: one file system shows it.
                    if (folder == 0333 && fs.names != NameKind::Swaps)
                        continue;
                    ModelSetup setup = writersOn(fs, oldPair);
                    setup.writers = u.writers;
                    setup.folderMode = folder;
                    expectEveryOrderKeepsTheRules(setup);
                }
}

TEST(PairCommitModel, WhatLiesAtTheLockFilesNameNeverBlocksAWriterNorIsTakenForALock)
{
    // What is no file is refused at once, naming the lock file, and stays; a lock file that a writer left there (empty,
    // of one name), of any mode and owner, that the writer can lock is taken over and removed (one left by a writer
    // killed outright, one of its own that no one may write, which it gives every user's mode, another user's that
    // it may read where locks are local); a second name of the old data file or of a file of A's user is locked and
    // left as it is; one that it cannot lock (another user's that it may not read, or may only read on NFS) is
    // refused, naming it; one whose lock another process holds is waited for.
    for (const AtLock at :
         {AtLock::StaleLockFile, AtLock::OwnReadOnlyFile, AtLock::OtherUsersFile, AtLock::OtherUsersPrivateFile,
          AtLock::HeldByAnother, AtLock::Fifo, AtLock::Socket, AtLock::Link, AtLock::Folder, AtLock::LinkToOldData,
          AtLock::LinkedGroupFile, AtLock::LinkedPrivateKey})
        for (const bool root : {false, true})
            for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
            {
                ModelSetup setup = writersOn(fs, true);
                setup.atLock = at;
                if (root)
                    setup.writers = {{0, 0}, {1000, 0}};
                expectEveryOrderKeepsTheRules(setup);
            }
}

TEST(PairCommitModel, ASecondNameOfAWritersFileAtTheLockFilesNameKeepsItsModeOwnerAndContent)
{
    // A second name of a file of A's user that A may only read, put at the lock's name of a shared folder by another
    // user: a file of mode 0460 whose group B is a member of (B may read and write it, so protected_hardlinks lets
    // B link it), and A's private key of mode 0400 (links not protected). It is no lock file that a writer left: A
    // does not give it every user's mode, but locks it through a descriptor open for reading where locks are local,
    // and is refused, naming it, on NFS; B locks it through a descriptor open for writing. Whatever the order, the
    // file keeps its names, mode, owner and content, in a folder that all may write into and in a sticky one.
    for (const AtLock at : {AtLock::LinkedGroupFile, AtLock::LinkedPrivateKey})
        for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
            for (const mode_t folder : {mode_t(0777), mode_t(01777)})
                for (const bool oldPair : {false, true})
                {
                    ModelSetup setup = writersOn(fs, oldPair);
                    setup.atLock = at;
                    setup.folderMode = folder;
                    setup.writers = {{1000, 022},
                                     {1001, 022, false, at == AtLock::LinkedGroupFile ? kOtherGroup : 100}};
                    expectEveryOrderKeepsTheRules(setup);
                }
    // A second name of an empty file of A's user that no one may write is no lock file either, empty as it is: A
    // neither gives it every user's mode nor removes its name.
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
    {
        ModelSetup setup = writersOn(fs, false);
        setup.atLock = AtLock::LinkedEmptyFile;
        setup.writers = {{1000, 022}, {1001, 022}};
        expectEveryOrderKeepsTheRules(setup);
    }
}

TEST(PairCommitModel, AFileWithContentAtTheLockFilesNameKeepsItsNameModeOwnerAndContent)
{
    // A file of one name with content at the lock's name: A's own that A may write (0644), A's own key that no one
    // may write (0400), and another user's that the writers' group may write (0664). It is no lock file that a writer
    // left: each writer locks it through a descriptor of its own (for reading where it may not write it; on NFS,
    // where that takes no lock, A's key is refused, naming it) and leaves it as it is, in a folder that every user
    // may write into, in a sticky one, where the superuser (B) could remove any file, and in a folder of the superuser
    // and the writers' group that gives new files its group (02775).
    struct Folder
    {
        mode_t mode;
        std::vector<ModelWriter> writers;
    };
    const Folder folders[] = {
        {0777, {{1000, 022}, {1001, 022}}},
        {01777, {{1000, 022}, {0, 022}}},
        {02775, {{1000, 002}, {1001, 002}}},
    };
    for (const Folder& folder : folders)
        for (const AtLock at :
             {AtLock::OwnFileWithContent, AtLock::OwnReadOnlyFileWithContent, AtLock::OtherUsersFileWithContent})
            for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
            {
                ModelSetup setup = writersOn(fs, false);
                setup.atLock = at;
                setup.folderMode = folder.mode;
                setup.writers = folder.writers;
                expectEveryOrderKeepsTheRules(setup);
            }
}

TEST(PairCommitModel, AWriterThatMayChangeEveryFilesModeGivesOnlyALockFileOfItsOwnUserEveryUsersMode)
{
    // A writer whose process may change the mode of any file (CAP_FOWNER), but may not write another user's file
    // that is not every user's: another user's lock file (0644, empty, of one name) is locked through a descriptor
    // open for reading and removed, and never given every user's mode; its own (0444) is.
    for (const AtLock at : {AtLock::OtherUsersFile, AtLock::OwnReadOnlyFile})
    {
        ModelSetup setup = writersOn(kTmpfs, false, 1);
        setup.atLock = at;
        setup.writers[0].changesAnyMode = true;
        expectEveryOrderKeepsTheRules(setup);
    }
}

TEST(PairCommitModel, WhatAnotherProcessPutsAtTheLockFilesNameMeanwhileIsNotRemovedByAWriterThatDoesNotHoldIt)
{
    // Another user renames a file of its own over the lock's name once, at any point of the writers' calls: while a
    // writer holds the lock file, that writer removes nothing when it is done (the name no longer holds its file),
    // but for what the other user puts there just after the writer's look at it; a writer after it takes the new
    // file over, and the file keeps its mode, owner and content. The lock that the first writer holds is no longer
    // the lock of the file at the name then: the writers rename as writers of which one takes no locks do.
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
        for (const bool oldPair : {false, true})
        {
            ModelSetup setup = writersOn(fs, oldPair);
            setup.intruder = true;
            expectEveryOrderKeepsTheRules(setup);
        }
}

TEST(PairCommitModel, NoWriterWaitsForALockThatItHoldsNorDoTwoWritersWaitForEachOtherWhateverTheLocksNamesHold)
{
    // Writers of a pair whose data file lies in another folder than its header (written through a link there) lock
    // both folders, and writers of two pairs over three folders (d and e, e and f) share one. The lock's names hold
    // what writers make there, or one file at the names of the first and the last folder (another user's notes, which
    // the writers may only read, or an empty file that they may write: of two names, neither is a lock file that a
    // writer takes over): in every order of their calls, no writer waits for a lock that it holds itself, nor do two
    // writers wait for each other, each ends with its pair or a refusal naming the lock file, and the file at two
    // names keeps them, and its mode, owner and content.
    for (const Layout layout : {Layout::PairAcrossTwoFolders, Layout::TwoPairsOverThreeFolders})
        for (const AtLock at : {AtLock::Nothing, AtLock::OneFileAtTwoLockNames, AtLock::OneEmptyFileAtTwoLockNames})
            for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
                for (const bool oldPair : {false, true})
                {
                    ModelSetup setup = writersOn(fs, oldPair);
                    setup.layout = layout;
                    setup.atLock = at;
                    setup.writers = {{1000, 022}, {1001, 022}};
                    setup.folderMode = 01777;
                    expectEveryOrderKeepsTheRules(setup);
                }
}

TEST(PairCommitModel, ASecondNameOfAWritersOwnFileLinkedAtALocksNameAtAnyCallIsLockedAsAnyOtherFileThere)
{
    // Another user links a file of A's own at the lock's name of the last folder of A's pair, once, at any of A's
    // calls: its hidden data file or header (which A locked as it learned whether the file system locks), or its lock
    // file of the first folder (which A holds, or makes there). A takes the one that it holds as held, and locks the
    // others as any other file there: it never waits for a lock that it holds itself, writes its pair, and leaves the
    // second name, and the file its names, mode and content.
    for (const Layout layout : {Layout::OneFolder, Layout::PairAcrossTwoFolders})
        for (const LinkedByTheIntruder linked :
             {LinkedByTheIntruder::HiddenData, LinkedByTheIntruder::HiddenHeader, LinkedByTheIntruder::LockFile})
        {
            for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
            {
                ModelSetup setup = writersOn(fs, true, 1);
                setup.layout = layout;
                setup.linked = linked;
                expectEveryOrderKeepsTheRules(setup);
            }
            // Beside a writer B, which may meet the second name at the lock's name too: every order of the calls on
            // the lock.
            ModelSetup setup = writersOn(kTmpfs, true, 2);
            setup.layout = layout;
            setup.linked = linked;
            expectEveryOrderKeepsTheRules(setup, true);
        }
}

TEST(PairCommitModel, WritersOfTwoNfsClientsKeepTheRules)
{
    // Two writers on two NFS clients: a file that one client removes while the other has it open is gone from the
    // server, and the other's descriptions of it are stale ("Stale file handle"); one that a client removes while it
    // has it open itself keeps a hidden name until it closes it. Writers of one user, and of the superuser (taken for
    // nobody) beside a user of umask 022.
    for (const bool oldPair : {false, true})
        for (const std::vector<ModelWriter>& writers : {std::vector<ModelWriter>{{1000, 0}, {1000, 0, false, 100, 1}},
                                                        std::vector<ModelWriter>{{0, 022}, {1000, 022, false, 100, 1}}})
        {
            ModelSetup setup = writersOn(numbersNotReused(kNfs), oldPair);
            setup.writers = writers;
            expectEveryOrderKeepsTheRules(setup);
        }
    ModelSetup three = writersOn(kNfs, false, 3);
    three.writers[1].client = 1;
    expectRandomOrdersKeepTheRules(three, 100, 41);
}

TEST(PairCommitModel, AWriterWhoseLockFilesChangeAfterEveryLockItTakesGivesUpNamingOneRatherThanLockingForEver)
{
    // Another user renames a new file over the lock's name after every lock that A takes of the file there, so that A,
    // looking at the name after its lock, finds another file each time; or, for a pair across two folders, over the
    // other folder's lock's name, a file of a number below every other whose lock that user holds until A waits for
    // it, so that A gives back the lock that it holds before it waits, and finds the same again at the folder that it
    // gave back. A fails, naming a lock file that keeps changing, renames nothing and leaves nothing hidden; a writer
    // that takes locks for ever is named as one that never ends. One writer: its calls come in one order.
    for (const ChangedAfterEveryLock changed :
         {ChangedAfterEveryLock::TheLockedName, ChangedAfterEveryLock::TheOtherNames})
        for (const FileSystemKind& fs : {kTmpfs, kExt4, kNfs, kExfat})
            for (const bool oldPair : {false, true})
            {
                ModelSetup setup = writersOn(fs, oldPair, 1);
                setup.changed = changed;
                if (changed == ChangedAfterEveryLock::TheOtherNames)
                    setup.layout = Layout::PairAcrossTwoFolders;
                SCOPED_TRACE(setupText(setup));
                Baton baton;
                size_t choices = 0, branches = 0;
                std::string data, header;
                const ModelOutcome outcome = runModel(
                    setup, baton,
                    [&](const std::vector<size_t>& ready, const ModelFiles&) {
                        ++choices;
                        branches += ready.size() > 1 ? 1 : 0;
                        return int(ready.front());
                    },
                    [&](const ModelFiles& files) {
                        data = std::string(1, modelOwner(files, pairOf(setup, 0).data));
                        header = std::string(1, modelOwner(files, pairOf(setup, 0).header));
                    });
                EXPECT_EQ(branches, 0u) << "the calls came in more than one order";
                EXPECT_EQ(outcome.broken, "") << "in the order " << outcome.order;
                EXPECT_FALSE(outcome.reported[0]);
                const std::string changing = " keeps changing: " + std::string(std::strerror(EAGAIN));
                const std::string error = outcome.errors[0];
                EXPECT_TRUE(error.rfind("the lock file '", 0) == 0 && error.size() > changing.size() &&
                            error.compare(error.size() - changing.size(), changing.size(), changing) == 0)
                    << error;
                EXPECT_EQ(data + header, oldPair ? "OO" : std::string(2, '\0'));
                ModelFindings reach;
                reach.orders = 1;
                reach.states = choices;
                printReach(setupText(setup) + ", its one order", reach);
            }
}

namespace {

/// One run of the writers' calls in the given order (as an order prints them): each choice takes the writer of the
/// order's next call. What the names held at the end (a hidden name shown as ~, with its file's content) and what the
/// writes gave, and what each call of the order did (ModelFiles::granted), in the order's terms.
struct FollowedOrder
{
    ModelOutcome outcome;
    std::string state;
    std::vector<PairCommitTesting::Step> steps;
};

FollowedOrder followOrder(const ModelSetup& setup, const std::string& order)
{
    std::vector<size_t> writers;
    for (size_t at = 0; at < order.size(); at = std::min(order.find(", ", at), order.size()) + 2)
        writers.push_back(size_t(order[at] - 'A'));
    FollowedOrder followed;
    Baton baton;
    followed.outcome = runModel(
        setup, baton,
        [&](const std::vector<size_t>& ready, const ModelFiles& files) {
            // The call made last is done: what it did.
            if (files.order().size() > followed.steps.size())
                followed.steps.push_back(files.granted(size_t(files.order().back().writer)));
            const size_t next = files.order().size();
            if (next >= writers.size() || std::find(ready.begin(), ready.end(), writers[next]) == ready.end())
                return -1;
            return int(writers[next]);
        },
        [&](const ModelFiles& files) {
            std::vector<std::string> held;
            for (const std::string& name : files.names())
                held.push_back((name.find("/.") != std::string::npos ? std::string("~") : name) + "<" +
                               files.fileAt(name)->content + ">");
            std::sort(held.begin(), held.end());
            for (const std::string& h : held)
                followed.state += h + " ";
        });
    for (size_t w = 0; w < followed.outcome.wrote.size(); ++w)
        followed.state += std::string(1, writerName(w)) + (followed.outcome.wrote[w] ? " wrote" : " failed: ") +
                          followed.outcome.errors[w] + "; ";
    return followed;
}

} // namespace

TEST(PairCommitModel, AWriterKilledOutrightAtAnyCallLeavesNothingThatKeepsTheNextFromWriting)
{
    // Writer A (the superuser, umask 022) is killed outright (SIGKILL) at each of its calls in turn: no handler runs,
    // its descriptors close and every name it made stays. Writer B, another user, writes after it: it takes over
    // whatever lock file A left (of whatever mode A had given it by then), writes its pair and leaves no lock file,
    // unless A's files, which B may not replace, refuse it first. Or B writes beside A from the start: it waits for
    // the lock that A holds until A's death ends it, or holds it while A is killed making or waiting for its own.
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
        for (const bool oldPair : {false, true})
            for (const bool afterIt : {true, false})
            {
                ModelSetup setup = writersOn(fs, oldPair);
                setup.writers = {{0, 022}, {1000, 022}};
                setup.writers[1].startsAfter = afterIt ? 0 : -1;
                setup.killed = 0;
                expectEveryOrderAtEachCallKeepsTheRules(setup, setup.killAt, ", A killed at each of its calls");
            }
    // A's kill does not commute with B's open of the lock file, which A has open at the lock's name and at a hidden
    // one: where B opened it before the kill, B takes it for a second name of a file and leaves it; where B opens it
    // after, B removes it. So the kill's step touches the names of the files that it has open, or the search would
    // run one of the two orders only.
    ModelSetup setup = writersOn(numbersNotReused(kNfs), false);
    setup.writers = {{0, 022}, {1000, 022}};
    setup.killed = 0;
    setup.killAt = 46;
    const std::string before =
        "A stat data, A trylock , B stat data, A stat header, B trylock , A trylock , B stat header, A look data, A look "
        "header, B trylock , A unlock , B look data, A unlock , A trylock , B look header, A unlock , A open lock, B "
        "unlock , B unlock , A link ~→lock, B trylock , B unlock , A flock , A look lock, A exchange ~→data, A link "
        "data→~, A rename ~→data, ";
    const std::string written = "B flock lock, B look lock, B exchange ~→data, B link data→~, B rename ~→data, B "
                                "exchange ~→header, B link header→~, B rename ~→header, B look data, B look header, ";
    const std::string openFirst = before + "B open lock, A killed , " + written + "B close , A exchange ~→header";
    const std::string killFirst =
        before + "A killed , B open lock, " + written + "B look lock, B unlink lock, B close , A exchange ~→header";
    const FollowedOrder opened = followOrder(setup, openFirst), killed = followOrder(setup, killFirst);
    ASSERT_EQ(opened.outcome.order, openFirst);
    ASSERT_EQ(killed.outcome.order, killFirst);
    EXPECT_EQ(opened.outcome.broken + killed.outcome.broken, "");
    EXPECT_EQ(opened.state, "/model/d/out.mhd<B header> /model/d/out.raw<B data> /model/d<> ~<> ~<A header> A failed: "
                            "Input/output error; B wrote; ");
    EXPECT_EQ(killed.state, "/model/d/out.mhd<B header> /model/d/out.raw<B data> /model/d<> ~<A header> A failed: "
                            "Input/output error; B wrote; ");
    const size_t open = std::count(before.begin(), before.end(), ',');
    EXPECT_TRUE(PairCommitTesting::dependent(opened.steps.at(open), opened.steps.at(open + 1)))
        << opened.outcome.order;
    EXPECT_TRUE(PairCommitTesting::dependent(killed.steps.at(open), killed.steps.at(open + 1)))
        << killed.outcome.order;
}

TEST(PairCommitModel, ARunThatRemovesUnfinishedFilesRemovesOnlyWhatNoLiveWriterHolds)
{
    // Writers of one file each (as a pipeline writes its items), and a second run that removes the hidden files of the
    // folder that no live writer holds, at any point of their calls: every writer that lives writes its file, whatever
    // the run found; what a writer killed outright (at each of its calls in turn) or ended by a signal left is removed
    // where the run took its lock after the writer's end, and nothing else is removed. Where the file system takes no
    // locks, the run tells that it cannot judge, and removes nothing.
    for (const FileSystemKind& fs : {kTmpfs, kExt4, numbersNotReused(kNfs), numbersNotReused(kNfsWithoutLocks)})
    {
        ModelSetup setup = writersOn(fs, false, 1);
        setup.single = true;
        setup.remover = true;
        expectEveryOrderKeepsTheRules(setup);
        setup.killed = 0;
        expectEveryOrderAtEachCallKeepsTheRules(setup, setup.killAt, ", A killed at each of its calls");
        // Beside a second writer of the name, whose hidden file the run meets too (where numbers are not reused: a
        // new file commutes with every call that frees one).
        if (!fs.reusesNumbers)
        {
            setup = writersOn(fs, true, 2);
            setup.single = true;
            setup.remover = true;
            setup.killed = 0;
            expectEveryOrderAtEachCallKeepsTheRules(setup, setup.killAt, ", A killed at each of its calls");
        }
    }
    ModelSetup setup = writersOn(kTmpfs, false, 1);
    setup.single = true;
    setup.remover = true;
    setup.interrupted = 0;
    expectEveryOrderAtEachCallKeepsTheRules(setup, setup.interruptAt, ", a signal at each of A's calls");
    // The run judges the hidden files in the order in which they were made: where B made its file before A, it finds
    // B's gone first (B's rename took it) and then A's held; in the other order, A's held first. Two orders that differ
    // only in the order of the writers' first calls, so the makings' steps are dependent, or the search would run one
    // of them only.
    setup = writersOn(kTmpfs, true);
    setup.single = true;
    setup.remover = true;
    const std::string a = "A look header, A create ~, A trylock , ", b = "B look header, B create ~, B trylock , ";
    const std::string listed = "C list folder, B look ~, B look header, B rename ~→header, B close , C open ~, ";
    const std::string aFirst = a + b + listed + "C trylock ", bFirst = b + a + listed + "C open ~, C trylock ";
    using Unfinished = Filesystem::AtomicFile::Unfinished;
    std::vector<std::vector<Unfinished>> found;
    for (const std::string& order : {aFirst, bFirst})
    {
        const FollowedOrder followed = followOrder(setup, order);
        ASSERT_EQ(followed.outcome.order.substr(0, order.size()), order);
        EXPECT_EQ(followed.outcome.broken, "") << followed.outcome.order;
        found.emplace_back();
        for (const auto& [name, unfinished] : followed.outcome.removerFound)
            found.back().push_back(unfinished);
        const size_t ofA = std::count(order.begin(), order.begin() + long(order.find("A create")), ',');
        const size_t ofB = std::count(order.begin(), order.begin() + long(order.find("B create")), ',');
        EXPECT_TRUE(PairCommitTesting::dependent(followed.steps.at(ofA), followed.steps.at(ofB))) << order;
    }
    EXPECT_EQ(found[0], (std::vector<Unfinished>{Unfinished::BeingWritten, Unfinished::Gone}));
    EXPECT_EQ(found[1], (std::vector<Unfinished>{Unfinished::Gone, Unfinished::BeingWritten}));
}

TEST(PairCommitModel, AWriterWhoseLocksAreRefusedLeavesTheLockFileToThoseThatLock)
{
    // B's flock is refused (its NFS client runs no lock service) while A (and C) lock: B renames without the lock and
    // never makes, locks or removes the lock file, so A and C still rename one after the other. B's renames beside
    // theirs may undo a success or mix the pair; that is what a file system without locks gives.
    for (const bool oldPair : {false, true})
    {
        ModelSetup setup = writersOn(numbersNotReused(kNfs), oldPair);
        setup.writers[1].locksRefused = true;
        expectEveryOrderKeepsTheRules(setup);
        setup = writersOn(kNfs, oldPair, 3);
        setup.writers[1].locksRefused = true;
        expectRandomOrdersKeepTheRules(setup, 300, 53);
        setup.fs = numbersNotReused(kNfs);
        expectEveryOrderKeepsTheRules(setup, true);
    }
    // The lock service fails between B's first lock (of its own file) and its lock of the lock file: B fails, naming
    // the lock file, and leaves it (it does not hold it); a writer after it takes it over.
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
        for (const bool oldPair : {false, true})
        {
            ModelSetup setup = writersOn(fs, oldPair);
            setup.writers[1].lockFileRefused = true;
            expectEveryOrderKeepsTheRules(setup);
        }
}

TEST(PairCommitModel, WritersOnAFileSystemWithoutLocksLeaveNothingHidden)
{
    // Where flock is refused, writers rename without the lock: what holds there is that nothing is left hidden (no
    // lock file is made) and no descriptor open, and that a writer reports success only once it found its whole pair
    // on the names (the other rules do not hold for every order of such writers' calls). Of three writers, the third
    // may make its new files after the first one's were removed from every name, and get their numbers.
    for (const bool oldPair : {false, true})
    {
        expectEveryOrderKeepsTheRules(writersOn(numbersNotReused(kNfsWithoutLocks), oldPair));
        expectRandomOrdersKeepTheRules(writersOn(kNfsWithoutLocks, oldPair, 3), 300, 91);
    }
}

TEST(PairCommitModel, AWriterNeverTakesAFileMadeWithTheNumbersOfOneOfItsOwnForItsOwn)
{
    // Three writers where numbers of removed files are given to new ones, with locks refused to B and C, or to all
    // three: B may replace both of A's files after A renamed them and remove them, and C's new files may then get
    // their numbers and take the targets before A looks. A holds its new files until it has looked, so that no file
    // gets their numbers meanwhile. Schedules enough that such an order comes in scores of them (in about one of a
    // hundred where A lets its files go before it looks).
    for (const bool oldPair : {false, true})
    {
        ModelSetup setup = writersOn(kExt4, oldPair, 3);
        setup.writers[1].locksRefused = setup.writers[2].locksRefused = true;
        setup.writers[0].locksRefused = oldPair;
        expectRandomOrdersKeepTheRules(setup, 3000, 11);
    }
}

namespace {

/// A signal reaches writer A at each of its calls in turn, in every order of the two writers' calls; its handler
/// (removeUnfinishedFiles) runs on A's thread once A takes signals again, or on another thread of A's process, beside
/// A, and the process ends once it returns. Whenever it comes, A leaves no lock file and no hidden file, B's write
/// succeeds and the names hold one writer's pair.
void expectASignalAtEachCallKeepsTheRules(const FileSystemKind& fs, bool oldPair, bool anotherThread)
{
    ModelSetup setup = writersOn(fs, oldPair);
    setup.interrupted = 0;
    setup.signalOnAnotherThread = anotherThread;
    expectEveryOrderAtEachCallKeepsTheRules(setup, setup.interruptAt,
                                            anotherThread ? ", a signal at each of A's calls taken by another thread"
                                                          : ", a signal at each of A's calls");
}

} // namespace

TEST(PairCommitModel, ASignalThatTheWritersThreadTakesAtAnyCallLeavesNoLockFileAndNothingHidden)
{
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
        for (const bool oldPair : {false, true})
            expectASignalAtEachCallKeepsTheRules(fs, oldPair, false);
}

// With the handler beside the writer, each world is a test of its own: they run beside each other.
TEST(PairCommitModel, ASignalThatAnotherThreadTakesAtAnyCallOfANewPairOnTmpfsLeavesNoLockFileAndNothingHidden)
{
    expectASignalAtEachCallKeepsTheRules(kTmpfs, false, true);
}

TEST(PairCommitModel, ASignalThatAnotherThreadTakesAtAnyCallOverAnOldPairOnTmpfsLeavesNoLockFileAndNothingHidden)
{
    expectASignalAtEachCallKeepsTheRules(kTmpfs, true, true);
}

TEST(PairCommitModel, ASignalThatAnotherThreadTakesAtAnyCallOfANewPairOnNfsLeavesNoLockFileAndNothingHidden)
{
    expectASignalAtEachCallKeepsTheRules(numbersNotReused(kNfs), false, true);
}

TEST(PairCommitModel, ASignalThatAnotherThreadTakesAtAnyCallOverAnOldPairOnNfsLeavesNoLockFileAndNothingHidden)
{
    expectASignalAtEachCallKeepsTheRules(numbersNotReused(kNfs), true, true);
}

TEST(PairCommitModel, ASignalAtAnyCallLeavesWhatLiesAtTheLockFilesNameThatNoWriterTakesOver)
{
    // A signal at each of A's calls, taken by A's thread or by another: another user's named pipe that A may only
    // read (0444), which A opens for reading, and a pipe with a reader, which A opens for writing, stay, as do a file
    // of A's own with content and a second name of an empty file of A's own; each is refused (the pipes) or locked and
    // left (the files), and the handler never removes it. A lock file that a writer left, which A takes over, is gone
    // whenever the signal comes.
    for (const AtLock at : {AtLock::ReadOnlyFifo, AtLock::FifoWithAReader, AtLock::OwnFileWithContent,
                            AtLock::LinkedEmptyFile, AtLock::StaleLockFile})
        for (const bool anotherThread : {false, true})
        {
            ModelSetup setup = writersOn(kTmpfs, false, 1);
            setup.atLock = at;
            setup.interrupted = 0;
            setup.signalOnAnotherThread = anotherThread;
            expectEveryOrderAtEachCallKeepsTheRules(setup, setup.interruptAt,
                                                    anotherThread
                                                        ? ", a signal at each of A's calls taken by another thread"
                                                        : ", a signal at each of A's calls");
        }
}

TEST(PairCommitModel, ALockFileThatAWriterKilledOutrightTookOverIsRemovedByTheNext)
{
    // A lock file that a writer left at the name: A, killed outright at each of its calls, may leave it (or its own),
    // and B, which starts after A's end, takes over whatever lies there and removes it.
    for (const FileSystemKind& fs : {kTmpfs, numbersNotReused(kNfs)})
    {
        ModelSetup setup = writersOn(fs, false);
        setup.atLock = AtLock::StaleLockFile;
        setup.writers[1].startsAfter = 0;
        setup.killed = 0;
        expectEveryOrderAtEachCallKeepsTheRules(setup, setup.killAt, ", A killed at each of its calls");
    }
}

TEST(PairCommitModel, ASignalAtOneCallOfAWriterComesInEveryOrderOfItsLooksAtTheTargets)
{
    // Whether A's header finds B's file at its name when it is made decides how many calls A makes before its lock:
    // the signal at A's call 34 comes, by the order, while it waits for the lock file's lock (which it then fails to
    // make or open), within the take of the lock (an interrupted call), or, where B's whole write comes before A makes
    // its header, where A looks at the lock file (a plain I/O error).
    ModelSetup setup = writersOn(kTmpfs, false);
    setup.interrupted = 0;
    setup.interruptAt = 34;
    std::vector<std::string> errors;
    Baton baton;
    const ModelFindings all = exploreEveryOrderAndEventOf(
        baton,
        [&](const ChooseCall& choose, const ChooseEvent& event) {
            const ModelOutcome outcome = runModel(
                setup, baton,
                [&](const std::vector<size_t>& ready, const ModelFiles& files) {
                    return choose(ready, [&](size_t fiber) -> const PairCommitTesting::Step& {
                        return files.granted(fiber);
                    });
                },
                {}, event);
            if (std::find(errors.begin(), errors.end(), outcome.errors[0]) == errors.end())
                errors.push_back(outcome.errors[0]);
            return outcome;
        },
        setupText(setup));
    EXPECT_EQ(all.failed, 0u) << modelFailures(all);
    EXPECT_NE(std::find(errors.begin(), errors.end(), std::string(std::strerror(EIO))), errors.end());
    EXPECT_EQ(errors.size(), 3u);
}

TEST(PairCommitModel, ASignalAtSomeCallsOfOneOfThreeWritersLeavesNoLockFileAndNothingHidden)
{
    // Three writers where numbers are given again, the signal at some calls of B.
    for (const bool oldPair : {false, true})
        for (int at = 0; at < 40; at += 3)
        {
            ModelSetup setup = writersOn(kExt4, oldPair, 3);
            setup.interrupted = 1;
            setup.interruptAt = at;
            expectRandomOrdersKeepTheRules(setup, 10, 17 + at);
        }
}

TEST(PairCommitModel, ARenameThatFailsPartWayLeavesTheOldPairOrTooFewToRead)
{
    // One writer; each of its calls on the targets and the lock file fails in turn (an I/O error, a full disk), or
    // a folder takes the header's name before it. The names keep the old pair (where names are swapped or linked),
    // or too few files to read, and never a file of the failed write.
    for (const FileSystemKind& fs : {kTmpfs, kNfs, kExfat})
        for (const bool oldPair : {false, true})
            for (const int error : {EIO, ENOSPC, EISDIR})
            {
                // The calls of a write that fails nowhere.
                int calls = 0;
                for (int at = -1; at < calls; ++at)
                {
                    ModelSetup setup = writersOn(fs, oldPair, 1);
                    setup.failAt = at;
                    setup.failError = error;
                    Baton baton;
                    std::string data, header;
                    const ModelOutcome outcome = runModel(
                        setup, baton,
                        [](const std::vector<size_t>& ready, const ModelFiles&) { return int(ready.front()); },
                        [&](const ModelFiles& files) {
                            calls = std::max(calls, files.callsOnTargets());
                            const char d = modelOwner(files, kModelData), h = modelOwner(files, kModelHeader);
                            data = std::string(1, d ? d : '-');
                            header = std::string(1, h ? h : '-');
                        });
                    SCOPED_TRACE(setupText(setup) + ", " + std::strerror(error) + " at call " + std::to_string(at) +
                                 " in " + outcome.order);
                    // Where names can neither be swapped nor linked, the data file's old version is lost.
                    std::string broken = outcome.broken;
                    constexpr std::string_view oldDataLost = "A's failed write took the old file off out.raw; ";
                    if (fs.names == NameKind::Neither)
                        if (const size_t lost = broken.find(oldDataLost); lost != std::string::npos)
                            broken.erase(lost, oldDataLost.size());
                    EXPECT_EQ(broken, "");
                    if (outcome.wrote[0])
                    {
                        EXPECT_EQ(data + header, "AA");
                        continue;
                    }
                    EXPECT_NE(data, "A");
                    EXPECT_NE(header, "A");
                    if (oldPair && fs.names != NameKind::Neither)
                    {
                        EXPECT_EQ(data + header, error == EISDIR ? "O/" : "OO");
                    }
                }
            }
}
