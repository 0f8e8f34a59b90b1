#pragma once

#include <Ravelith/Host/AlgorithmController.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

/// The library's controller factory, named "ML": it recognises the library's algorithms by their run-time
/// type and creates their controllers, the library's own or the host's generic ones. The first row of table()
/// whose class the algorithm is an instance of decides; other algorithms get none.
class MLAlgorithmControllerFactory : public AlgorithmControllerFactory
{
public:
    /// Which controller a row creates.
    enum class ControllerKind
    {
        Own,     ///< the library's controller of the class, built from the algorithm alone
        Default, ///< the host's DefaultAlgorithmController with an empty title and the row's two flags
        Io,      ///< the host's IoController with the row's two flags
    };

    struct Row
    {
        const char* algorithmClass;
        const char* controllerClass;
        ControllerKind kind;
        bool firstFlag;
        bool secondFlag;
        /// Whether the algorithm is an instance of the row's class; null while the class is not part of the
        /// library (the row is then skipped).
        bool (*matches)(const Algorithm* algorithm);
        /// The row's controller for an algorithm that matches.
        std::unique_ptr<AlgorithmController> (*create)(Algorithm* algorithm, const Row& row);
    };

    /// Every algorithm class the factory knows, in the order they are tested.
    static const std::vector<Row>& table();

    MLAlgorithmControllerFactory();
    ~MLAlgorithmControllerFactory() override;

    /// A new controller for the algorithm, or null for null and for algorithms of no row.
    std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const override;
};

} // namespace Ravelith::ML
