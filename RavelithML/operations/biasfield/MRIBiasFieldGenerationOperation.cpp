/*
 * Multiplies each image of a set by a smooth Gaussian field, or replaces the image by that field.
 * processImages checks the settings, converts the set to float, and then for each image scales the
 * Gaussian, optionally reflects it and shifts it per channel. In the multiplying case, validMeans
 * is taken before and after the product, and validCount scales the offset that restores the means.
 */
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperation.h>

#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/biasfield/MRIBiasFieldGenerationOperationTrees.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>

#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <algorithm>
#include <cmath>

namespace Ravelith::ML {

namespace {

bool finite(const Eigen::Vector3d& v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

} // namespace

MRIBiasFieldGenerationOperation::MRIBiasFieldGenerationOperation(double lengthScale, double fieldAmplitude,
                                                                 const Eigen::Vector3d& center,
                                                                 const Eigen::Vector3d& distanceScaling,
                                                                 bool invertField, bool outputIsField)
    : Operation("MRIBiasFieldGenerationOperation", EverythingButLabels)
    , p_lengthScale("length_scale_mm", 200.0, this, ParamRequired::Yes)
    , p_fieldAmplitude("field_amplitude", 0.4, this, ParamRequired::Yes)
    , p_center("center", Eigen::Vector3d::Constant(0.25), this, ParamRequired::Yes)
    , p_distanceScaling("distance_scaling", Eigen::Vector3d::Ones(), this, ParamRequired::Yes)
    , p_invertField("invert_field", false, this, ParamRequired::Yes)
    , p_outputIsField("output_is_field", false, this, ParamRequired::Yes)
{
    p_lengthScale.setFiniteOnly();
    p_fieldAmplitude.setFiniteOnly();
    p_center.setFiniteOnly();
    p_distanceScaling.setFiniteOnly();
    p_lengthScale.setValue(lengthScale);
    p_fieldAmplitude.setValue(fieldAmplitude);
    p_outputIsField.setValue(outputIsField);
    p_center.setValue(center);
    p_distanceScaling.setValue(distanceScaling);
    p_invertField.setValue(invertField);
}

MRIBiasFieldGenerationOperation::~MRIBiasFieldGenerationOperation() = default;

std::shared_ptr<SharedImageSet>
MRIBiasFieldGenerationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return images;

    // Non-finite settings are refused with the texts of the out-of-range ones.
    const double lengthScale = p_lengthScale.value();
    const double amplitude = p_fieldAmplitude.value();
    const Eigen::Vector3d scaling = p_distanceScaling.value();
    // The negated comparison also catches NaN, for which lengthScale > 0.0 is false; isfinite then
    // catches infinity.
    if (!(lengthScale > 0.0) || !std::isfinite(lengthScale))
        throwOperationError("length scale parameter has to be positive");
    if (!(amplitude >= 0.0) || !std::isfinite(amplitude))
        throwOperationError("field scale parameter has to be non-negative");
    // The channel counts of the whole set are checked before the conversion and the loop, so a
    // refused set has no image already multiplied.
    for (int i = 0; i < images->size(); ++i)
        if (images->get(i)->descriptor().channels() > 4)
            throwOperationError("input image with more than 4 channels is not supported");
    // Single components may be 0, which makes the field constant along that world axis, but not
    // all three, as the sum is a divisor below.
    if (!finite(scaling) || scaling.minCoeff() < 0.0 || !(scaling.maxCoeff() > 0.0))
        throwOperationError("distance scaling needs to be positive");

    // Only the ratios of the components matter: (1, 1, 4) has the mean 2 and becomes (0.5, 0.5,
    // 2), as does (2, 2, 8).
    const Eigen::Vector3d normalisedScaling = scaling / (scaling.sum() / 3.0);
    const Eigen::Vector3d center = p_center.value();
    const bool invert = p_invertField.value();
    const bool outputField = p_outputIsField.value();

    prepareInputForDevice(*images);
    {
        // The conversion may hand back another set, so references to images are taken only after
        // it.
        MakeFloatOperation toFloat;
        images = toFloat.processImages(std::move(images));
    }

