#include "PairCommitModelRules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace PairCommitModel {

using namespace PairCommitTesting;
using namespace Ravelith;

char modelOwner(const ModelFiles& files, const std::string& name)
{
    const ModelFiles::File* f = files.fileAt(name);
    if (!f)
        return 0;
    if (f->kind == ModelFiles::Kind::Folder)
        return '/';
    return f->content.empty() ? '?' : f->content[0];
}

bool failureExplained(const ModelSetup& setup, const ModelFiles& files, size_t w, const std::string& error)
{
    const auto endsWith = [&](const std::string& tail) {
        return error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (setup.failAt >= 0 && endsWith(std::strerror(setup.failError)))
        return true;
    if (const std::vector<std::string> refusals = files.lockRefusalsWarranted(int(w));
        std::find(refusals.begin(), refusals.end(), error) != refusals.end())
        return true;
    if (setup.writers[w].lockFileRefused &&
        std::any_of(files.lockPaths().begin(), files.lockPaths().end(), [&](const std::string& lock) {
            return error == "the lock file '" + lock + "' cannot be locked: " + std::strerror(ENOLCK);
        }))
        return true;
    // Where the file at a lock's name changes after every lock that the writer takes, it gives up.
    if (setup.changed != ChangedAfterEveryLock::Nothing &&
        std::any_of(files.lockPaths().begin(), files.lockPaths().end(), [&](const std::string& lock) {
            return error == "the lock file '" + lock + "' keeps changing: " + std::strerror(EAGAIN);
        }))
        return true;
    if (setup.locksRefusedToSome() && error.rfind("another writer ", 0) == 0)
        return true;
    const std::set<int>& refusals = files.refusals(int(w));
    return std::any_of(refusals.begin(), refusals.end(), [&](int e) { return error == std::strerror(e); });
}

std::string brokenRules(const ModelSetup& setup, const ModelFiles& files, const ModelOutcome& outcome, long foreign,
                        long intruders)
{
    // Each rule says where it fires: the mend or the change of the writers' code under which it finds orders that
    // break it (each checked).
    std::ostringstream broken;
    broken << files.brokenOnTheWay();
    const std::vector<char>& wrote = outcome.wrote;
    const bool all = !setup.locksRefusedToSome();
    for (const std::string& name : files.names())
    {
        const auto& folders = files.folders();
        if (std::find(folders.begin(), folders.end(), name) != folders.end() || files.isTarget(name.c_str()) ||
            name == kModelPrivate || name == folderOfName(name) + "/moved away")
            continue;
        const ModelFiles::File* f = files.fileAt(name);
        if (files.isLockPath(name))
        {
            // What lay there, and a second name that the intruder gave a writer's file there (which no writer may
            // take for a lock file that it may remove: it is no file of one name, or the writer's own lock file that
            // it holds under another name), stay.
            const auto linked = files.linkedByTheIntruder().find(name);
            if (files.idAt(name) == foreign || files.idAt(name) == intruders ||
                files.renamedOverALockByTheIntruder(files.idAt(name)) ||
                (linked != files.linkedByTheIntruder().end() && linked->second == files.idAt(name)))
                continue;
            if ((setup.folderMode & S_ISVTX) && f->lastLocker >= 0 && uid_t(f->lastLocker) != f->owner &&
                f->lockHolder < 0)
                continue;
            // One that no writer opened after its maker, whose lock was refused to it or who was killed outright,
            // is left for the next writer; one whose maker was killed before it took off the name that it made it
            // under keeps that name, and is no lock file that a writer takes over.
            if (f->maker >= 0 && (setup.writers[size_t(f->maker)].lockFileRefused || files.killed(f->maker)) &&
                (!f->openedByOthers || (files.killed(f->maker) && f->names > 1)))
                continue;
            // On NFS, one that the writer that held it last found with its maker's hidden second name, and left to its
            // maker, which was then killed, or whose handler could not take its lock (that writer held it).
            if (f->leftByItsMaker && f->maker >= 0 && files.ended(f->maker))
                continue;
        }
        else if (const int owner = files.nameOwner(name); owner >= 0 && files.killed(owner))
            continue;
        // Fires where a writer does not remove its lock file as it gives it up, or keeps the hidden name that it made
        // it under.
        broken << "a file is left under " << (files.isLockPath(name) ? "the lock's name" : "a hidden name") << " ("
               << name.substr(name.rfind('/') + 1) << "); ";
    }
    // What the writers take over at the lock's name as a lock file that a writer left (a regular file, empty, of one
    // name) may lose that name: nothing else that no writer made. A file that lay there, or any other name of a file
    // that no writer made but the pair's (which the writers replace) and the intruder's (which moves its own), keeps
    // its file. Fires where the writer, as it gives up the lock, removes what it holds at the lock's name without
    // judging it (a file with content, or a second name of another file, there loses that name), or the handler of a
    // signal removes it so (a file with content, a named pipe), or where either judges it without its number of names
    // (a second name of an empty file).
    const auto takenOver = [](const ModelFiles::File& f) {
        return f.kind == ModelFiles::Kind::Regular && f.content.empty() && f.names == 1;
    };
    for (const auto& [name, id] : files.namesAtTheStart())
    {
        if (files.isTarget(name.c_str()) || id == intruders ||
            (files.isLockPath(name) && takenOver(files.filesAtTheStart().at(id))))
            continue;
        if (files.idAt(name) != id)
            broken << "a file that no writer made (" << (id == foreign ? "what lay at the lock's name" : "another")
                   << ") lost its name " << name.substr(name.rfind('/') + 1) << "; ";
    }
    // Fires where the handler of a signal removes what its writer opened there without judging it (a named pipe), or
    // a writer removes the name of what it gives up unheld.
    if (foreign >= 0 && files.file(foreign).kind != ModelFiles::Kind::Regular &&
        files.idAt(ModelFiles::lockPath()) != foreign)
        broken << "what lay at the lock's name is gone; ";
    for (const std::string& lock : files.lockPaths())
    {
        // And what a writer took over there, whenever it came to the name, is gone once every writer has ended: but
        // where the writer that held it last could not remove it from a sticky folder (another user's), or the writer
        // that met it last there was killed outright, or the handler of its signal could not take its lock (on NFS,
        // through a descriptor open for reading), and no other writer had it open then. Fires where a writer removes
        // only a lock file that it made, or none.
        if (const ModelFiles::File* f = files.fileAt(lock);
            f && f->maker < 0 && takenOver(*f) && f->takenOverWhenMet && !f->leftToTheNext)
        {
            const bool keptBySticky = (setup.folderMode & S_ISVTX) && f->lastLocker > 0 &&
                                      uid_t(f->lastLocker) != f->owner;
            if (!keptBySticky)
                broken << "what " << (files.idAt(lock) == foreign ? "lay at" : "came to")
                       << " the lock's name and a writer took over is left there; ";
        }
    }
    // Nothing that no writer made changes: but a file at the lock's name that the writers take over may be given every
    // user's mode by a writer of its owner. Fires for what lay at the lock's name where a writer gives a lock file
    // every user's mode without its owner's check (another user's, by a writer that may change any file's mode) or
    // without its number of names (a second name of an empty file); for another file where a writer writes a target
    // that is a file in place (the old pair's content).
    for (const auto& [id, before] : files.filesAtTheStart())
    {
        const ModelFiles::File& now = files.file(id);
        bool ownersMode = false;
        for (size_t w = 0; w < setup.writers.size(); ++w)
            ownersMode = ownersMode || files.uidOf(int(w)) == before.owner;
        const bool lockFile = id == foreign && takenOver(before) && ownersMode && now.mode == 0666;
        if (now.owner == before.owner && now.group == before.group && now.content == before.content &&
            (now.mode == before.mode || lockFile))
            continue;
        char modes[32];
        std::snprintf(modes, sizeof(modes), "%04o to %04o", unsigned(before.mode), unsigned(now.mode));
        broken << "a file that no writer made (" << (id == foreign ? "what lay at the lock's name" : "another")
               << ") changed: mode " << modes << ", owner " << before.owner << " to " << now.owner << ", content '"
               << before.content << "' to '" << now.content << "'; ";
    }
    // Fires where a writer does not close the lock file that it gives up.
    if (files.openDescriptors() != 0)
        broken << files.openDescriptors() << " descriptors are left open; ";
    // The first fires where a writer reports success although its look found another writer's file; the second
    // where a writer that may not lock a lock file it could read refuses it with the bare error of its write-open,
    // which the open that it recovered with no longer explains, or where a writer renames without the lock.
    for (size_t w = 0; w < wrote.size(); ++w)
    {
        if (outcome.reported[w] && !setup.single && !files.sawOwnPair(int(w)))
            broken << writerName(w) << " reports success without its whole pair on the names when it looked; ";
        if (!outcome.reported[w] && !outcome.ended[w] && !failureExplained(setup, files, w, outcome.errors[w]))
            broken << writerName(w) << " fails: \"" << outcome.errors[w] << "\"; ";
    }
    // The run that removes unfinished files removes every hidden file whose lock it took once its writer had been
    // killed, where the file system takes locks, and tells whether a writer holds each that it looks at. Fires where
    // it takes a killed writer's file for one a writer holds, or judges it by anything but the lock; a file that a
    // live writer holds and loses to it makes that writer fail (above).
    for (const auto& [file, makerKilled] : files.lockedByTheRemover())
    {
        const std::vector<std::string> names = files.names();
        if (makerKilled && setup.fs.locks != LockKind::None &&
            std::any_of(names.begin(), names.end(),
                        [&](const std::string& name) { return files.isHiddenName(name) && files.idAt(name) == file; }))
            broken << "the run that removes unfinished files left what the killed "
                   << writerName(size_t(files.file(file).maker)) << " left; ";
    }
    for (const auto& [name, found] : outcome.removerFound)
        if ((found == Filesystem::AtomicFile::Unfinished::Unknown && setup.fs.locks != LockKind::None) ||
            found == Filesystem::AtomicFile::Unfinished::NotAFile)
            broken << "the run that removes unfinished files could not judge " << name.substr(name.rfind('/') + 1)
                   << "; ";
    // A file written alone: the name holds the file of a writer that reported success (or of one that was ended
    // once it was renamed), or of none where none did.
    if (setup.single)
    {
        const char owner = modelOwner(files, pairOf(setup, 0).header);
        const bool anyReported = std::any_of(outcome.reported.begin(), outcome.reported.end(),
                                             [](char r) { return r; });
        const bool ownerWrote = owner >= 'A' && size_t(owner - 'A') < wrote.size() &&
                                (outcome.reported[size_t(owner - 'A')] || outcome.ended[size_t(owner - 'A')]);
        if ((anyReported || owner != (setup.oldPair ? 'O' : 0)) && !ownerWrote)
            broken << "the name holds " << (owner ? std::string(1, owner) : std::string("nothing"))
                   << ", which no writer that reported success wrote; ";
        return broken.str();
    }
    // A writer killed outright between the renames of its pair cannot give the names back: where writers ran beside
    // it, the names may hold its data beside another's header, or undo another's success.
    const bool cutMidway =
        std::any_of(files.removals().begin(), files.removals().end(), [&](const ModelFiles::Removal& r) {
            return size_t(r.writer) < wrote.size() && files.killed(r.writer) && files.isTarget(r.name.c_str());
        });
    if (!all || cutMidway)
        return broken.str();
    const auto succeeded = [&](char writer) {
        return writer >= 'A' && size_t(writer - 'A') < wrote.size() && wrote[size_t(writer - 'A')];
    };
    // Each pair with its writers.
    for (size_t first = 0; first < wrote.size(); ++first)
    {
        const ModelPair pair = pairOf(setup, first);
        const auto ofThePair = [&](size_t w) { return pairOf(setup, w).data == pair.data; };
        bool before = false;
        for (size_t w = 0; w < first; ++w)
            before = before || ofThePair(w);
        if (before)
            continue;
        const char data = modelOwner(files, pair.data);
        const char header = modelOwner(files, pair.header);
        // Whether writer's files took both names after the step.
        const auto placedAfter = [&](char writer, size_t step) {
            bool onData = false, onHeader = false;
            for (const ModelFiles::Placement& p : files.placements())
                if (p.step > step && (p.name == pair.data || p.name == pair.header) &&
                    modelOwner(files, p.name) == writer &&
                    files.file(p.file).content == std::string(1, writer) + (p.name == pair.data ? " data" : " header"))
                    (p.name == pair.data ? onData : onHeader) = true;
            return onData && onHeader;
        };
        // Fires where a writer writes a target that is a file in place, or does not take its files back after a
        // failed rename; the next where a writer renames without the lock, or writes a target in place.
        if (data && header && data != header && data != '/' && header != '/')
            broken << "the header of " << header << " beside the data of " << data << "; ";
        for (size_t w = first; w < wrote.size(); ++w)
        {
            const char name = writerName(w);
            if (!ofThePair(w) || !wrote[w] || (data == name && header == name))
                continue;
            const auto look = files.looks().find(int(w));
            if (!(data == header && succeeded(data) && look != files.looks().end() && placedAfter(data, look->second)))
                broken << name << "'s reported success is undone; ";
        }
    }
    // Fires where a writer does not take its files back, or renames without the lock.
    for (const ModelFiles::Removal& r : files.removals())
    {
        if (size_t(r.writer) >= wrote.size())
            continue; // not a writer's
        const ModelFiles::File& f = files.file(r.file);
        const char owner = f.kind == ModelFiles::Kind::Folder || f.content.empty() ? 0 : f.content[0];
        if (wrote[size_t(r.writer)] || owner == 0 || owner == writerName(size_t(r.writer)) ||
            (owner != 'O' && !succeeded(owner)) || files.idAt(r.name) == r.file)
            continue;
        const bool replaced =
            std::any_of(files.placements().begin(), files.placements().end(), [&](const ModelFiles::Placement& p) {
                const std::string& c = files.file(p.file).content;
                return p.name == r.name && p.step > r.step && !c.empty() && c[0] != owner && succeeded(c[0]);
            });
        if (!replaced)
        {
            broken << writerName(size_t(r.writer)) << "'s failed write took " << (owner == 'O' ? "the old" : "")
                   << (owner == 'O' ? std::string() : std::string(1, owner) + "'s") << " file off "
                   << r.name.substr(r.name.rfind('/') + 1) << "; ";
            break;
        }
    }
    return broken.str();
}

ModelOutcome runModel(const ModelSetup& setup, Baton& baton,
                      const std::function<int(const std::vector<size_t>&, const ModelFiles&)>& choose,
                      const std::function<void(const ModelFiles&)>& inspect,
                      const std::function<bool()>& eventHere)
{
    ModelFiles files(setup, &baton);
    files.eventHere = eventHere;
    if (setup.oldPair)
        for (size_t w = 0; w < setup.writers.size(); ++w)
            if (const ModelPair pair = pairOf(setup, w); !files.fileAt(pair.data))
            {
                files.put(pair.data, "O data");
                files.put(pair.header, "O header");
            }
    long foreign = -1;
    const std::string lock = ModelFiles::lockPath();
    // The first writer's user as the file system sees it.
    const uid_t first = setup.writers[0].uid == 0 && setup.fs.rootSquash ? kNobody : setup.writers[0].uid;
    using Kind = ModelFiles::Kind;
    switch (setup.atLock)
    {
        case AtLock::Nothing: break;
        case AtLock::StaleLockFile: foreign = files.put(lock, "", Kind::Regular, first, 0666); break;
        case AtLock::OwnReadOnlyFile: foreign = files.put(lock, "", Kind::Regular, first, 0444); break;
        case AtLock::OtherUsersFile:
        case AtLock::HeldByAnother: foreign = files.put(lock, "", Kind::Regular, kOtherUser, 0644, kOtherGroup); break;
        case AtLock::OtherUsersPrivateFile:
            foreign = files.put(lock, "", Kind::Regular, kOtherUser, 0600, kOtherGroup);
            break;
        case AtLock::Fifo: foreign = files.put(lock, "", Kind::Fifo, kOtherUser, 0666); break;
        case AtLock::ReadOnlyFifo: foreign = files.put(lock, "", Kind::Fifo, kOtherUser, 0444); break;
        case AtLock::FifoWithAReader:
            foreign = files.put(lock, "", Kind::Fifo, kOtherUser, 0666);
            files.openReadingEnd(lock);
            break;
        case AtLock::OwnFileWithContent:
            foreign = files.put(lock, "notes", Kind::Regular, first, 0644, setup.writers[0].gid);
            break;
        case AtLock::OwnReadOnlyFileWithContent:
            foreign = files.put(lock, "key", Kind::Regular, first, 0400, setup.writers[0].gid);
            break;
        case AtLock::OtherUsersFileWithContent:
            foreign = files.put(lock, "notes", Kind::Regular, kOtherUser, 0664, kWritersGroup);
            break;
        case AtLock::Socket: foreign = files.put(lock, "", Kind::Socket, kOtherUser, 0777); break;
        case AtLock::Link: foreign = files.put(lock, kModelElsewhere, Kind::Link, kOtherUser, 0777); break;
        case AtLock::Folder: foreign = files.put(lock, "", Kind::Folder, kOtherUser, 0777); break;
        case AtLock::LinkToOldData:
            files.putLink(lock, kModelData);
            foreign = files.idAt(lock);
            break;
        case AtLock::LinkedGroupFile:
        case AtLock::LinkedPrivateKey:
        {
            const bool group = setup.atLock == AtLock::LinkedGroupFile;
            files.put(kModelPrivate, "secret", Kind::Regular, first, group ? 0460 : 0400,
                      group ? kOtherGroup : setup.writers[0].gid);
            files.putLink(lock, kModelPrivate);
            foreign = files.idAt(lock);
            break;
        }
        case AtLock::LinkedEmptyFile:
            files.put(kModelPrivate, "", Kind::Regular, first, 0444, setup.writers[0].gid);
            files.putLink(lock, kModelPrivate);
            foreign = files.idAt(lock);
            break;
        case AtLock::OneFileAtTwoLockNames:
        case AtLock::OneEmptyFileAtTwoLockNames:
        {
            const bool notes = setup.atLock == AtLock::OneFileAtTwoLockNames;
            foreign = files.put(lock, notes ? "notes" : "", Kind::Regular, kOtherUser, notes ? 0644 : 0666,
                                kOtherGroup);
            files.putLink(files.lockPaths().back(), lock);
            break;
        }
    }
    long intruders = -1;
    if (setup.intruder)
        intruders = files.put(kModelIntruders, "", Kind::Regular, kOtherUser, 0644, kOtherGroup);
    files.noteTheStart();
    if (setup.failAt >= 0)
        files.failCall(setup.failAt, setup.failError);
    if (setup.atLock == AtLock::HeldByAnother)
        files.holdTheLock();
    Filesystem::FileCalls* const before = Filesystem::installFileCalls(&files);
    ModelOutcome outcome;
    const size_t writers = setup.writers.size();
    outcome.reported.assign(writers, false);
    outcome.errors.assign(writers, "");
    const bool intruder = setup.intruder || setup.linked != LinkedByTheIntruder::Nothing;
    const bool changing = setup.changed != ChangedAfterEveryLock::Nothing;
    baton.run(
        writers + (setup.atLock == AtLock::HeldByAnother || intruder || changing || setup.remover ? 1 : 0),
        [&](size_t w) {
            // The run that removes what killed writers left unfinished: it looks at the folder and judges each hidden
            // file there by its writer's lock.
            if (w == writers && setup.remover)
            {
                for (const std::string& name : files.listHiddenFiles())
                    outcome.removerFound.emplace_back(
                        name, Filesystem::AtomicFile::removeIfUnfinished(Filesystem::Path(name)));
                return;
            }
            // The process after the writers holds the lock until its turn comes to give it up, or renames its file
            // over the lock's name, or links a writer's file at a lock's name; or it changes the files at the lock's
            // names within the writers' locks, in turns of theirs.
            if (w == writers && changing)
                return;
            if (w == writers)
                return setup.intruder ? files.intrude() : intruder ? files.linkAtALock() : files.giveUpTheLock();
            if (setup.writers[w].startsAfter >= 0)
                files.awaitTheStart();
            const std::string name(1, writerName(w));
            const std::string dataText = name + " data", headerText = name + " header";
            if (setup.single)
            {
                // Its one file, as a pipeline writes an item; a run that removes hidden files takes the making of
                // the hidden file and the writer's look at it, which the order of their calls may steer.
                modelConstructingWriters[w] = !setup.remover;
                Filesystem::AtomicFile file{Filesystem::Path(pairOf(setup, w).header)};
                modelConstructingWriters[w] = false;
                file.write(std::string_view(headerText));
                const bool wrote = file.commit();
                outcome.reported[w] = wrote && files.alive(int(w));
                outcome.errors[w] = wrote ? std::string() : file.error();
                files.exitProcess(w);
                return;
            }
            modelConstructingWriters[w] = true;
            const ModelPair pair = pairOf(setup, w);
            Filesystem::AtomicFile data{Filesystem::Path(pair.data)};
            Filesystem::AtomicFile header{Filesystem::Path(pair.header)};
            modelConstructingWriters[w] = false;
            data.write(std::string_view(dataText));
            header.write(std::string_view(headerText));
            const bool wrote = Filesystem::AtomicFile::commitTogether({&data, &header});
            outcome.reported[w] = wrote && files.alive(int(w));
            outcome.errors[w] = wrote ? std::string() : data.error();
            files.exitProcess(w);
        },
        [&](const Step& step) { return files.runnable(step); },
        [&](const std::vector<size_t>& ready) { return choose(ready, files); }, [&] { files.deadlock(); });
    Filesystem::installFileCalls(before);
    files.endTheIntruder();
    outcome.ended.assign(writers, false);
    outcome.wrote = outcome.reported;
    for (size_t w = 0; w < writers; ++w)
        if (files.ended(int(w)))
        {
            outcome.ended[w] = true;
            outcome.wrote[w] = files.sawOwnPair(int(w));
        }
    outcome.signalled = files.signalled();
    outcome.signalDeferred = files.signalDeferred();
    outcome.broken = brokenRules(setup, files, outcome, foreign, intruders);
    if (!outcome.broken.empty() && files.eventAtCall() >= 0 && (setup.killAt < 0 && setup.interruptAt < 0))
        outcome.broken = std::string(1, writerName(size_t(setup.killed >= 0 ? setup.killed : setup.interrupted))) +
                         (setup.killed >= 0 ? " was killed" : " was signalled") + " at its call " +
                         std::to_string(files.eventAtCall()) + ": " + outcome.broken;
    if (inspect)
        inspect(files);
    // A long order shows its beginning and its end.
    const std::vector<ModelFiles::Call>& order = files.order();
    constexpr size_t shownAtEachEnd = 100;
    for (size_t c = 0; c < order.size(); ++c)
    {
        if (order.size() > 2 * shownAtEachEnd && c == shownAtEachEnd)
        {
            outcome.order += ", ... " + std::to_string(order.size() - 2 * shownAtEachEnd) + " calls ...";
            c = order.size() - shownAtEachEnd;
        }
        outcome.order += (outcome.order.empty() ? "" : ", ") + order[c].text();
    }
    return outcome;
}

} // namespace PairCommitModel
