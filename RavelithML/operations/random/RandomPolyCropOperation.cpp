/*
 * Draws a fresh set of 3D points for the wrapped polygon crop and stores it in that operation's
 * point parameter. The element's image set supplies one reference image, used only to settle the
 * dimension, which in turn fixes the largest radius allowed and the coordinates to fill. Both
 * parameters are checked before the stored points are touched, so a refused setting leaves the
 * earlier points in place. Points come from rejection sampling, with a bounded number of tries for
 * each.
 */
#include <RavelithML/operations/random/RandomPolyCropOperation.h>

#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Image/Image.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <vector>

namespace Ravelith::ML {

RandomPolyCropOperation::RandomPolyCropOperation(const Eigen::Vector2i& numberRange, double minRadius,
                                                 double probability)
    : RandomOperation<PolyCropOperation>("RandomPolyCropOperation", std::make_unique<PolyCropOperation>(), probability)
    , p_numberRange("number_range", Eigen::Vector2i(5, 10), this, ParamRequired::Yes)
    , p_minRadius("min_radius", 1.0, this, ParamRequired::Yes)
{
    p_minRadius.setFiniteOnly();
    p_minRadius.setAttribute("step", "0.1");
    p_numberRange.setValue(numberRange);
    p_minRadius.setValue(minRadius);
    setRandomizedParameters({&m_operation->p_points});
}

RandomPolyCropOperation::~RandomPolyCropOperation() = default;

void RandomPolyCropOperation::randomizeOperation(const DataElement* element)
{
    const auto* imageElement = dynamic_cast<const SISBasedElement*>(element);
    const std::shared_ptr<SharedImageSet> images = imageElement ? imageElement->sis() : nullptr;
    // An element of another type, a missing set and an empty set all end up as a null reference,
    // and then the wrapped operation keeps the points it had.
    const Image* reference = images && !images->empty() ? images->img(-1) : nullptr;
    if (!reference)
        return;
    const int dimension = reference->slices() > 1 ? 3 : (reference->height() > 1 ? 2 : 1);
    const double radius = p_minRadius.value();
    // A corner of [-1, 1]^D is the farthest point from the centre, at distance √D, so a larger
    // radius could never be met. In 2D the limit is about 1.414: a radius of 1.4 passes and 1.5 is
    // refused.
    const double limit = std::sqrt(static_cast<double>(dimension));
    if (radius >= limit)
        throwOperationError(fmt::format("Got minRadius = {} while it must be less than {}", radius, limit));
    const Eigen::Vector2i& number = p_numberRange.value();
    if (number[0] > number[1])
        throwOperationError("lower bound of number of points higher than upper bound.");

    auto& generator = randomGenerator();
    std::vector<Eigen::Vector3d> points;
    // Clears the previous run's points before the first draw.
    m_operation->p_points.setValue(points);
    const int count = generator.getUniformInteger<int>(number[0], number[1]);
    for (int index = 0; index < count; ++index)
    {
        for (int tries = 0;; ++tries)
        {
            // Tested before drawing, so exactly kMaxTriesPerPoint candidates are examined. The
            // points accepted so far are stored before the error is raised.
            if (tries == kMaxTriesPerPoint)
            {
                m_operation->p_points.setValue(points);
                throwOperationError(fmt::format("Could not draw a point outside minRadius = {} after {} tries.", radius,
                                                kMaxTriesPerPoint));
            }
            Eigen::Vector3d point = Eigen::Vector3d::Zero();
            if (dimension == 2)
            {
                // y is drawn before x, and z stays 0. Swapping the statements would hand the same
                // random numbers to other coordinates and change seeded results.
                point.y() = generator.getUniformReal<double>(-1.0, 1.0);
                point.x() = generator.getUniformReal<double>(-1.0, 1.0);
            }
            else
            {
                point.z() = generator.getUniformReal<double>(-1.0, 1.0);
                point.y() = generator.getUniformReal<double>(-1.0, 1.0);
                point.x() = generator.getUniformReal<double>(-1.0, 1.0);
            }
            // With radius 1 in 2D the disc covers π/4 of the square, so about 21% of candidates
            // pass; the rate falls towards zero as the radius nears the limit.
            if (point.norm() >= radius)
            {
                points.push_back(point);
                break;
            }
        }
    }
    m_operation->p_points.setValue(points);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomPolyCropOperation);
