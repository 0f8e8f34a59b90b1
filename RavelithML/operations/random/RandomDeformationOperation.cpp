/*
 * Fills the control-point grid of a wrapped deformation with random displacements. The constructor
 * builds the inner operation with a zero displacement for each control point, and
 * randomizeOperation replaces that list with fresh draws. In both places the length of the list
 * comes from the inner operation's own count, so the two stay in step with its subdivisions.
 */
#include <RavelithML/operations/random/RandomDeformationOperation.h>

#include <RavelithML/data/DataElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <memory>
#include <vector>

namespace Ravelith::ML {

namespace {

// The operation is first made without displacements because only the finished object can tell how
// many it needs; zero vectors then fill the list.
std::unique_ptr<DeformationOperation> makeDeformation(const Eigen::Vector3i& subdivisions, PaddingMode paddingMode,
                                                      bool adjustSize)
{
    // The inner operation's count, which no subdivisions overflow (its configuration refuses those of more points
    // than an int counts).
    auto deformation = std::make_unique<DeformationOperation>(subdivisions, std::vector<Eigen::Vector3f>{}, paddingMode,
                                                              adjustSize);
    const int count = deformation->numControlPoints();
    // A count that is not positive gives an empty list; cast directly, a negative one would turn
    // into a huge size.
    deformation->p_displacements.setValue(std::vector<Eigen::Vector3f>(static_cast<size_t>(count > 0 ? count : 0),
                                                                       Eigen::Vector3f::Zero()));
    return deformation;
}

} // namespace

RandomDeformationOperation::RandomDeformationOperation(const Eigen::Vector3i& subdivisions, float maxAbsDisplacement,
                                                       PaddingMode paddingMode, float probability, bool adjustSize)
    : RandomOperation<DeformationOperation>("RandomDeformationOperation",
                                            makeDeformation(subdivisions, paddingMode, adjustSize),
                                            static_cast<double>(probability))
    , p_maxAbsDisplacement("max_abs_displacement", 1.0f, this, ParamRequired::Yes)
{
    p_maxAbsDisplacement.setFiniteOnly();
    p_maxAbsDisplacement.setValue(maxAbsDisplacement);
    setDrawnFrom(p_maxAbsDisplacement, m_operation->p_displacements);
    setRandomizedParameters({&m_operation->p_displacements});
}

RandomDeformationOperation::~RandomDeformationOperation() = default;

void RandomDeformationOperation::randomizeOperation(const DataElement* element)
{
    if (!element)
        return;
    const bool volume = element->dimension() > 2;
    // The grid has to be flattened before the control points are counted below, since the number
    // of displacements must match the flat grid.
    if (!volume)
    {
        Eigen::Vector3i subdivisions = m_operation->p_numSubdivisions.value();
        subdivisions.z() = 0;
        m_operation->p_numSubdivisions.setValue(subdivisions);
    }
    const int count = m_operation->numControlPoints();
    std::vector<Eigen::Vector3f> displacements(static_cast<size_t>(count > 0 ? count : 0));
    const float bound = p_maxAbsDisplacement.value();
    auto& generator = randomGenerator();
    for (Eigen::Vector3f& displacement : displacements)
    {
        // Planar data skips the z draw instead of discarding it, so a point uses two random
        // numbers there and three in a volume. The order z, y, x is part of what a seed
        // reproduces.
        displacement.z() = volume ? generator.getUniformReal<float>(-bound, bound) : 0.0f;
        displacement.y() = generator.getUniformReal<float>(-bound, bound);
        displacement.x() = generator.getUniformReal<float>(-bound, bound);
    }
    m_operation->p_displacements.setValue(displacements);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomDeformationOperation);
