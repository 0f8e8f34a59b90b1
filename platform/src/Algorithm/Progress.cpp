/*
 * Tracks running tasks and reports their start, changes and end through taskStarted, taskUpdated
 * and taskEnded. A Task registers itself on construction and removes itself on destruction; its
 * setters change the state under the owner's m_mutex and then call update(). As update() locks the
 * same mutex again, that mutex has to be recursive. A Task without a Progress keeps its state
 * without locking or reporting.
 */
#include <Ravelith/Algorithm/Progress.h>

#include <algorithm>

namespace Ravelith {

Progress::~Progress() = default;

// Returns copies taken under the lock, so the caller can read them while tasks go on changing.
std::vector<Progress::TaskState> Progress::tasks() const
{
    std::lock_guard lock(m_mutex);
    std::vector<TaskState> result;
    result.reserve(m_tasks.size());
    for (const Task* t : m_tasks)
        result.push_back(t->state());
    return result;
}

size_t Progress::numTasks() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

void Progress::add(Task* task)
{
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(task);
    // The hook runs with the lock held, so it must not wait for another thread that uses this
    // Progress.
    taskStarted(*task);
}

void Progress::update(Task* task)
{
    std::lock_guard lock(m_mutex);
    taskUpdated(*task);
}

void Progress::remove(Task* task)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_tasks.begin(), m_tasks.end(), task);
    // A task that is not listed ends without a report.
    if (it == m_tasks.end())
        return;
    m_tasks.erase(it);
    taskEnded(*task);
}

Progress::Task::Task(Progress* progress, int numSteps, std::string description) : m_progress(progress)
{
    // The state is filled before add(), because taskStarted already receives the task.
    m_state.description = std::move(description);
    m_state.numSteps = std::max(0, numSteps);
    if (m_progress)
        m_progress->add(this);
}

Progress::Task::~Task()
{
    // The Progress must outlive its tasks, as it is used here.
    if (m_progress)
        m_progress->remove(this);
}

void Progress::Task::setDescription(std::string description)
{
    if (m_progress)
    {
        std::lock_guard lock(m_progress->m_mutex);
        m_state.description = std::move(description);
        m_progress->update(this);
    }
    else
        m_state.description = std::move(description);
}

void Progress::Task::setNumSteps(int numSteps)
{
    auto apply = [&] {
        m_state.numSteps = std::max(0, numSteps);
        // A count of 0 sets no upper limit: at step 8, changing to 5 steps gives step 5, while
        // changing to 0 keeps 8.
        if (m_state.numSteps > 0)
            m_state.currentStep = std::min(m_state.currentStep, m_state.numSteps);
    };
    if (m_progress)
    {
        std::lock_guard lock(m_progress->m_mutex);
        apply();
        m_progress->update(this);
    }
    else
        apply();
}

void Progress::Task::setCurrentStep(int step)
{
    auto apply = [&] {
        step = std::max(0, step);
        if (m_state.numSteps > 0)
            step = std::min(step, m_state.numSteps);
        m_state.currentStep = step;
    };
    if (m_progress)
    {
        std::lock_guard lock(m_progress->m_mutex);
        apply();
        m_progress->update(this);
    }
    else
        apply();
}

void Progress::Task::setByteCount(uint64_t bytes)
{
    if (m_progress)
    {
        std::lock_guard lock(m_progress->m_mutex);
        m_state.byteCount = bytes;
        m_progress->update(this);
    }
    else
        m_state.byteCount = bytes;
}

bool Progress::Task::incrementStep(int steps)
{
    // Saturating: a very large step count must not overflow the current step.
    const long long next = static_cast<long long>(m_state.currentStep) + steps;
    // Negative steps go back, but not below 0.
    setCurrentStep(static_cast<int>(std::clamp<long long>(next, 0, 0x7fffffff)));
    // False tells the working loop to stop.
    return !wasCanceled();
}

bool Progress::Task::wasCanceled() const
{
    // Cancelling the Progress cancels all its tasks; the task's own flag affects it alone.
    return m_canceled.load() || (m_progress && m_progress->wasCanceled());
}

double Progress::Task::fraction() const
{
    if (m_state.numSteps <= 0)
        return 0.0;
    return static_cast<double>(m_state.currentStep) / m_state.numSteps;
}

} // namespace Ravelith
