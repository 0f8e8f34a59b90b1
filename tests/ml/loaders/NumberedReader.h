#pragma once

#include "ml/LogLevelGuard.h"

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ravelith::ML::testing {

/// An item of one frame whose element "index" holds one keypoint at (index, tag, 0).
inline DataItem numberedItem(int index, int tag = 0)
{
    DataItem item;
    item.set("index", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(index, tag, 0)}}}));
    return item;
}

/// The tag of an item made by numberedItem (of its first frame); -1 without the element.
inline int tagOf(const DataItem& item)
{
    const auto* element = dynamic_cast<const KeypointsElement*>(item.get("index"));
    if (!element || element->keypoints()->keypoints.empty())
        return -1;
    return static_cast<int>(element->keypoints()->keypoints.front().at(0).at(0).y());
}

/// The indices of the frames of an item made of numbered items (stacked or split), in frame order.
inline std::vector<int> indices(const DataItem& item)
{
    std::vector<int> result;
    const auto* element = dynamic_cast<const KeypointsElement*>(item.get("index"));
    if (!element)
        return result;
    for (const auto& frame : element->keypoints()->keypoints)
        result.push_back(static_cast<int>(frame.at(0).at(0).x()));
    return result;
}

/// The keypoint set behind the element "index": tells an item from its copies while both are alive.
inline const KeypointSet* content(const DataItem& item)
{
    const auto* element = dynamic_cast<const KeypointsElement*>(item.get("index"));
    return element ? element->keypoints().get() : nullptr;
}

/// A reader yielding the items 1 … count (each numbered by its position from 1, all with the reader's tag),
/// counting its calls.
///
/// It reports its size as known (count), unknown or infinite (then it never ends), and optionally throws a
/// DataLoaderException instead of delivering one item ("item <k> failed"; the next call delivers item k).
class NumberedReader : public DataReader
{
public:
    enum class SizeReport
    {
        Known,
        Unknown,
        Infinite,
    };

    explicit NumberedReader(int count, SizeReport report = SizeReport::Known, std::string name = "NumberedReader")
        : DataReader(std::move(name), false)
        , m_count(count)
        , m_report(report)
    {
    }

    /// The call that would deliver item k throws once instead.
    void throwAt(int k) { m_throwAt = k; }

    std::optional<DataItem> next() override
    {
        ++nextCalls;
        if (m_report != SizeReport::Infinite && m_position >= m_count)
            return std::nullopt;
        if (m_throwAt && *m_throwAt == m_position + 1)
        {
            m_throwAt.reset();
            throw DataLoaderException("item " + std::to_string(m_position + 1) + " failed");
        }
        DataItem item = numberedItem(++m_position, tag);
        const auto* element = static_cast<const KeypointsElement*>(item.get("index"));
        m_keptAlive.push_back(element->keypoints());
        delivered.push_back(m_keptAlive.back().get());
        return item;
    }

    std::optional<std::size_t> size() const override
    {
        if (m_report == SizeReport::Known)
            return static_cast<std::size_t>(m_count);
        return std::nullopt;
    }

    void reset() override
    {
        ++resetCalls;
        if (journal)
            journal->push_back(name());
        m_position = 0;
    }

    Cardinality cardinality() const override
    {
        switch (m_report)
        {
            case SizeReport::Known: return Cardinality::Finite;
            case SizeReport::Unknown: return Cardinality::Unknown;
            case SizeReport::Infinite: return Cardinality::Infinite;
        }
        return Cardinality::Finite;
    }

    /// Written into every item made after it is set (see tagOf).
    int tag = 0;
    int nextCalls = 0;
    int resetCalls = 0;
    /// The content of every delivered item, in order. The reader keeps them alive, so no later object takes
    /// the address of one of them: comparing an item's content with them tells the item from a copy.
    std::vector<const KeypointSet*> delivered;
    /// When set, every reset appends the reader's name.
    std::vector<std::string>* journal = nullptr;

private:
    int m_count;
    SizeReport m_report;
    int m_position = 0;
    std::optional<int> m_throwAt;
    std::vector<std::shared_ptr<const KeypointSet>> m_keptAlive;
};

