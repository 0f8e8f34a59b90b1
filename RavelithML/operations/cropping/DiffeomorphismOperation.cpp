/*
 * Turns a stationary velocity field into one dense deformation per frame and warps a whole item
 * with them. process() is the entry: it fills m_deformations by scaling and squaring or by flow
 * steps, flattens those of single-slice frames, and then runs the base class process.
 * processImages(), processPoints() and processBoxes() read that list, which is emptied when
 * process() ends. The bake algorithm is kept between calls and serves both the squaring steps and
 * the final image warp, so each use has to set its own sampling.
 */
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/InverseVelocityFieldComponent.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperationTrees.h>

#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>
#include <Ravelith/Algorithm/ImageResamplingAlgorithm.h>
#include <Ravelith/Algorithm/VectorFieldFlowAlgorithm.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <cmath>
#include <string>

// These three pair with the extern declarations of the trees header, one for each expression shape
// assigned to a SetLeaf here: the scaling and the sum in scalingAndSquaring(), the negation in
// processImages().
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::DiffeomorphismTrees::SetLeaf,
                                          Ravelith::ML::DiffeomorphismTrees::Scaling);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::DiffeomorphismTrees::SetLeaf,
                                          Ravelith::ML::DiffeomorphismTrees::SquaringSum);
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::DiffeomorphismTrees::SetLeaf,
                                          Ravelith::ML::DiffeomorphismTrees::Negation);

