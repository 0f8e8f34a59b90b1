/*
 * Checks how signals deliver calls, what happens to connections made or ended while an emission
 * runs, and the ways a connection can end. Most tests count calls in locals captured by reference,
 * emit, and compare the counts. The cross-thread test joins a latch, a pointer to it and a scoped
 * hook, so that a running callback can finish only after the ending thread has begun to wait. The
 * last test counts references to a shared token to see how many callbacks a signal still stores.
 */
#include <Ravelith/Core/Signal.h>

#include <support/DisconnectWaits.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace Ravelith;

namespace {

/// Closed until opened once; then every wait returns.
class Latch
{
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        // Notified after the lock's scope has closed, so a woken thread does not run straight into
        // a mutex that is still held.
        m_opened.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers spurious wake-ups and also an open() that came before the wait,
        // which then returns without sleeping.
        m_opened.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

/// The latch that a waiting disconnect opens.
Latch* g_callbackRelease = nullptr;

} // namespace

TEST(Signal, EmitsInConnectionOrderAndPassesArguments)
{
    Signal<int> signal;
    std::vector<std::string> calls;
    signal.connect([&](int v) { calls.push_back("a" + std::to_string(v)); });
    signal.connect([&](int v) { calls.push_back("b" + std::to_string(v)); });
    signal.emitSignal(3);
    EXPECT_EQ(calls, (std::vector<std::string>{"a3", "b3"}));
}

TEST(Signal, ConnectionMadeDuringEmissionJoinsAfterIt)
{
    Signal<> signal;
    int first = 0, late = 0;
    signal.connect([&] {
        ++first;
        // Only the first call connects, so exactly one late callback exists however often the
        // signal emits.
        if (first == 1)
            signal.connect([&] { ++late; });
    });
    signal.emitSignal();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(late, 0);
    signal.emitSignal();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(late, 1);
}

TEST(Signal, DisconnectBlockAndEmptyCallback)
{
    Signal<> signal;
    int a = 0, b = 0;
    auto ca = signal.connect([&] { ++a; });
    auto cb = signal.connect([&] { ++b; });
    // An empty std::function is refused with a null connection and does not count towards
    // numConnections().
    EXPECT_EQ(signal.connect(std::function<void()>()), nullptr);
    ca->disconnect();
    signal.emitSignal();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    signal.setBlocked(true);
    signal.emitSignal();
    EXPECT_EQ(b, 1);
    signal.setBlocked(false);
    cb->setBlocked(true);
    signal.emitSignal();
    EXPECT_EQ(b, 1);
    // A blocked connection still counts. Of the three connect calls one was refused and one
    // disconnected, which leaves 1.
    EXPECT_EQ(signal.numConnections(), 1u);
}

TEST(Signal, DisconnectDuringEmissionSkipsLaterCallback)
{
    Signal<> signal;
    int b = 0;
    std::shared_ptr<SignalConnection> cb;
    // cb is captured by reference and is still null here; the next line fills it before the
    // emission runs this callback.
    signal.connect([&] { cb->disconnect(); });
    cb = signal.connect([&] { ++b; });
    signal.emitSignal();
    EXPECT_EQ(b, 0);
}

// Whatever the callback uses may go once the connection has ended, also while another thread was running it.
TEST(Signal, EndingAConnectionWaitsForItsCallbackOnAnotherThread)
{
    using Receiver = std::unique_ptr<SignalReceiver>;
    struct Case
    {
        const char* name;
        // Takes the owning pointer by reference, so that a case can destroy the receiver itself.
        std::function<void(Receiver&, SignalConnection&)> end;
    };
    const Case cases[] = {
        {"disconnect", [](Receiver&, SignalConnection& c) { c.disconnect(); }},
        {"receiver disconnects all", [](Receiver& r, SignalConnection&) { r->disconnectAll(); }},
        {"receiver destroyed", [](Receiver& r, SignalConnection&) { r.reset(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Latch release;
        // The hook given to OnDisconnectWaits captures nothing and finds the latch of this round
        // through the global pointer.
        g_callbackRelease = &release;
        std::promise<void> entered;
        int calls = 0;
        std::atomic<bool> left{false};
        Signal<> signal;
        Receiver receiver = std::make_unique<SignalReceiver>();
        auto connection = signal.connect(receiver.get(), [&] {
            // A promise can be set only once, so only the first call reports that the callback has
            // been entered.
            if (++calls == 1)
                entered.set_value();
            release.wait();
            left = true;
        });
        std::thread emitter([&] { signal.emitSignal(); });
        // The callback must be running before the connection is ended; otherwise there might be
        // nothing to wait for.
        entered.get_future().wait();
        {
            // The callback goes on only once the disconnect waits for it.
            const Testing::OnDisconnectWaits letGo([] { g_callbackRelease->open(); });
            c.end(receiver, *connection);
        }
        // The flag is set after the latch, so reading true here shows that ending the connection
        // returned only after the callback had passed its wait.
        EXPECT_TRUE(left.load()) << "the connection ended while its callback still ran on another thread";
        // Lets the emitter finish even if the hook never ran, as join() would otherwise hang.
        // Opening twice does no harm.
        release.open();
        emitter.join();
        signal.emitSignal();
        EXPECT_EQ(calls, 1);
    }
}

TEST(Signal, ACallbackEndsItsOwnConnectionAtOnce)
{
    Signal<> signal;
    int calls = 0;
    auto receiver = std::make_unique<SignalReceiver>();
    std::shared_ptr<SignalConnection> own;
    own = signal.connect(receiver.get(), [&] {
        // All three ways of ending run inside the callback. None may wait for the callback to
        // return, since that would block this thread on itself.
        ++calls;
        own->disconnect();
        receiver->disconnectAll();
        receiver.reset();
    });
    signal.emitSignal();
    signal.emitSignal();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal.numConnections(), 0u);
}

TEST(Signal, ReceiverEndsItsConnectionsWhenDestroyed)
{
    struct Listener : SignalReceiver
    {
        int calls = 0;
        void onEvent(int) { ++calls; }
    };
    Signal<int> signal;
    int calls = 0;
    {
        Listener listener;
        signal.connect(&listener, &Listener::onEvent);
        // Here the receiver only bounds the lifetime of the connection; the lambda does not use
        // it.
        signal.connect(&listener, [&](int) { ++calls; });
        signal.emitSignal(1);
        EXPECT_EQ(listener.calls, 1);
        EXPECT_EQ(listener.numConnections(), 2u);
    }
    signal.emitSignal(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal.numConnections(), 0u);
}

TEST(Signal, ReceiverOutlivingSignalIsSafe)
{
    SignalReceiver receiver;
    {
        Signal<> signal;
        signal.connect(&receiver, [] {});
    }
    EXPECT_EQ(receiver.numConnections(), 0u);
}

TEST(Signal, ConcurrentConnectAndEmit)
{
    Signal<> signal;
    std::atomic<int> count{0};
    std::thread emitter([&] {
        for (int i = 0; i < 200; ++i)
            signal.emitSignal();
    });
    for (int i = 0; i < 50; ++i)
        signal.connect([&] { ++count; });
    emitter.join();
    // How many calls the overlapping emissions made depends on timing, so the count restarts and
    // one emission after the join must reach all 50 callbacks.
    count = 0;
    signal.emitSignal();
    EXPECT_EQ(count.load(), 50);
}

TEST(Signal, UnsynchronisedVariantWorksTheSame)
{
    SignalImpl<false, const std::string&> signal;
    std::string seen;
    signal.connect([&](const std::string& s) { seen += s; });
    signal.emitSignal("x");
    signal("y");
    EXPECT_EQ(seen, "xy");
}

namespace {

/// How many callbacks of the signal still hold a token after `cycles` connections were made and ended (by a
/// disconnect, or by the end of their receiver) without an emission, and one more was made that stays.
template <typename SignalType>
long callbacksHeldAfter(int cycles, bool byReceiver)
{
    SignalType signal;
    // Each stored callback holds a copy of this pointer, so its use count tells how many callbacks
    // exist.
    const auto token = std::make_shared<int>(0);
    for (int i = 0; i < cycles; ++i)
    {
        if (byReceiver)
        {
            // Destroyed at the end of each round, which ends the connection without a call to
            // disconnect().
            SignalReceiver receiver;
            signal.connect(&receiver, [token](int) {});
        }
        else
            signal.connect([token](int) {})->disconnect();
    }
    const auto live = signal.connect([token](int) {});
    // The local token is one of the owners and is subtracted: with only the lasting callback
    // stored, 2 - 1 = 1.
    return token.use_count() - 1;
}

} // namespace

TEST(Signal, ForgetsEndedConnectionsWithoutAnEmission)
{
    // A signal that seldom emits, the deletion of a long-lived object, connected to anew for every piece of work
    // done on it: what it keeps stays the same however long the run.
    for (const bool byReceiver : {false, true})
    {
        // If ended callbacks stayed until the next emission, 3 cycles would give 4 and 30 cycles
        // would give 31.
        EXPECT_EQ(callbacksHeldAfter<Signal<int>>(3, byReceiver), 1) << byReceiver;
        EXPECT_EQ(callbacksHeldAfter<Signal<int>>(30, byReceiver), 1) << byReceiver;
        EXPECT_EQ((callbacksHeldAfter<SignalImpl<false, int>>(30, byReceiver)), 1) << byReceiver;
    }
}