/// A loader that hands on the items of its first input unchanged, with a name and an own size kind of choice.
class PassLoader : public DataLoader
{
public:
    PassLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> inputs, Cardinality own = Cardinality::Finite)
        : DataLoader(std::move(name), std::move(inputs), false)
    {
        setOwnCardinality(own);
    }
    PassLoader(std::string name, std::unique_ptr<DataLoader> input)
        : DataLoader(std::move(name), std::move(input), false)
    {
    }

    std::optional<DataItem> next() override { return inputs().front()->next(); }
    std::optional<std::size_t> size() const override { return inputs().front()->size(); }
    void reset() override
    {
        if (journal)
            journal->push_back(name());
        DataLoader::reset();
    }

    /// When set, every reset appends the loader's name.
    std::vector<std::string>* journal = nullptr;
};

/// The loaders as an input list.
template <typename... L>
std::vector<std::unique_ptr<DataLoader>> loadersOf(std::unique_ptr<L>... inputs)
{
    std::vector<std::unique_ptr<DataLoader>> list;
    (list.push_back(std::move(inputs)), ...);
    return list;
}

/// The index lists of the items a loader delivers until its first empty result (at most `limit` items).
inline std::vector<std::vector<int>> drain(DataLoader& loader, std::size_t limit = 1000)
{
    std::vector<std::vector<int>> result;
    while (result.size() < limit)
    {
        std::optional<DataItem> item = loader.next();
        if (!item)
            break;
        result.push_back(indices(*item));
    }
    return result;
}

/// The single index of every delivered item, for loaders that hand on single items.
inline std::vector<int> drainSingles(DataLoader& loader, std::size_t limit = 1000)
{
    std::vector<int> result;
    for (const auto& list : drain(loader, limit))
        result.push_back(list.size() == 1 ? list.front() : -1);
    return result;
}

/// The message of the exception of type E that f throws; "no exception" when it returns.
template <typename E = std::exception, typename F>
std::string errorOf(F&& f)
{
    try
    {
        f();
    }
    catch (const E& e)
    {
        return e.what();
    }
    return "no exception";
}

/// Ends the test process when a test (or a part of one) runs longer than its limit, so that a hang never blocks the
/// run: it fails.
class Watchdog
{
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_cancelled; }))
            {
                std::fprintf(stderr, "test hangs: aborted after %d s\n", seconds);
                std::abort();
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_cancelled = false;
    std::thread m_thread;
};

/// What keeps a table of test rows from covering a family both ways: a member of the family without a row, and a row
/// that names no member (the names of `ownRows` are the test's own, not the family's).
inline std::vector<std::string> rowsMissedOrStray(const std::vector<std::string>& tabled,
                                                  const std::vector<std::string>& family, const std::string& what,
                                                  const std::vector<std::string>& ownRows = {})
{
    std::vector<std::string> faults;
    const auto holds = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const std::string& name : family)
        if (!holds(tabled, name))
            faults.push_back("the " + what + " " + name + " has no row");
    for (const std::string& name : tabled)
        if (!holds(family, name) && !holds(ownRows, name))
            faults.push_back("the row " + name + " names no " + what + " of the factory");
    return faults;
}

/// Registers the library's loaders with the loader factory, once per process.
inline void registerLoadersOnce()
{
    static const bool registered = (registerLoaderFamily(), true);
    (void)registered;
}

/// Registers the library's operations, readers and loaders where no test of the process has yet (the tests of the
/// folder share one process).
inline void registerPipelineFamiliesOnce()
{
    static const bool registered = [] {
        if (!getCppOperationFactory()->hasType("RandomROISampler"))
            registerOperationFamily();
        if (!Singleton<ReaderFactory>::instance().hasType("filesystem"))
            registerReaderFamily();
        registerLoadersOnce();
        return true;
    }();
    (void)registered;
}

/// Registers the library's item filter predicates, once per process.
inline void registerFilterFunctionsOnce()
{
    static const bool registered = (registerFilterFunctions(), true);
    (void)registered;
}

} // namespace Ravelith::ML::testing
