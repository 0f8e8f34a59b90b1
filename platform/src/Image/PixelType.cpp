#include <Ravelith/Image/PixelType.h>

namespace Ravelith {

using enum PixelTypes::Type;

bool isValidPixelType(int code)
{
    switch (code)
    {
    case BYTE:
    case UBYTE:
    case SHORT:
    case USHORT:
    case INT:
    case UINT:
    case FLOAT:
    case DOUBLE:
    case HFLOAT: return true;
    default: return false;
    }
}

size_t pixelTypeSize(int code)
{
    switch (code)
    {
    case BYTE:
    case UBYTE: return 1;
    case SHORT:
    case USHORT: return 2;
    case INT:
    case UINT:
    case FLOAT:
    case HFLOAT: return 4;
    case DOUBLE: return 8;
    default: return 0;
    }
}

std::string pixelTypeString(int code)
{
    switch (code)
    {
    case BYTE: return "int8";
    case UBYTE: return "uint8";
    case SHORT: return "int16";
    case USHORT: return "uint16";
    case INT: return "int32";
    case UINT: return "uint32";
    case FLOAT: return "float";
    case DOUBLE: return "double";
    case HFLOAT: return "half";
    default: return "unknown";
    }
}

bool isIntegerPixelType(int code)
{
    return isValidPixelType(code) && code != FLOAT && code != DOUBLE && code != HFLOAT;
}

bool isSignedPixelType(int code)
{
    return code == BYTE || code == SHORT || code == INT || code == FLOAT || code == DOUBLE || code == HFLOAT;
}

} // namespace Ravelith
