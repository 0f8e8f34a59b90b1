#pragma once

#include <Ravelith/Graph/Graph.h>

#include <string>
#include <vector>

namespace GraphTesting {

/// The names of the descriptors, in order.
inline std::vector<std::string> featureNames(const std::vector<Ravelith::Graph::FeatureDescriptor>& descriptors)
{
    std::vector<std::string> result;
    for (const auto& d : descriptors)
        result.push_back(d.name);
    return result;
}

} // namespace GraphTesting
