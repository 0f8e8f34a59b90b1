#pragma once

#include <Ravelith/Core/Log.h>

namespace Ravelith::ML::testing {

/// Sets the global log level for one test and restores it (and the category filters) afterwards.
struct LogLevelGuard
{
    explicit LogLevelGuard(int level = 0) { Log::g_globalLevel = level; }
    ~LogLevelGuard()
    {
        Log::g_globalLevel = saved;
        Log::clearCategoryLevels();
    }
    int saved = Log::g_globalLevel.load();
};

} // namespace Ravelith::ML::testing
