/*
 * Builds a random velocity field for the wrapped diffeomorphism from the geometry of an image
 * element. The frames of the image serve as a template that is resampled to the coarser or finer
 * field spacing, filled with noise and optionally smoothed. The finished field is then assigned to
 * the inner operation, which holds no field until the first image element has been processed.
 * These steps build on each other and must keep their order.
 */
#include <RavelithML/operations/random/RandomDiffeomorphismOperation.h>

#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>
#include <RavelithML/operations/orientation/SmoothOperation.h>
#include <RavelithML/operations/random/RandomDiffeomorphismOperationTrees.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <climits>
#include <memory>
#include <vector>

// The noise assignment in randomizeOperation is between these two expression types, so a change to
// the expression there has to be matched here.
RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::RandomDiffeomorphismTrees::FieldLeaf,
                                          Ravelith::ML::RandomDiffeomorphismTrees::FieldNoise);

namespace Ravelith::ML {

// The inner operation starts with a null field because the field's size and placement depend on
// the image, which is known only when an item is processed.
RandomDiffeomorphismOperation::RandomDiffeomorphismOperation(
    const Eigen::Vector3d& velocityFieldResolution, float maxAbsDisplacement,
    const Eigen::Vector3d& smoothingKernelHalfSize, bool kernelSizeInMm, bool smoothVelocityField,
    PaddingMode paddingMode, float probability, bool adjustSize, bool scaleAndSquare, int numIntegrationSteps)
    : RandomOperation("RandomDiffeomorphismOperation",
                      std::make_unique<DiffeomorphismOperation>(nullptr, paddingMode, adjustSize, scaleAndSquare,
                                                                numIntegrationSteps),
                      static_cast<double>(probability))
    , p_maxAbsDisplacement("max_abs_displacement", 20.0f, this, ParamRequired::Yes)
    , p_velocityFieldResolution("velocity_field_resolution", Eigen::Vector3d(20, 20, 20), this, ParamRequired::Yes)
    , p_smoothingKernelHalfSize("smoothing_kernel_half_size", Eigen::Vector3d::Ones(), this, ParamRequired::No)
    , p_kernelSizeInMm("kernel_size_in_mm", true, this, ParamRequired::No)
    , p_smoothVelocityField("smooth_velocity_field", true, this, ParamRequired::No)
{
    p_maxAbsDisplacement.setFiniteOnly();
    p_velocityFieldResolution.setFiniteOnly();
    p_smoothingKernelHalfSize.setFiniteOnly();
    p_maxAbsDisplacement.setValue(maxAbsDisplacement);
    p_velocityFieldResolution.setValue(velocityFieldResolution);
    p_smoothingKernelHalfSize.setValue(smoothingKernelHalfSize);
    p_kernelSizeInMm.setValue(kernelSizeInMm);
    p_smoothVelocityField.setValue(smoothVelocityField);
    // The kernel smooths the velocity field only where it is smoothed.
    for (ParameterBase* kernel : std::vector<ParameterBase*>{&p_smoothingKernelHalfSize, &p_kernelSizeInMm})
        kernel->addEffect(usedOnlyWith("smooth_velocity_field: true",
                                       [this] { return p_smoothVelocityField.value(); }));
}

RandomDiffeomorphismOperation::~RandomDiffeomorphismOperation() = default;

void RandomDiffeomorphismOperation::randomizeOperation(const DataElement* element)
{
    const auto* image = dynamic_cast<const ImageElement*>(element);
    if (!image)
        return;
    const std::shared_ptr<SharedImageSet> source = image->sis();
    if (!source || source->size() == 0)
        return;

    // The frames' regions and where the set places them, three float channels each; the contents are never read.
    auto grid = std::make_shared<SharedImageSet>();
    const SharedImage& reference = *source->get(-1);
    // The three channels hold one velocity component per axis.
    const ImageDescriptor shape(PixelTypes::FLOAT, reference.descriptor().width(), reference.descriptor().height(),
                                reference.descriptor().slices(), 3);
    for (int i = 0; i < source->size(); ++i)
    {
        auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(shape)));
        grid->add(frame);
        // Spacing is read from the source image but the matrix from the source set, so both have
        // to be carried over for the field to cover the same region as the frame.
        frame->setSpacing(source->get(i)->descriptor().spacing());
        frame->setMatrix(source->matrix(i));
    }

    // Asking first lets a resolution that does not suit the grid fail with a message naming its
    // configuration key, before any resampling is tried. An empty string means that there is no
    // objection.
    if (const std::string refusal = ResampleOperation::gridRefusal(*grid, p_velocityFieldResolution.value(),
                                                                   "velocity_field_resolution");
        !refusal.empty())
        throwOperationError(refusal);
    ResampleOperation resample(p_velocityFieldResolution.value(), true);
    std::shared_ptr<SharedImageSet> field = resample.process(grid);
    if (!field)
        throwOperationError("Could not resample the velocity field");

    // A single draw from the operation's generator seeds the whole noise image. The field
    // therefore follows the operation's seed, and the generator advances by one call however large
    // the field is.
    const int seed = randomGenerator().getUniformInteger<int>(INT_MIN, INT_MAX);
    RandomDiffeomorphismTrees::FieldLeaf values(*field);
    // Assigning to the leaf writes the noise into the field itself. The bound applies to this raw
    // noise, before smoothing and integration: a value of 20 draws each component between -20 and
    // 20, which is not a limit on the final displacement.
    values = ImageMath::makeNoise(*field, ImageMath::NoiseType::Uniform, -p_maxAbsDisplacement.value(),
                                  p_maxAbsDisplacement.value(), seed);

    // Smoothing runs on the resampled field, not at image resolution. Its result replaces the
    // local pointer, so the field may be handed to the inner operation only afterwards.
    if (p_smoothVelocityField.value())
    {
        SmoothOperation smooth(p_smoothingKernelHalfSize.value(), p_kernelSizeInMm.value());
        field = smooth.process(field);
    }
    m_operation->velocityField = field;
    for (int i = 0; i < field->size(); ++i)
        field->get(i)->sync();
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomDiffeomorphismOperation);
