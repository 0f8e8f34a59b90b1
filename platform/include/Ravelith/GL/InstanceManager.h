#pragma once

#include <cstddef>
#include <typeindex>

namespace Ravelith::GL {

/// Objects that live with an OpenGL context: the manager keeps one instance of each registered type per
/// context, created on the first request made while that context is current and destroyed with the context's
/// instances (in this build: when the test switch of ContextManager turns the context off).
///
/// A type T takes part by deriving from InstanceManager<T> and being default-constructible; InstanceManager<T>
/// ::get() gives the instance of the current context.
class InstanceManagerBase
{
public:
    using CreateFunc = InstanceManagerBase* (*)();

    virtual ~InstanceManagerBase();

    /// The instance of the type for the current context, made with create (ownership passes to the manager) on
    /// the first request; null when no context is current or create gives none.
    static InstanceManagerBase* lookup(std::type_index type, CreateFunc create);

    /// Destroys every instance of the current context. Called when the context goes away.
    static void releaseContextInstances();
    /// The number of instances the current context holds.
    static std::size_t instanceCount();

protected:
    InstanceManagerBase() = default;
    InstanceManagerBase(const InstanceManagerBase&) = delete;
    InstanceManagerBase& operator=(const InstanceManagerBase&) = delete;
};

/// The per-context instance of T (see InstanceManagerBase).
template <typename T>
class InstanceManager : protected InstanceManagerBase
{
public:
    /// A new instance of T, handed to the manager.
    static InstanceManagerBase* createFunc()
    {
        InstanceManager<T>* created = new T();
        return created;
    }

    /// The instance of the current context, created on first request; null without a current context.
    static T* get()
    {
        InstanceManagerBase* base = InstanceManagerBase::lookup(typeid(T), &createFunc);
        return base ? static_cast<T*>(static_cast<InstanceManager<T>*>(base)) : nullptr;
    }

protected:
    InstanceManager() = default;
};

} // namespace Ravelith::GL