namespace Ravelith::ML {

namespace {

using DiffeomorphismTrees::SetLeaf;

/// Attaches to every image of the set a dense deformation whose displacement is the image itself.
void attachSelfDeformations(SharedImageSet& field)
{
    for (int i = 0; i < field.size(); ++i)
    {
        SharedImage* image = field.get(i);
        auto dense = std::make_shared<GlDenseDeformation>(image);
        dense->setDisplacement(image);
        image->setDeformation(std::move(dense));
    }
}

/// Removes from a dense deformation of a single-slice frame the displacement along the frame's normal (the
/// gradient of its image z under the world-to-image matrix), so that the frame's pixels and points stay in its
/// plane.
void keepWithinPlane(Deformation* deformation, const Eigen::Matrix4d& worldToImage)
{
    auto* dense = dynamic_cast<GlDenseDeformation*>(deformation);
    // The first three entries of row 2 tell how image z changes along each world axis. With an
    // identity matrix the gradient is (0, 0, 1), and a displacement of (1, 2, 3) becomes (1, 2,
    // 0).
    const Eigen::Vector3d gradient = worldToImage.block<1, 3>(2, 0).transpose();
    // The negated comparison also turns away a NaN norm, and a zero gradient has no direction to
    // normalise.
    if (!dense || !dense->hasDisplacement() || !(gradient.norm() > 0.0))
        return;
    const Eigen::Vector3d normal = gradient.normalized();
    std::vector<Eigen::Vector3d> values = dense->values();
    const auto count = static_cast<std::ptrdiff_t>(values.size());
#pragma omp parallel for schedule(static) if (count > 65536)
    // Each pass writes just its own entry, so the threads need no locking; up to 65536 values the
    // loop runs on one thread.
    for (std::ptrdiff_t v = 0; v < count; ++v)
        values[static_cast<size_t>(v)] -= normal * normal.dot(values[static_cast<size_t>(v)]);
    dense->setDisplacementValues(std::move(values));
}

} // namespace

DiffeomorphismOperation::DiffeomorphismOperation(std::shared_ptr<SharedImageSet> field, PaddingMode paddingMode,
                                                 bool adjustSize, bool scaleAndSquare, int numIntegrationSteps)
    : InvertibleOperation("DiffeomorphismOperation", Everything)
    , velocityField(std::move(field))
{
    // configure() reads the padding mode itself, so it is marked as manually configured here.
    setManuallyConfiguredParameters({&p_paddingMode});
    p_paddingMode = paddingMode;
    p_adjustSize = adjustSize;
    p_scaleAndSquare = scaleAndSquare;
    p_numIntegrationSteps = numIntegrationSteps;
}

// Defined here because the header only forward-declares BakeDeformationAlgorithm, and unique_ptr
// needs the complete type to delete it.
DiffeomorphismOperation::~DiffeomorphismOperation() = default;

bool DiffeomorphismOperation::configure(const Properties& properties)
{
    if (!DeformationWarp::configurePaddingMode(*this, p_paddingMode, properties))
        return false;
    return Operation::configure(properties);
}

Operation::Specs DiffeomorphismOperation::getInverseSpecsImpl() const
{
    // The inverse gets this operation's own configuration, so it integrates with the same scheme
    // and step count.
    return Specs("InvertDiffeomorphism", configuration(), Phase::Always);
}

void DiffeomorphismOperation::process(DataItem& item)
{
    // Both integration methods append to the list, so entries left by a direct call of
    // scalingAndSquaring() have to go first.
    m_deformations.clear();
    const std::shared_ptr<SharedImageSet> reference = DeformationWarp::referenceImages(item);
    // Without a reference set there is no grid to integrate on, and the item is left as it is, its
    // points and boxes included.
    if (!reference)
        return;
    if (!velocityField || reference->size() != velocityField->size())
        throwOperationError("Expected one velocity field for each image in the SharedImageSet.");
    // The guard empties the list on every way out, including an exception from the integration or
    // from the base class.
    struct Clear
    {
        std::vector<std::shared_ptr<Deformation>>& list;
        ~Clear() { list.clear(); }
    } clear{m_deformations};
    if (p_scaleAndSquare.value())
        scalingAndSquaring(reference);
    else
        flowIntegration(*reference);
    // This has to come before the base class process, so that images, points and boxes all see the
    // same flattened displacement.
    for (size_t f = 0; f < m_deformations.size() && f < static_cast<size_t>(reference->size()); ++f)
        if (reference->get(static_cast<int>(f))->descriptor().slices() == 1)
            keepWithinPlane(m_deformations[f].get(), reference->matrix(static_cast<int>(f)));
    Operation::process(item);
}

void DiffeomorphismOperation::scalingAndSquaring(const std::shared_ptr<SharedImageSet>& reference)
{
    if (!velocityField)
        throwOperationError("Expected one velocity field for each image in the SharedImageSet.");
    ImageResamplingAlgorithm resampling(velocityField.get(), reference.get());
    resampling.compute();
    std::shared_ptr<SharedImageSet> u = resampling.takeOutput().extractFirstImage();
    if (!u)
        throwOperationError("Resampling algorithm failed.");

    const int steps = p_numIntegrationSteps.value();
    {
        SetLeaf field(*u);
        // Five steps divide by 2^5 = 32, and each later step doubles the flow. A constant field of
        // 8 starts at 0.25 and grows through 0.5, 1, 2 and 4 back to 8. With zero steps the
        // resampled field is used as the displacement itself.
        field = field / ImageMath::Scalar<double>(std::pow(2.0, static_cast<double>(steps)));
    }
    // bakeAttached() works on the same object and leaves its own wrap mode, interpolation and size
    // setting on it.
    if (!m_bakeAlgorithm)
        m_bakeAlgorithm = std::make_unique<BakeDeformationAlgorithm>(reference.get(), nullptr);
    const bool cpu = !useGPU(reference.get());
    for (int step = 0; step < steps; ++step)
    {
        // The copy is taken before the bake because the sum below needs the unwarped field as
        // well.
        std::shared_ptr<SharedImageSet> start(u->clone());
        attachSelfDeformations(*u);
        // Every step sets its own sampling: linear reads, the edge continued, no size change.
        m_bakeAlgorithm->setInput(u.get());
        m_bakeAlgorithm->setAdjustSize(false);
        m_bakeAlgorithm->setNearestInterpolation(false);
        m_bakeAlgorithm->setSamplerWrapping(GL::Sampler::ClampToEdge);
        m_bakeAlgorithm->setUseCPU(cpu);
        m_bakeAlgorithm->compute();
        std::shared_ptr<SharedImageSet> warped = m_bakeAlgorithm->takeOutput().extractFirstImage();
        m_bakeAlgorithm->setInput(nullptr);
        // The algorithm's input pointer is cleared before the set it pointed to is released.
        u.reset();
        if (!warped || warped->size() != start->size())
            throwOperationError("Deformation baking failed.");
        SetLeaf w(*warped), c(*start);
        // This composes the map with itself: the new displacement at x is u(x + u(x)) + u(x).
        w = w + c;
        u = std::move(warped);
    }
    for (int i = 0; i < u->size(); ++i)
    {
        auto dense = std::make_shared<GlDenseDeformation>(u->get(i));
        dense->setDisplacement(u->get(i));
        m_deformations.push_back(std::move(dense));
    }
}

void DiffeomorphismOperation::flowIntegration(const SharedImageSet& reference)
{
    // Clones carry the velocity and receive the result, so the item's own images get no
    // deformation attached. Indexing them by the field's frames relies on the equal sizes checked
    // in process().
    std::unique_ptr<SharedImageSet> output = reference.clone();
    std::unique_ptr<SharedImageSet> velocity = reference.clone();
    for (int i = 0; i < velocityField->size(); ++i)
    {
        SharedImage* field = velocityField->get(i);
        auto v = std::make_shared<GlDenseDeformation>(field);
        v->setDisplacement(field);
        velocity->get(i)->setDeformation(std::move(v));
        output->get(i)->setDeformation(std::make_shared<GlDenseDeformation>(field));
    }
    const int steps = p_numIntegrationSteps.value();
    VectorFieldFlowAlgorithm flow(velocity.get(), output.get(), nullptr, nullptr);
    // The step length times the step count covers one unit of time: 5 steps of 0.2 each.
    flow.setStepLength(static_cast<float>(1.0 / steps));
    flow.setNumSteps(steps);
    flow.compute();
    for (int j = 0; j < output->size(); ++j)
        m_deformations.push_back(output->get(j)->deformation());
}

std::shared_ptr<SharedImageSet> DiffeomorphismOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    // The list has one entry per frame of the item's first image set, so another image set with a
    // different number of frames is refused here before anything is attached.
    if (static_cast<size_t>(images->size()) != m_deformations.size())
        throwOperationError("Expected one deformation for each image in the SharedImageSet. Got: " +
                            std::to_string(images->size()) + " images and " + std::to_string(m_deformations.size()) +
                            " deformations.");
    // The deformations are on the input images only for the bake; bakeAttached() takes them off
    // again.
    for (int i = 0; i < images->size(); ++i)
        images->get(i)->setDeformation(m_deformations[static_cast<size_t>(i)]);
    std::shared_ptr<SharedImageSet> result = DeformationWarp::bakeAttached(*this, m_bakeAlgorithm, *images,
                                                                           p_paddingMode.value(), p_adjustSize.value());
    if (result && !recordIdentifier().empty() && velocityField)
    {
        // Integrating the negated stationary field gives the inverse map: a constant shift of 2 is
        // undone by one of -2. The negation works on a clone, so velocityField stays usable for
        // the next item.
        std::shared_ptr<SharedImageSet> inverse(velocityField->clone());
        SetLeaf field(*inverse);
        field = -field;
        result->components().getOrCreate<InverseVelocityFieldComponent>().inverseVelocityField = std::move(inverse);
    }
    return result;
}

std::shared_ptr<KeypointSet> DiffeomorphismOperation::processPoints(std::shared_ptr<KeypointSet> keypoints) const
{
    // The list is filled during process(), so a separate call after it finds no deformations and
    // refuses a set that has frames.
    return DeformationWarp::movePoints(*this, std::move(keypoints), m_deformations);
}

std::shared_ptr<BoundingBoxSet> DiffeomorphismOperation::processBoxes(std::shared_ptr<BoundingBoxSet> boxes) const
{
    return DeformationWarp::moveBoxes(*this, std::move(boxes), m_deformations);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(DiffeomorphismOperation);
