#pragma once

#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/io/BoundingBoxSetIoAlgorithm.h>
#include <RavelithML/io/BoundingBoxSetRavelithFilePlugin.h>
#include <RavelithML/io/DataItemRavelithFilePlugin.h>
#include <RavelithML/io/KeypointSetIoAlgorithm.h>
#include <RavelithML/io/KeypointSetRavelithFilePlugin.h>
#include <RavelithML/io/TensorSetRavelithFilePlugin.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/IO/RavelithFile.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace Ravelith::ML::Testing {

using V = Eigen::Vector3d;

/// A folder of its own and a log capture for each test.
class IoTest : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir.path() / name).string(); }
    /// Writes the text to the file of that name in the folder and returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string p = path(name);
        Filesystem::File(p).writeText(text);
        return p;
    }
    std::string read(const std::string& p) const { return Filesystem::File(p).readAll().value_or("<unreadable>"); }
    /// Whether an error holding the text was logged in exactly this category (the empty one too).
    bool loggedIn(const std::string& text, const std::string& category) const
    {
        for (const auto& e : log.entries())
            if (e.level == Log::Error && e.category == category && e.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    Filesystem::TemporaryDirectory m_dir;
    Log::CaptureSink log;
};

/// A container plug-in added for all files while it lives; plug-ins added earlier are asked first.
template <typename Plugin>
class AddedPlugin
{
public:
    AddedPlugin()
    {
        auto plugin = std::make_unique<Plugin>();
        m_plugin = plugin.get();
        RavelithFile::addPlugin(std::move(plugin));
    }
    ~AddedPlugin() { RavelithFile::removePlugin(m_plugin); }
    AddedPlugin(const AddedPlugin&) = delete;
    AddedPlugin& operator=(const AddedPlugin&) = delete;

    Plugin& operator*() const { return *m_plugin; }
    Plugin* operator->() const { return m_plugin; }

private:
    Plugin* m_plugin = nullptr;
};

/// The two IO algorithms in an "ML" factory of the registry and the four container plug-ins, while it lives.
class RegisteredIo
{
public:
    RegisteredIo()
    {
        auto factory = std::make_unique<AlgorithmFactory>("ML");
        factory->registerAlgorithm<KeypointSetIoAlgorithm>("KeypointSetIo", "IO;Machine Learning;KeypointSet File");
        factory->registerAlgorithm<BoundingBoxSetIoAlgorithm>("BoundingBoxSetIo",
                                                              "IO;Machine Learning;BoundingBoxSet File");
        m_factory = FactoryRegistry::get().registerFactory(std::move(factory));
    }
    ~RegisteredIo() { FactoryRegistry::get().unregisterFactory(m_factory); }
    RegisteredIo(const RegisteredIo&) = delete;
    RegisteredIo& operator=(const RegisteredIo&) = delete;

private:
    const AlgorithmFactory* m_factory = nullptr;
    AddedPlugin<KeypointSetRavelithFilePlugin> m_keypoints;
    AddedPlugin<BoundingBoxSetRavelithFilePlugin> m_boxes;
    AddedPlugin<TensorSetRavelithFilePlugin> m_tensors;
    AddedPlugin<DataItemRavelithFilePlugin> m_items;
};

/// The names of the item's elements in order.
inline std::vector<std::string> elementNames(const DataItem& item)
{
    std::vector<std::string> result;
    for (const auto& [name, element] : item.elements())
        result.push_back(name);
    return result;
}

/// Frame 0: channels {(1,2,3), (4,5,6)}, {}, {(7,8,9)}; frame 1: one channel with (0,0,1).
inline KeypointSet sampleKeypoints()
{
    return KeypointSet(KeypointSet::Table{{{V(1, 2, 3), V(4, 5, 6)}, {}, {V(7, 8, 9)}}, {{V(0, 0, 1)}}});
}

/// Frame 0: one channel with a box; frame 1: two channels, the second with a box.
inline BoundingBoxSet sampleBoxes()
{
    return BoundingBoxSet(BoundingBoxSet::Table{{{Box{V(5, 5, 2), V(10, 10, 4)}}},
                                                {{}, {Box{V(1, 1, 1), V(2, 2, 2)}}}});
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// One frame of one channel: (1, 2, 3), (NaN, 0, 0), (4, inf, -inf), (5, 6, 7).
inline KeypointSet nonFiniteKeypoints()
{
    return KeypointSet(KeypointSet::Table{{{V(1, 2, 3), V(kNaN, 0, 0), V(4, kInf, -kInf), V(5, 6, 7)}}});
}

/// One frame of one channel: a box of a NaN centre, one of an infinite extent and a finite one.
inline BoundingBoxSet nonFiniteBoxes()
{
    return BoundingBoxSet(BoundingBoxSet::Table{
        {{Box{V(kNaN, 1, 1), V(2, 2, 2)}, Box{V(0, 0, 0), V(kInf, 2, 2)}, Box{V(5, 5, 2), V(10, 10, 4)}}}});
}

/// The coordinates with every NaN replaced by a number no test set holds, so that sets holding NaN compare by
/// isEqual, NaN matching NaN.
inline void markNaN(V& p)
{
    for (int i = 0; i < 3; ++i)
        if (std::isnan(p[i]))
            p[i] = 1e300;
}
inline void markNaN(Box& b)
{
    markNaN(b.center);
    markNaN(b.extent);
}
template <typename Set>
Set withNaNMarked(Set set)
{
    for (auto& frame : set.frames())
        for (auto& channel : frame)
            for (auto& item : channel)
                markNaN(item);
    return set;
}
/// The same frames, channels and items, NaN matching NaN.
inline bool sameTable(const KeypointSet::Table& a, const KeypointSet::Table& b)
{
    return withNaNMarked(KeypointSet(a)).isEqual(withNaNMarked(KeypointSet(b)));
}
inline bool sameTable(const BoundingBoxSet::Table& a, const BoundingBoxSet::Table& b)
{
    return withNaNMarked(BoundingBoxSet(a)).isEqual(withNaNMarked(BoundingBoxSet(b)));
}

/// n points over two frames of three channels, every one different, for the readers of large files.
inline KeypointSet manyKeypoints(int n)
{
    KeypointSet::Table table(2, std::vector<std::vector<V>>(3));
    for (int i = 0; i < n; ++i)
        table[size_t(i % 2)][size_t(i % 3)].push_back(V(i, -0.5 * i, 1e-3 * i));
    return KeypointSet(std::move(table));
}

} // namespace Ravelith::ML::Testing
