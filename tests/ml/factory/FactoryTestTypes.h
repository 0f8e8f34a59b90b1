#pragma once

#include "ml/LogLevelGuard.h"

#include <Ravelith/Core/Log.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ravelith::ML::testing {

/// Stands for a family's properties: copyable, remembers its value.
struct Props
{
    int value = 0;
};

struct Thing
{
    virtual ~Thing() = default;
    virtual std::string kind() const = 0;
};

struct ThingA : Thing
{
    ThingA() = default;
    explicit ThingA(const Props& p) : value(p.value) {}
    std::string kind() const override { return "A"; }
    int value = 0;
};

struct ThingB : Thing
{
    ThingB() = default;
    explicit ThingB(const Props& p) : value(p.value) {}
    std::string kind() const override { return "B"; }
    int value = 0;
};

/// Counts how many of its kind are alive.
struct Loader
{
    explicit Loader(int* alive = nullptr) : m_alive(alive)
    {
        if (m_alive)
            ++*m_alive;
    }
    Loader(std::vector<std::unique_ptr<Loader>> inputs, const Props& p) : inputs(std::move(inputs)), value(p.value) {}
    virtual ~Loader()
    {
        if (m_alive)
            --*m_alive;
    }
    std::vector<std::unique_ptr<Loader>> inputs;
    int value = 0;

private:
    int* m_alive = nullptr;
};

/// Takes its inputs over and then fails, as a loader that refuses its configuration does.
struct FailingLoader : Loader
{
    FailingLoader(std::vector<std::unique_ptr<Loader>> in, const Props& p) : Loader(std::move(in), p)
    {
        throw std::runtime_error("Expected single dataloader in source, found multiple");
    }
};

/// Throws a value that is not an exception object.
struct IntThrowingThing : Thing
{
    explicit IntThrowingThing(const Props&) { throw 42; }
    std::string kind() const override { return "never"; }
};

/// An exception that counts how often its text is asked for.
struct CountingError : std::exception
{
    explicit CountingError(int* calls) : calls(calls) {}
    const char* what() const noexcept override
    {
        ++*calls;
        return "counted";
    }
    int* calls;
};

struct CountingThrowingThing : Thing
{
    static inline int* whatCalls = nullptr;
    explicit CountingThrowingThing(const Props&) { throw CountingError(whatCalls); }
    std::string kind() const override { return "never"; }
};

inline std::vector<std::unique_ptr<Loader>> makeLoaders(int count, int* alive)
{
    std::vector<std::unique_ptr<Loader>> loaders;
    for (int i = 0; i < count; ++i)
        loaders.push_back(std::make_unique<Loader>(alive));
    return loaders;
}

} // namespace Ravelith::ML::testing
