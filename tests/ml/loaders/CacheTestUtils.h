#pragma once

#include "NumberedReader.h"

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/KeypointsElement.h>

#include <Ravelith/Core/Random.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Ravelith::ML::testing {

/// A reader of the items 1 … count whose count can change between passes.
class ResizableReader : public DataReader
{
public:
    explicit ResizableReader(int count) : DataReader("ResizableReader", false), count(count) {}

    std::optional<DataItem> next() override
    {
        ++nextCalls;
        if (m_position >= count)
            return std::nullopt;
        return numberedItem(++m_position);
    }
    std::optional<std::size_t> size() const override { return static_cast<std::size_t>(count); }
    void reset() override { m_position = 0; }

    int count;
    int nextCalls = 0;

private:
    int m_position = 0;
};

/// Counts the copies made of the keypoint elements of CountingReader's items and where they were made; one copy
/// can be made to fail.
struct CloneCounter
{
    std::atomic<int> clones{0};
    std::atomic<int> failAt{-1};
    std::mutex mutex;
    std::vector<std::thread::id> threads;

    /// Waits (at most five seconds) until at least n copies have been made; the number made.
    int waitFor(int n)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (clones.load() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return clones.load();
    }
};

/// A keypoint element whose copies are counted by a CloneCounter.
class CountingElement : public KeypointsElement
{
public:
    CountingElement(int index, CloneCounter* counter)
        : KeypointsElement(*testing::content(numberedItem(index)))
        , m_index(index)
        , m_counter(counter)
    {
    }

    std::unique_ptr<DataElement> clone(CloneOptions options) const override
    {
        {
            std::lock_guard lock(m_counter->mutex);
            m_counter->threads.push_back(std::this_thread::get_id());
        }
        ++m_counter->clones;
        int expected = m_index;
        if (m_counter->failAt.compare_exchange_strong(expected, -1))
            throw std::runtime_error("no copy of item " + std::to_string(m_index));
        return KeypointsElement::clone(options);
    }

private:
    int m_index;
    CloneCounter* m_counter;
};

/// A reader of the items 1 … count whose element "index" is a CountingElement.
class CountingReader : public DataReader
{
public:
    CountingReader(int count, CloneCounter& counter)
        : DataReader("CountingReader", false)
        , m_count(count)
        , m_counter(counter)
    {
    }

    std::optional<DataItem> next() override
    {
        if (m_position >= m_count)
            return std::nullopt;
        DataItem item;
        item.set("index", std::make_shared<CountingElement>(++m_position, &m_counter));
        return item;
    }
    std::optional<std::size_t> size() const override { return static_cast<std::size_t>(m_count); }
    void reset() override { m_position = 0; }

private:
    int m_count;
    int m_position = 0;
    CloneCounter& m_counter;
};

/// The shuffled serving order of n entries that a generator with the seed gives after `passes` draws of it:
/// identity, then entry k swapped with entry r mod (k + 1) for k = 1 … n − 1. Advances the generator.
inline std::vector<int> referencePermutation(Random::Generator& random, int n)
{
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        order[static_cast<std::size_t>(i)] = i + 1;
    for (int k = 1; k < n; ++k)
        std::swap(order[static_cast<std::size_t>(k)],
                  order[static_cast<std::size_t>(random.getRaw() % static_cast<uint64_t>(k + 1))]);
    return order;
}

/// Checks the shuffled passes of a complete cache over the items 1 … n built with the seed: each reset draws a
/// new permutation with exactly n − 1 outputs of the loader's own generator.
inline void expectShuffledPasses(DataLoader& loader, int n, uint32_t seed, int passes = 3)
{
    Random::Generator reference(seed);
    for (int pass = 0; pass < passes; ++pass)
    {
        loader.reset();
        EXPECT_EQ(drainSingles(loader), referencePermutation(reference, n)) << "pass " << pass;
    }
    EXPECT_EQ(loader.randomGenerator().getRaw(), reference.getRaw()) << "n - 1 draws per reset";
}

/// An item with an image set of two frames: one of `smallSlices`, one of 5 slices.
inline DataItem imageItem(int smallSlices = 3)
{
    auto set = std::make_shared<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 4, 4, smallSlices)));
    set->add(std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, 4, 4, 5)));
    DataItem item;
    item.set("image", set);
    return item;
}

} // namespace Ravelith::ML::testing

namespace Ravelith::ML::testing {

/// Hands on the items of a loader that the test keeps (so that it can be inspected after the loader built on
/// it has gone).
class BorrowedLoader : public DataLoader
{
public:
    explicit BorrowedLoader(DataLoader& target) : DataLoader("BorrowedLoader", false), m_target(target) {}

    std::optional<DataItem> next() override { return m_target.next(); }
    std::optional<std::size_t> size() const override { return m_target.size(); }
    void reset() override { m_target.reset(); }
    void reinit() override { m_target.reinit(); }
    Cardinality cardinality() const override { return m_target.cardinality(); }
    void setRandomSeed(uint32_t seed) override { m_target.setRandomSeed(seed); }

private:
    DataLoader& m_target;
};

} // namespace Ravelith::ML::testing
