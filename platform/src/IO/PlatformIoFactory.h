#pragma once

#include <Ravelith/Algorithm/AlgorithmFactory.h>

#include <memory>

namespace Ravelith {

/// The platform's own algorithm factory "IO": the container file and the image file readers and writers.
std::unique_ptr<AlgorithmFactory> makePlatformIoFactory();
/// The platform's own algorithm factory "Base": its image algorithms.
std::unique_ptr<AlgorithmFactory> makePlatformAlgorithmFactory();

} // namespace Ravelith
