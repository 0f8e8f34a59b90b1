#pragma once

#include <RavelithML/data/PropertiesYAML.h>

#include <Ravelith/Algorithm/Progress.h>
#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Ravelith::ML::test {

/// Records every message, details included, while it lives.
struct LogCapture
{
    LogCapture() : level(Log::g_globalLevel.load()) { Log::g_globalLevel = 0; }
    ~LogCapture() { Log::g_globalLevel = level; }
    bool has(std::string_view text, int lvl = -1, std::string_view category = {}) const
    {
        return sink.contains(text, lvl, category);
    }
    size_t count(std::string_view text, int lvl = -1, std::string_view category = {}) const
    {
        return sink.count(text, lvl, category);
    }

    int level;
    Log::CaptureSink sink;
};

/// Records the tasks it sees open, and cancels when a task takes a given description.
class RecordingProgress : public Progress
{
public:
    std::vector<TaskState> started;
    std::string cancelAt;

    const TaskState* find(const std::string& description) const
    {
        for (const TaskState& state : started)
            if (state.description == description)
                return &state;
        return nullptr;
    }

protected:
    void taskStarted(const Task& task) override { started.push_back(task.state()); }
    void taskUpdated(const Task& task) override
    {
        if (!cancelAt.empty() && task.description() == cancelAt)
            cancel();
    }
};

/// A tree read from YAML text.
inline std::unique_ptr<Properties> yaml(const std::string& text)
{
    auto tree = PropertiesYAML::createFromString(text);
    EXPECT_NE(tree, nullptr) << text;
    return tree ? std::move(tree) : std::make_unique<Properties>();
}

/// A folder of its own holding the files a test writes.
struct Files
{
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = (dir.path() / name).string();
        EXPECT_TRUE(Filesystem::File(path).writeText(text));
        return path;
    }
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
    std::string read(const std::string& name) const { return Filesystem::File(path(name)).readAll().value_or(""); }

    Filesystem::TemporaryDirectory dir;
};

} // namespace Ravelith::ML::test
