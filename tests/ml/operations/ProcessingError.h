#pragma once

#include <RavelithML/operations/Operation.h>

#include <memory>
#include <string>

namespace OperationTesting {

/// The message of the operation error that processing the set raises, or "" when there is none.
inline std::string processingError(const Ravelith::ML::Operation& op, std::shared_ptr<Ravelith::SharedImageSet> set)
{
    try
    {
        op.processImages(std::move(set));
    }
    catch (const Ravelith::ML::OperationException& e)
    {
        return e.what();
    }
    return {};
}

} // namespace OperationTesting
