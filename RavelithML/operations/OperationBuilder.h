#pragma once

#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/TypeName.h>
#include <RavelithML/operations/OperationException.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <memory>
#include <optional>
#include <string>

namespace Ravelith::ML {

/// The builder of the operation (or sampler) X in an operation factory.
///
/// Makes an X with its defaults. Without properties it is returned as it is; with properties it is configured
/// from them, and a refused configuration (configure() false, or an OperationException) is logged under X's
/// type name and gives null; the reason that configure() recorded, or else this text, is the reason of a
/// CreationFailure. Any other exception passes to the caller; the new X is destroyed first.
template <typename X>
std::unique_ptr<X> makeUniqueOperation(std::optional<const Properties> properties)
{
    auto operation = std::make_unique<X>();
    if (!properties)
        return operation;
    try
    {
        if (operation->configure(*properties))
            return operation;
        Log::write(Log::Error, detail::rawTypeName<X>(), "Failed to configure operation with the given properties.");
        CreationFailure::record("Failed to configure operation with the given properties.");
    }
    catch (const OperationException& e)
    {
        Log::write(Log::Error, detail::rawTypeName<X>(), "{}", e);
        CreationFailure::record(e);
    }
    return nullptr;
}

} // namespace Ravelith::ML
