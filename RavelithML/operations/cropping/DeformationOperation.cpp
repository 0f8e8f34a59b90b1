/*
 * Builds one free-form deformation per frame from a grid of control point displacements and
 * applies it to an item's elements. process() creates the deformations from the reference images
 * and keeps them in m_frameDeformations while the base class processes the item; the image,
 * keypoint and box methods read that list, which is emptied again at the end. Images have their
 * deformation attached and are then baked, while points and boxes are moved by DeformationWarp.
 * The configuration is checked in configure(), or at the latest when the first non-empty image set
 * is processed.
 */
#include <RavelithML/operations/cropping/DeformationOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/PlacedGeometry.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Ravelith::ML {

DeformationOperation::DeformationOperation(const Eigen::Vector3i& subdivisions,
                                           const std::vector<Eigen::Vector3f>& displacements, PaddingMode paddingMode,
                                           bool adjustSize)
    : Operation("DeformationOperation", Everything)
{
    p_displacements.setFiniteOnly();
    // "padding_mode" is read separately by configurePaddingMode() in configure(), ahead of the
    // base class's handling of the other keys.
    setManuallyConfiguredParameters({&p_paddingMode});
    p_numSubdivisions = subdivisions;
    p_displacements = displacements;
    p_paddingMode = paddingMode;
    p_adjustSize = adjustSize;
}

// Defined here, where BakeDeformationAlgorithm is a complete type; the header only
// forward-declares it, and the unique_ptr member needs the full type to delete it.
DeformationOperation::~DeformationOperation() = default;

namespace {

/// The control points of the subdivisions, counted where no subdivisions that an int holds overflow.
double controlPointCount(const Eigen::Vector3i& n)
{
    return (double(n.x()) + 1) * (double(n.y()) + 1) * (double(n.z()) + 1);
}

} // namespace

