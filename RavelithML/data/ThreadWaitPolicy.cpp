#include <RavelithML/data/ThreadWaitPolicy.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace Ravelith::ML {

namespace {
constexpr const char* PolicyVariable = "OMP_WAIT_POLICY";
constexpr const char* SpinCountVariable = "GOMP_SPINCOUNT";
} // namespace

bool threadWaitPolicyChosen()
{
    return std::getenv(PolicyVariable) || std::getenv(SpinCountVariable);
}

void restartWithPassiveThreadWaiting()
{
    if (threadWaitPolicyChosen())
        return;
    // The command line as the process started, each word ended by a zero byte.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (line.empty() || line.back() != '\0')
        return;
    std::vector<std::string> words;
    for (std::size_t start = 0; start < line.size();)
    {
        const std::size_t end = line.find('\0', start);
        words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (setenv(PolicyVariable, "passive", 1) != 0)
        return;
    std::fflush(nullptr);
    execv("/proc/self/exe", argv.data());
    // Not started again: this process keeps what its runtime read at load time.
    unsetenv(PolicyVariable);
}

} // namespace Ravelith::ML
