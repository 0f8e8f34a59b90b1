#pragma once

// Runs writers of files that take their names together one call at a time: each writer is a fiber (or a thread) that
// hands a baton back before each call that other writers' calls may not commute with (one on a name that they use too,
// a lock, a file made or freed), and the caller picks which writer's call comes next. The calls reach the writers
// through AtomicFile's set of calls (FileCalls), which a test installs.

#include <Core/FileCalls.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <ucontext.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PAIR_SCHEDULE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAIR_SCHEDULE_ASAN 1
#endif
#endif
#ifdef PAIR_SCHEDULE_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace PairCommitTesting {

/// A writer's call that waits for its turn, as it is printed in an order ("B exchange out.raw") and what it touches.
struct Step
{
    std::string label;
    /// The names of other writers that it reads or changes (the targets, the lock file), one bit each.
    unsigned names = 0;
    bool changesNames = false;
    /// It makes a file, which may get the numbers of a freed one.
    bool creates = false;
    /// It may free a file (its last name or descriptor goes), whose numbers a file made later may get.
    bool mayFree = false;
    /// The file whose lock it takes or gives up (by flock, or by closing the last descriptor); -1: none.
    long lockFile = -1;
    /// The files of the further locks that it gives up at once (the end of a process that holds several).
    std::vector<long> moreLockFiles;
    /// A flock(LOCK_EX) that waits while another open description of lockFile holds its lock, and its own.
    bool waitsForLock = false;
    long lockDescription = -1;
    /// The process whose call it is (-1: not said): calls of one process do not commute (they share its files in
    /// flight and its descriptors).
    int process = -1;
    /// The fiber whose call it is (-1: not said).
    int fiber = -1;
    /// It is a call on the lock: on the lock file's name, or the lock of a file opened by it.
    bool onLock = false;
    /// What else the call waits for, in the terms of the runner's `runnable` (0: nothing).
    int waitsFor = 0;
};

/// Whether the two calls of different writers may give other results, or leave other files, when made in the other
/// order.
inline bool dependent(const Step& a, const Step& b)
{
    if (a.process >= 0 && a.process == b.process)
        return true;
    if ((a.names & b.names) != 0 && (a.changesNames || b.changesNames))
        return true;
    if ((a.creates && (b.creates || b.mayFree)) || (b.creates && a.mayFree))
        return true;
    const auto locks = [](const Step& s, long file) {
        return file >= 0 && (s.lockFile == file ||
                             std::find(s.moreLockFiles.begin(), s.moreLockFiles.end(), file) != s.moreLockFiles.end());
    };
    if (locks(b, a.lockFile))
        return true;
    return std::any_of(a.moreLockFiles.begin(), a.moreLockFiles.end(), [&](long file) { return locks(b, file); });
}

/// The writer whose call is made, while a Baton runs; -1 elsewhere.
inline thread_local int batonWriter = -1;

/// Hands the baton among the writers: one of them runs at a time, until its next call that waits for its turn
/// (wait()), or its end. By default the writers are fibers of the calling thread, so that a hand-over is a switch of
/// stacks that no other process's load can slow down; writers that need threads of their own (each with its own
/// credentials or thread-local settings) run on threads that hand a semaphore over. Fibers may start further fibers
/// while they run (spawn()), and a fiber may be parked: it is offered no more turns, and runs on to its end once all
/// the others have ended.
class Baton
{
public:
    enum Writers
    {
        Fibers,
        Threads,
    };
    explicit Baton(Writers writers = Fibers) : m_threads(writers == Threads) {}
    Baton(const Baton&) = delete;
    Baton& operator=(const Baton&) = delete;

    /// The writers' bodies run each on a fiber or thread of its own; `runnable` says whether a waiting call can be
    /// made now (a lock that is free), `choose` picks the writer whose call comes next among those whose calls can
    /// (their steps in pending()), or returns -1 to end the run there: the writers then go on in the order of their
    /// names. `deadlock` is called once when no writer can go on: with fibers, it may park those that wait, which the
    /// run then ends as it ends parked fibers; any other writers are left as they are.
    void run(size_t writers, const std::function<void(size_t)>& body, const std::function<bool(const Step&)>& runnable,
             const std::function<int(const std::vector<size_t>&)>& choose, const std::function<void()>& deadlock)
    {
        m_pending.assign(writers, Step{});
        m_done.assign(writers, false);
        m_parked.assign(writers, false);
        m_started.assign(writers, false);
        m_body = &body;
        m_spawned.clear();
        std::vector<std::thread> threads;
        if (m_threads)
        {
            m_turns.clear();
            for (size_t w = 0; w < writers; ++w)
                m_turns.push_back(std::make_unique<std::binary_semaphore>(0));
        }
        for (size_t w = 0; w < writers; ++w)
        {
            if (m_threads)
                threads.emplace_back([&, w] {
                    batonWriter = int(w);
                    m_turns[w]->acquire();
                    body(w);
                    m_done[w] = true;
                    batonWriter = -1;
                    m_back.release();
                });
            // Each writer runs alone until its first call that waits.
            hand(w);
        }
        bool chosen = true;
        for (;;)
        {
            std::vector<size_t> ready;
            bool waiting = false;
            for (size_t w = 0; w < m_done.size(); ++w)
                if (!m_done[w] && !m_parked[w])
                {
                    waiting = true;
                    if (runnable(m_pending[w]))
                        ready.push_back(w);
                }
            if (!waiting)
            {
                if (ended)
                    ended();
                break;
            }
            if (ready.empty())
            {
                if (stuck)
                    stuck();
                deadlock();
                if (!m_threads && std::any_of(m_parked.begin(), m_parked.end(), [](char p) { return p; }))
                    continue;
                // The writers cannot end: threads are left to the process, fibers where they stopped.
                for (std::thread& t : threads)
                    t.detach();
                return;
            }
            int next = chosen ? choose(ready) : -1;
            chosen = next >= 0;
            hand(next >= 0 ? size_t(next) : ready.front());
        }
        for (size_t w = 0; w < m_done.size(); ++w)
            while (!m_done[w])
                hand(w);
        for (std::thread& t : threads)
            t.join();
    }

