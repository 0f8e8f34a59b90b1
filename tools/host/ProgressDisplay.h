#pragma once

#include "Host.h"

#include <Ravelith/Algorithm/Progress.h>

#include <memory>
#include <string>

namespace Ravelith::Tool {

/// Writes the line to standard error. While a progress line stands on the terminal, it is cleared first and
/// drawn again below the line, so that the two never mix; lines from several threads stay whole. It stays one line:
/// a line break that a name brings into it is shown as an escape, as the other control characters are.
void writeErrorLine(const std::string& line);

/// Writes a text that may run over several lines (a message of the library's log) as writeErrorLine() writes a
/// line, its line breaks kept.
void writeErrorText(const std::string& text);

/// Shows the progress of the tasks reported to it on standard error; nothing with --quiet. The task shown is the
/// one started last of those still running (the innermost of nested tasks).
///
/// A task whose text changes has phases: each text is a phase that ends with its own line "<text> k/n in <time>",
/// the time being the phase's, and the steps of such a task are not used to estimate what remains. A task that
/// counts bytes (Progress::Task::byteCount) shows the bytes done of all in place of its steps.
///
/// On a terminal, one line is redrawn in place: the task's text, step k of n, the percentage, the time since the
/// task (or its phase) started and an estimate of what remains, at most 10 times a second and at least once a
/// second while a task runs. When a task or phase ends, its end line stays.
///
/// Elsewhere (a pipe, a log file), a task prints its text when it starts and when the text changes, its end lines,
/// and between them a line with the steps, percentage and times of the tasks whose steps moved, at most every
/// progressLineInterval() seconds.
///
/// No estimate is shown after the work it estimates may be done: not on the last step, and not for a task shown
/// again after a task started within it ended, until its step moves. Steps are shown as redraws and log lines
/// some time after they are reported, never at once, so that the step that ends a phase, reported just before its
/// new text, is not shown as a step of the phase.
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
