/*
 * Turns a path into data by asking the registry for compatible descriptors and running an
 * algorithm made from one of them. An empty or missing path, or no usable descriptor, gives an
 * empty optional.
 */
#include <Ravelith/IO/FileLoader.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Algorithm/IoAlgorithm.h>
#include <Ravelith/Core/Log.h>

namespace Ravelith::IO {

std::optional<OwningDataList> FileLoader::load(const Filesystem::Path& path) const
{
    if (path.string().empty() || !path.exists())
        return std::nullopt;
    const FactoryRegistry& registry = FactoryRegistry::get();
    for (const AlgorithmFactory::Descriptor& descriptor : registry.compatibleIoDescriptors(path))
    {
        if (descriptor.id.empty())
            continue;
        std::unique_ptr<IoAlgorithm> algorithm = registry.instantiateIoAlgorithm(descriptor.id, DataList());
        if (!algorithm)
            continue;
        // The algorithm is created without input data, so the location must be set before
        // compute() to tell it what to read.
        algorithm->setLocation(path.string());
        algorithm->compute();
        if (algorithm->status() != Algorithm::Success)
        {
            Log::write(Log::Debug, "IO.FileLoader", "{} could not read {}", descriptor.id, path.string());
            return std::nullopt;
        }
        return algorithm->takeOutput();
    }
    return std::nullopt;
}

} // namespace Ravelith::IO
