/*
 * Draws the half kernel size for the wrapped smoothing from one pair of bounds shared by all axes.
 * The unit flag lives in the wrapped operation and is read at each draw, where it decides the
 * upper bound. The element plays no part, so a null one still leads to a new draw.
 */
#include <RavelithML/operations/random/RandomSmoothOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <limits>
#include <memory>

namespace Ravelith::ML {

RandomSmoothOperation::RandomSmoothOperation(const std::optional<Eigen::Vector2d>& halfKernelBounds,
                                             bool kernelSizeInMm, bool isotropic, double probability)
    : RandomOperation<SmoothOperation>("RandomSmoothOperation",
                                       std::make_unique<SmoothOperation>(Eigen::Vector3d::Ones(), kernelSizeInMm),
                                       probability)
    , p_halfKernelBounds("half_kernel_bounds", Eigen::Vector2d(1.0, 1.0), this)
    , p_isotropic("isotropic", true, this)
{
    p_halfKernelBounds.setFiniteOnly();
    // The half sizes drawn within the bounds, as the smoothing takes them.
    p_halfKernelBounds.setRange(0.0, std::numeric_limits<double>::infinity());
    p_halfKernelBounds.setValue(halfKernelBounds);
    p_isotropic.setValue(isotropic);
    setDrawnFrom(p_halfKernelBounds, m_operation->p_halfKernelSize);
    setRandomizedParameters({&m_operation->p_halfKernelSize});
}

RandomSmoothOperation::~RandomSmoothOperation() = default;

void RandomSmoothOperation::randomizeOperation(const DataElement* /*element*/)
{
    const std::optional<Eigen::Vector2d>& bounds = p_halfKernelBounds.value();
    // The parameter is optional and can be empty, so it is tested before being dereferenced.
    if (!bounds)
        throwOperationError("half_kernel_bounds holds no value.");
    const double lower = (*bounds)[0];
    // The bounds (1, 1) therefore mean a draw between 1 and 2 in voxels, but exactly 1 in
    // millimetres.
    const double upper = m_operation->p_kernelSizeInMm.value() ? (*bounds)[1] : (*bounds)[1] + 1.0;
    auto& generator = randomGenerator();
    Eigen::Vector3d half;
    // The isotropic case consumes one random number and the other three, so switching the flag
    // also shifts the values later draws get from a seeded generator.
    if (p_isotropic.value())
        half = Eigen::Vector3d::Constant(generator.getUniformReal<double>(lower, upper));
    else
        for (int axis = 0; axis < 3; ++axis)
            half[axis] = generator.getUniformReal<double>(lower, upper);
    m_operation->p_halfKernelSize.setValue(half);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomSmoothOperation);
