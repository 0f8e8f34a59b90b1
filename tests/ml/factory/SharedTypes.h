#pragma once

// Types that the tests and the loadable test module both use, to check that they reach the same objects.
#include <RavelithML/factory/Factory.h>
#include <RavelithML/factory/Registry.h>

#include <Ravelith/Core/Properties.h>

#include <optional>
#include <string>

namespace Ravelith::ML::testing {

struct SharedOperation
{
    virtual ~SharedOperation() = default;
    virtual std::string origin() const = 0;
};

using SharedOperationFactory = Factory<SharedOperation, std::optional<const Properties>>;
using SharedFactoryRegistry = Registry<SharedOperationFactory>;

} // namespace Ravelith::ML::testing
