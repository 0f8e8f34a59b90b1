#include "PlatformIoFactory.h"

namespace Ravelith {

std::unique_ptr<AlgorithmFactory> makePlatformIoFactory()
{
    auto factory = std::make_unique<AlgorithmFactory>("IO");
    return factory;
}

} // namespace Ravelith
