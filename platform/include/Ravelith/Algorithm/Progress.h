#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Ravelith {

/// A receiver of progress reports. Work opens a Task on it, moves the task's current step forward and asks
/// the task whether the work was cancelled. A progress object may serve several tasks at once (nested or on
/// several threads); the observer hooks are called under the object's lock.
///
/// The base class records the running tasks and the cancellation request; user interfaces derive from it and
/// override the hooks.
class Progress
{
public:
    class Task;

    /// What an observer sees of a task.
    struct TaskState
    {
        std::string description;
        int numSteps = 0;
        int currentStep = 0;
        /// The bytes that the steps stand for in all (0: the steps count no bytes); see Task::setByteCount.
        uint64_t byteCount = 0;
    };

    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    virtual ~Progress();

    /// Asks every task on this object to stop; work notices it through Task::wasCanceled().
    void cancel() { m_canceled.store(true); }
    bool wasCanceled() const { return m_canceled.load(); }
    /// Clears a cancellation request so that the object can serve new work.
    void resetCancel() { m_canceled.store(false); }

    /// The states of the tasks that are running, in the order they were opened.
    std::vector<TaskState> tasks() const;
    size_t numTasks() const;

protected:
    /// Hooks for observers, called under the object's lock.
    virtual void taskStarted(const Task& task) { (void)task; }
    virtual void taskUpdated(const Task& task) { (void)task; }
    virtual void taskEnded(const Task& task) { (void)task; }

private:
    friend class Task;
    void add(Task* task);
    void update(Task* task);
    void remove(Task* task);

    mutable std::recursive_mutex m_mutex;
    std::vector<Task*> m_tasks;
    std::atomic<bool> m_canceled{false};
};

/// One piece of work of a known number of steps, reported to a Progress object while it lives. A task
/// without a progress object (null) is valid and reports nothing; it is never cancelled from outside.
class Progress::Task
{
public:
    Task(Progress* progress, int numSteps, std::string description = {});
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    Progress* progress() const { return m_progress; }

    const std::string& description() const { return m_state.description; }
    void setDescription(std::string description);

    int numSteps() const { return m_state.numSteps; }
    void setNumSteps(int numSteps);

    int currentStep() const { return m_state.currentStep; }
    /// Sets the current step, kept within 0 and numSteps() when the number of steps is known (above 0).
    void setCurrentStep(int step);
    /// Moves the current step forward; returns false when the work was cancelled, so that loops can write
    /// `if (!task.incrementStep()) return;`.
    bool incrementStep(int steps = 1);

    /// For work measured in bytes (a file written): the bytes that the task's steps stand for in all, step k of n
    /// standing for k/n of them, so that a display can show bytes done of all; 0 (the default) when the steps count
    /// no bytes. The steps stay the unit of the task, so that work of more bytes than steps can hold is counted too.
    uint64_t byteCount() const { return m_state.byteCount; }
    void setByteCount(uint64_t bytes);

    /// Cancels this task alone.
    void cancel() { m_canceled.store(true); }
    /// True when this task or its progress object was cancelled.
    bool wasCanceled() const;

    /// Fraction done in [0, 1]; 0 while the number of steps is unknown.
    double fraction() const;

    const TaskState& state() const { return m_state; }

private:
    Progress* m_progress;
    TaskState m_state;
    std::atomic<bool> m_canceled{false};
};

} // namespace Ravelith