    /// On a writer's fiber or thread: waits for the writer's turn to make the call.
    void wait(Step step)
    {
        const size_t w = size_t(batonWriter);
        m_pending[w] = std::move(step);
        if (m_threads)
        {
            m_back.release();
            m_turns[w]->acquire();
            return;
        }
        switchStacks(m_fibers[w]->context, m_main, m_mainStack, m_mainStackSize);
        batonWriter = int(w);
    }

    /// On a fiber, while the writers run: a fiber more, which waits for its first turn at `first` and then runs the
    /// body; its number.
    size_t spawn(std::function<void()> body, Step first)
    {
        const size_t w = m_done.size();
        m_spawned.push_back(std::move(body));
        m_pending.push_back(std::move(first));
        m_done.push_back(false);
        m_parked.push_back(false);
        m_started.push_back(false);
        return w;
    }
    /// The fiber gets no more turns; it runs on to its end once every other fiber has ended (by then its calls no
    /// longer wait).
    void park(size_t writer) { m_parked[writer] = true; }

    /// Called as a run's writers that wait can none of them go on, before its `deadlock`: an explorer of the runs
    /// looks at the calls they wait at (pending()) there.
    std::function<void()> stuck;
    /// Called as a run's writers are all done or parked, before the parked ones run on to their end: an explorer of
    /// the runs looks there at the calls that the parked ones were left waiting at (pending()).
    std::function<void()> ended;

    const Step& pending(size_t writer) const { return m_pending[writer]; }
    /// Whether the writer is neither done nor parked: it waits at pending().
    bool live(size_t writer) const { return !m_done[writer] && !m_parked[writer]; }
    /// Whether the writer is parked and not done: where another writer's call parked it, it waits at pending(), which
    /// it makes only once the others have ended.
    bool parked(size_t writer) const { return !m_done[writer] && m_parked[writer]; }
    /// The fibers (or threads) of the run, those spawned included.
    size_t writers() const { return m_done.size(); }

private:
    struct Fiber
    {
        ucontext_t context{};
        std::unique_ptr<char[]> stack;
    };
    /// Each writer's stack: ten times what a writer takes under the address sanitizer, whose frames are larger. The
    /// sanitizer clears the shadow of a fiber's whole stack at each switch to it, in a time that grows with its size.
    static constexpr size_t kStackSize = size_t(1) << 17;

    void hand(size_t writer)
    {
        if (m_threads)
        {
            m_turns[writer]->release();
            m_back.acquire();
            return;
        }
        if (!m_started[writer])
        {
            m_started[writer] = true;
            startFiber(writer);
        }
        batonWriter = int(writer);
        switchStacks(m_main, m_fibers[writer]->context, m_fibers[writer]->stack.get(), kStackSize);
        batonWriter = -1;
    }

    void startFiber(size_t writer)
    {
        // A fiber's context holds pointers into itself: each one keeps its place while others are added.
        while (m_fibers.size() <= writer)
            m_fibers.push_back(std::make_unique<Fiber>());
        Fiber& fiber = *m_fibers[writer];
        if (!fiber.stack)
            fiber.stack = std::make_unique_for_overwrite<char[]>(kStackSize);
        getcontext(&fiber.context);
        fiber.context.uc_stack.ss_sp = fiber.stack.get();
        fiber.context.uc_stack.ss_size = kStackSize;
        fiber.context.uc_link = &m_main;
        // makecontext passes ints: the baton and the writer go through the thread's own variables.
        makecontext(&fiber.context, &Baton::fiberMain, 0);
        m_starting = writer;
    }