    for (int i = 0; i < images->size(); ++i)
    {
        SharedImage& image = *images->get(i);
        const ImageDescriptor& d = image.descriptor();
        const int n = d.channels();

        // The field lies where the set places the frame, which a tracking in use may place elsewhere than the
        // image's own matrix.
        const Eigen::Matrix4d toWorld = images->matrixToWorld(i), fromWorld = images->matrix(i);
        // Fractions become pixel coordinates, for example 0.25 of a width of 256 gives 64; the
        // final 1 lets the matrices apply their translations.
        const Eigen::Vector4d relative(center[0] * d.width(), center[1] * d.height(), center[2] * d.slices(), 1.0);
        const Eigen::Vector3d worldCenter = (toWorld * d.pixelToImageMatrix() * relative).head<3>();
        const auto gaussian = MRIBiasFieldGenerationTrees::gaussian(image, toWorld, fromWorld, worldCenter,
                                                                    normalisedScaling, lengthScale);
        const ImageMath::MinAndMax extremes = gaussian.minAndMax();
        const double range = extremes.max.maxCoeff() - extremes.min.minCoeff();

        MRIBiasFieldGenerationTrees::ImageLeaf out(image);
        // A single-voxel image has a range of 0, and so has a Gaussian that underflows to 0
        // everywhere; the field's factor amplitude / range would then divide by zero.
        if (range == 0.0)
        {
            if (outputField)
                out = ImageMath::Scalar<double>(1.0);
            continue;
        }

        // The field needs its own image because the product below still reads the original values;
        // the clone supplies the grid and channels, and its values are overwritten.
        std::unique_ptr<SharedImage> fieldImage = image.clone();
        MRIBiasFieldGenerationTrees::ImageLeaf field(*fieldImage);
        // With a Gaussian from 0.2 to 0.7 and an amplitude of 0.4, the factor is 0.4 / 0.5 = 0.8
        // and the field runs from 0.16 to 0.56.
        field = MRIBiasFieldGenerationTrees::field(gaussian, amplitude, range, n);
        // Reflection keeps the peak-to-peak range but turns the peak into a dip. The constant 2
        // cancels in the shift below, up to rounding.
        if (invert)
            field = MRIBiasFieldGenerationTrees::reflection(2.0, field);

        // The shift that gives each channel of the field a mean of one without taking its minimum below 0.
        const ImageDescriptor& fd = fieldImage->descriptor();
        const Eigen::VectorXd minimum = field.min();
        // Converting each factor to double first avoids integer overflow in the product.
        const double voxels = double(fd.width()) * double(fd.height()) * double(fd.slices());
        const Eigen::VectorXd mean = field.sum() * (1.0 / voxels);
        // A mean of 0.3 and a minimum of 0.16 give max(0.7, -0.16) = 0.7, hence a mean of 1. A
        // mean of 2.5 and a minimum of 0.5 give max(-1.5, -0.5) = -0.5, which leaves the minimum
        // at 0 and the mean at 2.
        const Eigen::VectorXd shift = (Eigen::VectorXd::Ones(n) - mean).cwiseMax(-minimum);

        if (outputField)
        {
            out = MRIBiasFieldGenerationTrees::channelOffset(field, shift);
            continue;
        }

        // The image times the shifted field, moved back to the valid-voxel means it had before. The means
        // divide by every voxel while the offset reaches only the valid ones in their sums, so it is scaled
        // by the share of valid voxels.
        const Eigen::VectorXd before = validMeans(image);
        field = MRIBiasFieldGenerationTrees::channelOffset(field, shift);
        out = MRIBiasFieldGenerationTrees::product(out, field);
        const Eigen::VectorXd after = validMeans(image);
        // With 80 of 100 voxels valid and a mean that fell from 10 to 9, the offset is 1 · 100 /
        // 80 = 1.25: it adds 100 to the valid sum and so 1 to the mean. Without valid voxels the
        // offset is skipped, as its divisor would be 0.
        const double valid = validCount(image);
        if (valid > 0.0)
            out = MRIBiasFieldGenerationTrees::channelOffset(out, (before - after) * (voxels / valid));
    }
    return images;
}

// Runs one reduction per channel over a single-channel expression, hence the index [0]. A voxel
// with one non-finite channel contributes 0 to the means of all its channels.
Eigen::VectorXd MRIBiasFieldGenerationOperation::validMeans(SharedImage& image)
{
    const int n = image.descriptor().channels();
    const MRIBiasFieldGenerationTrees::ValidExpr valid = MRIBiasFieldGenerationTrees::validVoxel(image, n);
    Eigen::VectorXd means(n);
    for (int c = 0; c < n; ++c)
        means[c] = MRIBiasFieldGenerationTrees::maskedChannel(valid, image, static_cast<unsigned long>(c)).mean()[0];
    return means;
}

// Sums the 0/1 validity mask; the count comes back as a double for use as a divisor.
double MRIBiasFieldGenerationOperation::validCount(SharedImage& image)
{
    return MRIBiasFieldGenerationTrees::validVoxel(image, image.descriptor().channels()).sum()[0];
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(MRIBiasFieldGenerationOperation);
