#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace Ravelith {

class SignalReceiver;
template <bool ThreadSafe, typename... Args>
class SignalImpl;

namespace detail {
/// Called on the disconnecting thread when a disconnect starts to wait for a callback that another thread runs; for
/// tests, which let that callback finish from there. Null: nothing is called.
inline std::atomic<void (*)()> g_onDisconnectWaits{nullptr};
} // namespace detail

/// One link between a signal and a callback. Disconnecting is final and safe from any thread,
/// also after the signal or the receiver has gone.
class SignalConnection
{
public:
    virtual ~SignalConnection() = default;

    /// Ends the connection: the callback is not called again. When other threads are running the callback, waits until
    /// they have left it, so that whatever the callback uses may go once this returns. From within the callback, on
    /// the thread running it, returns at once.
    void disconnect()
    {
        std::unique_lock lock(m_callMutex);
        m_connected.store(false);
        const std::thread::id self = std::this_thread::get_id();
        const auto othersInside = [&] {
            return std::any_of(m_callers.begin(), m_callers.end(), [&](std::thread::id id) { return id != self; });
        };
        if (!othersInside())
            return;
        if (auto* observer = detail::g_onDisconnectWaits.load())
        {
            lock.unlock();
            observer();
            lock.lock();
        }
        m_callsDone.wait(lock, [&] { return !othersInside(); });
    }
    bool isConnected() const { return m_connected.load(); }
    void setBlocked(bool blocked) { m_blocked.store(blocked); }
    bool isBlocked() const { return m_blocked.load(); }

private:
    template <bool, typename...>
    friend class SignalImpl;

    /// Counts the calling thread as running the callback; false, counting nothing, once disconnected.
    bool enter()
    {
        std::lock_guard lock(m_callMutex);
        if (!m_connected.load())
            return false;
        m_callers.push_back(std::this_thread::get_id());
        return true;
    }

    /// Ends what enter() began on the calling thread.
    void leave()
    {
        {
            std::lock_guard lock(m_callMutex);
            m_callers.erase(std::find(m_callers.begin(), m_callers.end(), std::this_thread::get_id()));
        }
        m_callsDone.notify_all();
    }

    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_blocked{false};
    std::mutex m_callMutex;
    std::condition_variable m_callsDone;
    /// One entry per call under way, by the thread running it.
    std::vector<std::thread::id> m_callers;
};

/// Owns the receiving side of connections: destroying it ends every connection registered with it.
class SignalReceiver
{
public:
    SignalReceiver() = default;
    SignalReceiver(const SignalReceiver&) {}
    SignalReceiver& operator=(const SignalReceiver&) { return *this; }
    virtual ~SignalReceiver() { disconnectAll(); }

    void addConnection(std::shared_ptr<SignalConnection> connection)
    {
        if (!connection)
            return;
        std::lock_guard lock(m_mutex);
        std::erase_if(m_connections, [](const auto& c) { return !c->isConnected(); });
        m_connections.push_back(std::move(connection));
    }

    void disconnectAll()
    {
        // Outside the lock: a disconnect may wait for a callback that connects to this receiver.
        std::vector<std::shared_ptr<SignalConnection>> connections;
        {
            std::lock_guard lock(m_mutex);
            connections.swap(m_connections);
        }
        for (auto& c : connections)
            c->disconnect();
    }

    size_t numConnections() const
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& c : m_connections)
            n += c->isConnected() ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

namespace detail {
struct NoMutex
{
    void lock() {}
    void unlock() {}
};
} // namespace detail

/// A signal: callbacks run in the order they were connected, under the signal's (recursive) lock when
/// ThreadSafe. A connection made while the signal emits takes part from the next emission on. A blocked
/// signal emits nothing.
template <bool ThreadSafe, typename... Args>
class SignalImpl
{
public:
    using Callback = std::function<void(Args...)>;

    SignalImpl() = default;
    // A copied object gets a signal of its own without connections.
    SignalImpl(const SignalImpl&) {}
    SignalImpl& operator=(const SignalImpl&) { return *this; }
    ~SignalImpl() { disconnectAll(); }

    /// Connects a callback; with a receiver, the connection ends when the receiver is destroyed.
    /// An empty callback gives an empty connection.
    std::shared_ptr<SignalConnection> connect(SignalReceiver* receiver, Callback callback)
    {
        if (!callback)
            return {};
        auto connection = std::make_shared<Connection>(std::move(callback));
        {
            std::lock_guard lock(m_mutex);
            if (m_emitting > 0)
                m_pending.push_back(connection);
            else
            {
                // A signal that seldom emits (the deletion of a long-lived object) would otherwise keep every
                // connection ended since, with what its callback holds.
                std::erase_if(m_active, [](const auto& c) { return !c->isConnected(); });
                m_active.push_back(connection);
            }
        }
        if (receiver)
            receiver->addConnection(connection);
        return connection;
    }

    std::shared_ptr<SignalConnection> connect(Callback callback) { return connect(nullptr, std::move(callback)); }

    template <typename R, typename Base>
    std::shared_ptr<SignalConnection> connect(R* receiver, void (Base::*member)(Args...))
    {
        return connect(receiver, [receiver, member](Args... args) { (receiver->*member)(args...); });
    }

    void emitSignal(Args... args) const
    {
        if (m_blocked.load())
            return;
        std::lock_guard lock(m_mutex);
        ++m_emitting;
        struct Guard
        {
            const SignalImpl* s;
            ~Guard()
            {
                if (--s->m_emitting == 0)
                    s->cleanConnections();
            }
        } guard{this};
        // Index loop: the active list is not changed during an emission.
        for (size_t i = 0; i < m_active.size(); ++i)
        {
            const auto& c = m_active[i];
            if (c->isBlocked() || !c->enter())
                continue;
            struct Leave
            {
                SignalConnection& c;
                ~Leave() { c.leave(); }
            } leave{*c};
            c->callback(args...);
        }
    }

    void operator()(Args... args) const { emitSignal(args...); }

    void setBlocked(bool blocked) { m_blocked.store(blocked); }
    bool isBlocked() const { return m_blocked.load(); }

    void disconnectAll()
    {
        std::lock_guard lock(m_mutex);
        for (auto& c : m_active)
            c->disconnect();
        for (auto& c : m_pending)
            c->disconnect();
        if (m_emitting == 0)
        {
            m_active.clear();
            m_pending.clear();
        }
    }

    size_t numConnections() const
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& c : m_active)
            n += c->isConnected() ? 1 : 0;
        for (const auto& c : m_pending)
            n += c->isConnected() ? 1 : 0;
        return n;
    }

private:
    struct Connection : SignalConnection
    {
        explicit Connection(Callback cb) : callback(std::move(cb)) {}
        Callback callback;
    };

    /// Moves pending connections into the active list and drops ended ones; after the outermost emission.
    void cleanConnections() const
    {
        for (auto& c : m_pending)
            m_active.push_back(std::move(c));
        m_pending.clear();
        std::erase_if(m_active, [](const auto& c) { return !c->isConnected(); });
    }

    using Mutex = std::conditional_t<ThreadSafe, std::recursive_mutex, detail::NoMutex>;
    mutable Mutex m_mutex;
    mutable int m_emitting = 0;
    mutable std::vector<std::shared_ptr<Connection>> m_active;
    mutable std::vector<std::shared_ptr<Connection>> m_pending;
    std::atomic<bool> m_blocked{false};
};

template <typename... Args>
using Signal = SignalImpl<true, Args...>;

} // namespace Ravelith
