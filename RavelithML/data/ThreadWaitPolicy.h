#pragma once

namespace Ravelith::ML {

/// How the OpenMP threads of the process wait for work between the library's parallel regions.
///
/// By default they spin for a while after each region. On an idle machine that saves the wake-up of the next
/// region; beside other busy processes the spinning threads take the CPUs from the threads that still have work,
/// and a run of short regions becomes many times slower. With OMP_WAIT_POLICY=passive waiting threads sleep at
/// once. The runtime reads the setting from the environment once, when the process loads it (before main), so a
/// host sets it in the environment it starts with, or calls restartWithPassiveThreadWaiting() first thing in main.

/// True when the environment chooses how OpenMP threads wait (OMP_WAIT_POLICY or GOMP_SPINCOUNT is set).
bool threadWaitPolicyChosen();

/// Starts the process's executable again, with the same command line and OMP_WAIT_POLICY=passive added to its
/// environment, unless the environment already chooses how OpenMP threads wait. Returns only when nothing was to be
/// done or the new start failed (the process then runs on with the runtime's defaults). Call it before the process
/// starts any thread or writes anything it needs to keep: the process is replaced.
void restartWithPassiveThreadWaiting();

} // namespace Ravelith::ML
