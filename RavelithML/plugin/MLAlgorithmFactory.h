#pragma once

#include <Ravelith/Algorithm/AlgorithmFactory.h>

#include <cstdint>
#include <vector>

namespace Ravelith::ML {

/// The library's algorithm factory, named "ML": constructing it files the library's host algorithms, each
/// under "ML." and its name, with its menu path and attribute flags, in the order of table(), and then adds
/// the keypoint-set, box-set and data-item container plug-ins to the platform's container file format.
class MLAlgorithmFactory : public AlgorithmFactory
{
public:
    /// One host algorithm of the library.
    struct Row
    {
        const char* className; ///< the algorithm class
        const char* name;      ///< the name filed (the class name without "Algorithm")
        const char* menuPath;
        uint32_t attributes;
        bool io; ///< a file algorithm (its class derives from IoAlgorithm)
        /// Registers the row's class with the factory; null while the class is not part of the library.
        void (*file)(MLAlgorithmFactory& factory, const Row& row);
    };

    /// Every host algorithm of the library, in registration order.
    static const std::vector<Row>& table();

    MLAlgorithmFactory();
    ~MLAlgorithmFactory() override;
};

} // namespace Ravelith::ML
