#include <Ravelith/Core/Signal.h>

#include <gtest/gtest.h>
#include <thread>

using namespace Ravelith;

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
    EXPECT_EQ(signal.numConnections(), 1u);
}

TEST(Signal, DisconnectDuringEmissionSkipsLaterCallback)
{
    Signal<> signal;
    int b = 0;
    std::shared_ptr<SignalConnection> cb;
    signal.connect([&] { cb->disconnect(); });
    cb = signal.connect([&] { ++b; });
    signal.emitSignal();
    EXPECT_EQ(b, 0);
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
