#pragma once

#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/Export.h>
#include <RavelithML/factory/TypeName.h>

#include <Ravelith/Core/Log.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Ravelith::ML::detail {

/// Makes new objects of one registered type on behalf of a factory.
template <typename Base, typename... Args>
class RAVELITH_ML_EXPORT Creator
{
public:
    virtual ~Creator() = default;

    /// Builds a new object from the creation arguments; null when the builder yields none.
    virtual std::unique_ptr<Base> create(Args&&... args) const = 0;

    Creator(const Creator&) = delete;
    Creator& operator=(const Creator&) = delete;

protected:
    Creator() = default;
};

/// The creator of the concrete type X: calls its builder and hands the result out as a Base.
template <typename X, typename Base, typename... Args>
class RAVELITH_ML_EXPORT CreatorImpl final : public Creator<Base, Args...>
{
public:
    /// Takes the creation arguments as declared (values by value, references by reference).
    using BuilderFunc = std::function<std::unique_ptr<X>(Args...)>;

    /// Keeps the given builder (taken over, not copied).
    explicit CreatorImpl(BuilderFunc builder) : m_builder(std::move(builder)) {}

    /// Installs the default builder, which constructs X directly from the creation arguments.
    CreatorImpl() : m_builder(&CreatorImpl::defaultBuild) {}

    /// Arguments held by value (the optional properties, the input-loader list) are taken from the caller
    /// before the builder runs: properties are copied, so the caller keeps them; a list is moved, so the
    /// caller's list is empty afterwards whatever happens. Whatever the builder leaves of them is destroyed
    /// before this returns. An empty builder throws std::bad_function_call.
    std::unique_ptr<Base> create(Args&&... args) const override { return m_builder(std::forward<Args>(args)...); }

private:
    /// Constructs X from the arguments; any failure is logged and gives null. The exception's text is the reason
    /// of a CreationFailure.
    static std::unique_ptr<X> defaultBuild(Args... args)
    {
        try
        {
            return std::make_unique<X>(std::forward<Args>(args)...);
        }
        catch (const std::exception& e)
        {
            Log::write(Log::Error, "ML.Factory", "Failed to create {} ({})", rawTypeName<X>(), e);
            CreationFailure::record(e);
        }
        catch (...)
        {
            Log::write(Log::Error, "ML.Factory", "Failed to create {}", rawTypeName<X>());
            if (CreationFailure::wanted())
                CreationFailure::record("Failed to create " + std::string(rawTypeName<X>()));
        }
        return nullptr;
    }

    BuilderFunc m_builder;
};

} // namespace Ravelith::ML::detail
