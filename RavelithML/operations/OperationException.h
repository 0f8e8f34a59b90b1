#pragma once

#include <stdexcept>
#include <string>

namespace Ravelith::ML {

/// The error of an operation: a run-time error whose what() is the text it was made with.
class OperationException : public std::runtime_error
{
public:
    explicit OperationException(const std::string& text);
    explicit OperationException(const char* text);
    ~OperationException() override;
};

} // namespace Ravelith::ML
