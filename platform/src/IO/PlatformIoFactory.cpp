/*
 * Registers the platform's algorithm classes, each under its own name and a semicolon-separated
 * string, in two separate factories. Each call builds a new factory and hands its ownership to the
 * caller, so nothing is shared between calls. A class has to be registered here before either
 * factory can know it.
 */
#include "PlatformIoFactory.h"

#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/IO/ImageIoAlgorithm.h>
#include <Ravelith/IO/MetaImageIoAlgorithm.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/IO/RavelithFileIoAlgorithm.h>

namespace Ravelith {

std::unique_ptr<AlgorithmFactory> makePlatformIoFactory()
{
    auto factory = std::make_unique<AlgorithmFactory>("IO");
    factory->registerAlgorithm<RavelithFileIoAlgorithm>("RavelithFileIo", "IO;Ravelith File");
    factory->registerAlgorithm<MetaImageIoAlgorithm>("MetaImageIo", "IO;MetaImage File");
    factory->registerAlgorithm<ImageIoAlgorithm>("ImageIo", "IO;Image File");
    factory->registerAlgorithm<NiftiIoAlgorithm>("NiftiIo", "IO;NIfTI File");
    return factory;
}

std::unique_ptr<AlgorithmFactory> makePlatformAlgorithmFactory()
{
    auto factory = std::make_unique<AlgorithmFactory>("Base");
    factory->registerAlgorithm<ImageResamplingAlgorithm>("ImageResampling", "Image Operations;Resample");
    return factory;
}

} // namespace Ravelith