int DeformationOperation::numControlPoints() const
{
    // The clamp keeps the conversion from double defined when the count exceeds an int.
    return static_cast<int>(std::clamp(controlPointCount(p_numSubdivisions.value()),
                                       double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

void DeformationOperation::checkConfiguration() const
{
    const Eigen::Vector3i n = p_numSubdivisions.value();
    if (n.x() == 0 || n.y() == 0)
        throwOperationError("The number of subdivisions of any of x and y cannot be 0.");
    if (n.minCoeff() < 0)
        throwOperationError("Number of subdivisions must be positive or zero.");
    // One subdivision per axis needs 2 * 2 * 2 = 8 points. With equal axes, 1289 subdivisions
    // still fit (1290 cubed is 2146689000), while 1290 are refused. Passing this test also means
    // that numControlPoints() below is the exact count and not a clamped one.
    if (controlPointCount(n) > std::numeric_limits<int>::max())
        throwOperationError(fmt::format("Parameter '{}' asks for a grid of {}×{}×{} control points, more than a "
                                        "deformation can hold",
                                        p_numSubdivisions.name(), std::int64_t(n.x()) + 1, std::int64_t(n.y()) + 1,
                                        std::int64_t(n.z()) + 1));
    if (p_displacements.required() == ParamRequired::Yes &&
        p_displacements.value().size() != static_cast<size_t>(numControlPoints()))
        throwOperationError("Number of control points and displacements does not match");
    // Spares processImages() from repeating the checks for each element; configure() runs them
    // again regardless.
    m_configurationValidated = true;
}

std::shared_ptr<FreeFormDeformation> DeformationOperation::generateDeformation(SharedImage& image) const
{
    return deformationOver(image.descriptorWorld());
}

std::shared_ptr<FreeFormDeformation> DeformationOperation::generateDeformation(const SharedImageSet& images,
                                                                               int index) const
{
    return deformationOver(placedGeometry(images, index));
}

// Shared by both generateDeformation() overloads, which differ in where the frame's geometry comes
// from. It works on a copy of the subdivisions, so adapting them to a 2D frame leaves the
// parameter as configured.
std::shared_ptr<FreeFormDeformation> DeformationOperation::deformationOver(const ImageDescriptorWorld& geometry) const
{
    const int d = geometry.descriptor().dimension();
    Eigen::Vector3i n = p_numSubdivisions.value();
    if (d == 2)
    {
        if (n.x() == 0 && n.y() == 0)
            warnOperationUnexpectedBehaviour("Deformation for 2D input but only the z dimension number of subdivisions "
                                             "is positive - this operation will have no actual effect.");
        if (n.z() > 0)
        {
            // Flattening z leaves one layer of control points. Subdivisions (1, 1, 1) with 8
            // displacements then use the first 4, the z = 0 layer, and the rest are ignored.
            n.z() = 0;
            warnOperationUnexpectedBehaviour(
                "Received 2D image but control points have been specified for z dimension - will ignore last entries.");
        }
    }
    if (d == 3 && n.z() == 0)
        throwOperationError(
            "Deformation for 3D inputs is not implemented for the z number of subdivisions being equal to 0.");
    if (d != 2 && d != 3)
        throwOperationError("Deformation is only implemented for 2D or 3D inputs.");

    auto deformation = std::make_shared<FreeFormDeformation>(geometry);
    deformation->setSubdivisions(n, true);
    const Eigen::Vector3i g = deformation->gridSize();
    const std::vector<Eigen::Vector3f>& displacements = p_displacements.value();
    const size_t points = static_cast<size_t>(g.prod());
    // Stops at the shorter of list and grid, so extra displacements are not written outside the
    // grid and a short list leaves the remaining points unset.
    for (size_t i = 0; i < displacements.size() && i < points; ++i)
    {
        const int k = static_cast<int>(i);
        Eigen::Vector3f displacement = displacements[i];
        if (d == 2)
            displacement.z() = 0.0f;
        // Splits the running index into grid coordinates with x fastest. On a 3×2×2 grid, index 8
        // gives x = 8 % 3 = 2, y = (8 / 3) % 2 = 0 and z = 8 / 6 = 1.
        deformation->setDisplacement(Eigen::Vector3i(k % g.x(), (k / g.x()) % g.y(), k / (g.x() * g.y())),
                                     displacement);
    }
    return deformation;
}

void DeformationOperation::process(DataItem& item)
{
    m_frameDeformations.clear();
    // Without reference images there is no frame to lay the grid over, so the item is left as it
    // is, keypoints and boxes included.
    const std::shared_ptr<SharedImageSet> reference = DeformationWarp::referenceImages(item);
    if (!reference)
        return;
    // The frame deformations belong to this run however it ends.
    struct Clear
    {
        // Held by reference so that the destructor empties the member itself, also when generating
        // a deformation or processing an element throws.
        std::vector<std::shared_ptr<FreeFormDeformation>>& list;
        ~Clear() { list.clear(); }
    } clear{m_frameDeformations};
    for (int i = 0; i < reference->size(); ++i)
        m_frameDeformations.push_back(generateDeformation(*reference, i));
    // Must come after the list is filled: the per-element methods take their deformations from it.
    Operation::process(item);
}

std::shared_ptr<SharedImageSet> DeformationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    if (!m_configurationValidated)
        checkConfiguration();
    // All deformations first, so that a refused frame leaves no image with a deformation attached.
    std::vector<std::shared_ptr<FreeFormDeformation>> deformations;
    // Frame i shares the reference's deformation i. Frames beyond that list, and calls made
    // outside process() when the list is empty, get one generated from their own geometry.
    for (int i = 0; i < images->size(); ++i)
        deformations.push_back(static_cast<size_t>(i) < m_frameDeformations.size()
                                   ? m_frameDeformations[static_cast<size_t>(i)]
                                   : generateDeformation(*images, i));
    for (int i = 0; i < images->size(); ++i)
        images->get(i)->setDeformation(deformations[static_cast<size_t>(i)]);
    return DeformationWarp::bakeAttached(*this, m_bakeAlgorithm, *images, p_paddingMode.value(), p_adjustSize.value());
}

std::shared_ptr<KeypointSet> DeformationOperation::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    // Points have no frame geometry of their own to build a grid from, so they depend on the list
    // that process() filled.
    return DeformationWarp::movePoints(*this, std::move(keypoints), m_frameDeformations);
}

std::shared_ptr<BoundingBoxSet> DeformationOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
{
    return DeformationWarp::moveBoxes(*this, std::move(boxes), m_frameDeformations);
}

bool DeformationOperation::configure(const Properties& properties)
{
    if (!DeformationWarp::configurePaddingMode(*this, p_paddingMode, properties))
        return false;
    if (!Operation::configure(properties))
        return false;
    // Comes last because it compares the displacement list with the subdivisions, and both must
    // have been read by then.
    checkConfiguration();
    return true;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(DeformationOperation);
