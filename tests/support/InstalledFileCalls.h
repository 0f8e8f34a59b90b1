#pragma once

// The platform's set of calls (platform/src/Core/FileCalls.h) of a test, in use while the object lives; the calls
// before it come back after. Its calls are the kernel's but for those that the test's class overrides. It is installed
// before the class that derives from it is whole: a test installs it while no other thread reaches a file.
#include <Core/FileCalls.h>

namespace Ravelith::Testing {

class InstalledFileCalls : public Filesystem::FileCalls
{
public:
    InstalledFileCalls() { m_before = Filesystem::installFileCalls(this); }
    ~InstalledFileCalls() override { Filesystem::installFileCalls(m_before); }
    InstalledFileCalls(const InstalledFileCalls&) = delete;
    InstalledFileCalls& operator=(const InstalledFileCalls&) = delete;

private:
    Filesystem::FileCalls* m_before = nullptr;
};

} // namespace Ravelith::Testing
