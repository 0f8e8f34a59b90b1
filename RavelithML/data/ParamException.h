#pragma once

#include <stdexcept>

namespace Ravelith::ML {

/// Raised by the readers that reject a word; the message is the bare text.
class ParamException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace Ravelith::ML
