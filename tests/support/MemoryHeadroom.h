#pragma once

// Code run where memory runs short, for the tests of what a failed allocation does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace Ravelith::TestSupport {

/// Expects the check to hold in a process of its own (a death test) that may map at most `headroom` bytes more
/// than it holds when the check starts, so that larger allocations fail. Unless `attemptsEndTheProcess`, the
/// address sanitizer is asked to let such an allocation fail as it does without it; otherwise the sanitizer ends
/// the process at the first attempt, which fails the expectation.
inline void expectWithMemoryHeadroom(std::size_t headroom, const std::function<bool()>& check,
                                     bool attemptsEndTheProcess = false)
{
    auto underLimit = [&] {
        long sizeKb = -1;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                sizeKb = std::strtol(line.c_str() + 7, nullptr, 10);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::min(limit.rlim_max, static_cast<rlim_t>(sizeKb) * 1024 + headroom);
        if (sizeKb <= 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(2);
        _exit(check() ? 0 : 1);
    };
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options ? options : "";
    if (!attemptsEndTheProcess)
        setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(underLimit(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
    if (options)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

} // namespace Ravelith::TestSupport
