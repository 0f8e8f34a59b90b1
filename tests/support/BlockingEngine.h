#pragma once

#include <support/Gate.h>
#include <support/TestEngines.h>

#include <memory>
#include <vector>

namespace Ravelith::ML::test {

/// Like IdentityEngine, but every prediction first keeps a copy of the images of its first input field (see inputs())
/// and passes the process-wide gate(): while the gate is closed it waits there until the test lets it through. The
/// gate starts open. The engine's name is "blocking".
class BlockingEngine : public IdentityEngine
{
public:
    BlockingEngine() : IdentityEngine("blocking") {}
    DataItem predict(const DataItem& item) override;

    static Gate& gate();
    /// Copies of the images of every prediction's first input field, in the order of arrival at the gate.
    static std::vector<std::shared_ptr<SharedImageSet>> inputs();
    /// Opens the gate and forgets arrivals and inputs.
    static void reset();

    /// Registers "blocking" in "CppEngineFactory" while it lives, with the gate open and no inputs kept before and
    /// after.
    class Registered
    {
    public:
        Registered();
        ~Registered();
        Registered(const Registered&) = delete;
        Registered& operator=(const Registered&) = delete;
    };
};

} // namespace Ravelith::ML::test