    static void fiberMain()
    {
        Baton& baton = *startingBaton();
        const size_t writer = baton.m_starting;
#ifdef PAIR_SCHEDULE_ASAN
        __sanitizer_finish_switch_fiber(nullptr, &baton.m_mainStack, &baton.m_mainStackSize);
#endif
        try
        {
            const size_t first = baton.m_done.size() - baton.m_spawned.size();
            if (writer < first)
                (*baton.m_body)(writer);
            else
            {
                // Fibers spawned meanwhile may move the list.
                const std::function<void()> body = baton.m_spawned[writer - first];
                body();
            }
        }
        catch (...)
        {
            // Nothing below this frame could catch it.
            std::fprintf(stderr, "A writer of the baton ended with an exception\n");
            std::abort();
        }
        baton.m_done[writer] = true;
#ifdef PAIR_SCHEDULE_ASAN
        // The fiber ends: its stack's frames go.
        __sanitizer_start_switch_fiber(nullptr, baton.m_mainStack, baton.m_mainStackSize);
#endif
    }

    static Baton*& startingBaton()
    {
        static thread_local Baton* baton = nullptr;
        return baton;
    }

    /// Saves the running context in `from` and runs `to`, whose stack is `stack` (told to the address sanitizer).
    void switchStacks(ucontext_t& from, ucontext_t& to, [[maybe_unused]] const void* stack,
                      [[maybe_unused]] size_t size)
    {
        startingBaton() = this;
#ifdef PAIR_SCHEDULE_ASAN
        void* fakeStack = nullptr;
        __sanitizer_start_switch_fiber(&fakeStack, stack, size);
        swapcontext(&from, &to);
        __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#else
        swapcontext(&from, &to);
#endif
    }

    bool m_threads;
    std::vector<Step> m_pending;
    std::vector<char> m_done;
    std::vector<char> m_parked;
    std::vector<char> m_started;
    const std::function<void(size_t)>* m_body = nullptr;
    /// The bodies of the fibers spawned in this run, after the writers'.
    std::vector<std::function<void()>> m_spawned;
    std::vector<std::unique_ptr<std::binary_semaphore>> m_turns;
    std::binary_semaphore m_back{0};
    std::vector<std::unique_ptr<Fiber>> m_fibers;
    ucontext_t m_main{};
    size_t m_starting = 0;
    const void* m_mainStack = nullptr;
    size_t m_mainStackSize = 0;
};

/// The writer's name in orders: A, B, C, ...
inline char writerName(size_t writer)
{
    return char('A' + writer);
}

/// How a call is printed in an order: "A exchange ~→data" (a writer's own name printed as ~, the lock file as lock).
inline std::string stepLabel(size_t writer, const std::string& what, const std::string& from, const std::string& to)
{
    std::string label = std::string(1, writerName(writer)) + " " + what + " " + from;
    if (!to.empty())
        label += "→" + to;
    return label;
}

/// Picks the writers' calls in a given order of labels ("A exchange ~→data, B exchange ~→data, ..."), for
/// Baton::run. Labels that `kept` rejects (calls that the writers' calls here do not wait at) are passed over. A
/// writer's calls of the lock (its file's making, naming, opening, look, removal, flock and close) that the order does
/// not name are made when the writer's next call in the order is its turn. When that writer cannot go on (it waits for
/// the lock), or its call is another one, the order cannot be followed: the rest runs in the order of the writers'
/// names, and impossible() or diverged() says where.
class OrderFollower
{
public:
    OrderFollower(
        const std::string& order, const Baton& baton,
        const std::function<bool(const std::string&)>& kept = [](const std::string&) { return true; })
        : m_baton(baton)
    {
        size_t start = 0;
        while (start < order.size())
        {
            size_t end = order.find(", ", start);
            if (end == std::string::npos)
                end = order.size();
            std::string label = order.substr(start, end - start);
            if (!label.empty() && kept(label))
                m_labels.push_back(label);
            start = end + 2;
        }
    }

    int operator()(const std::vector<size_t>& ready)
    {
        if (m_next >= m_labels.size())
            return -1;
        const std::string& label = m_labels[m_next];
        const size_t writer = size_t(label[0] - 'A');
        if (std::find(ready.begin(), ready.end(), writer) == ready.end())
        {
            m_impossible = std::string(1, label[0]) + " cannot go on (it waits for the lock) at '" + label + "'";
            m_next = m_labels.size();
            return -1;
        }
        const std::string& pending = m_baton.pending(writer).label;
        if (pending == label)
        {
            ++m_next;
            return int(writer);
        }
        if (isLockCall(pending))
            return int(writer);
        m_diverged = "at '" + label + "' the writer's call is '" + pending + "'";
        m_next = m_labels.size();
        return -1;
    }

    static bool isLockCall(const std::string& label)
    {
        return label.find(" lock") != std::string::npos || label.find("→lock") != std::string::npos ||
               label.find(" flock") != std::string::npos || label.find(" unlock") != std::string::npos ||
               label.find(" close") != std::string::npos;
    }

    const std::string& impossible() const { return m_impossible; }
    const std::string& diverged() const { return m_diverged; }

private:
    const Baton& m_baton;
    std::vector<std::string> m_labels;
    size_t m_next = 0;
    std::string m_impossible;
    std::string m_diverged;
};

} // namespace PairCommitTesting
