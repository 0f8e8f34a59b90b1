#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Ravelith {

class SignalReceiver;

/// One link between a signal and a callback. Disconnecting is final and safe from any thread,
/// also after the signal or the receiver has gone.
class SignalConnection
{
public:
    virtual ~SignalConnection() = default;

    void disconnect() { m_connected.store(false); }
    bool isConnected() const { return m_connected.load(); }
    void setBlocked(bool blocked) { m_blocked.store(blocked); }
    bool isBlocked() const { return m_blocked.load(); }

private:
    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_blocked{false};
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
        std::lock_guard lock(m_mutex);
        for (auto& c : m_connections)
            c->disconnect();
        m_connections.clear();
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
                m_active.push_back(connection);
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
            if (c->isConnected() && !c->isBlocked())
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
