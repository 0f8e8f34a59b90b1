#pragma once

#include "Host.h"

#include <Ravelith/Algorithm/Progress.h>

#include <memory>
#include <string>

namespace Ravelith::Tool {

/// Writes the line to standard error. While a progress line stands on the terminal, it is cleared first and
/// drawn again below the line, so that the two never mix; lines from several threads stay whole.
void writeErrorLine(const std::string& line);

/// Shows the progress of the tasks reported to it on standard error; nothing with --quiet. The task shown is the
/// one started last of those still running (the innermost of nested tasks).
///
/// On a terminal, one line is redrawn in place: the task's text, step k of n, the percentage, the time since the
/// task started and an estimate of what remains, at most 10 times a second and at least once a second while a task
/// runs. When a task ends, its line "<text> k/n in <time>" stays.
///
/// Elsewhere (a pipe, a log file), a task prints its text when it starts and when the text changes, then a line
/// with its step, percentage and times at most every progressLineInterval() seconds, and its end line.
class ProgressDisplay : public Progress
{
public:
    explicit ProgressDisplay(const HostOptions& options);
    ~ProgressDisplay() override;

protected:
    void taskStarted(const Task& task) override;
    void taskUpdated(const Task& task) override;
    void taskEnded(const Task& task) override;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

/// The seconds between two progress lines of a task when standard error is not a terminal: the environment's
/// RAVELITH_PROGRESS_INTERVAL (a number of seconds, 0 or more), else 5.
double progressLineInterval();

} // namespace Ravelith::Tool
