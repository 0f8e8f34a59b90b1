#pragma once

#include <omp.h>

#include <utility>

namespace Ravelith::ML::test {

/// Runs f with the given default OpenMP thread count, then restores the count it had.
template <typename F>
void withThreads(int threads, F&& f)
{
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::forward<F>(f)();
    omp_set_num_threads(before);
}

} // namespace Ravelith::ML::test
