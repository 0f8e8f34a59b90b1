#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {
class SharedImage;
}

namespace Ravelith::ML {

/// Synthetic MRI bias field: over every image of a set, a smooth Gaussian-shaped field of the voxels' world
/// positions, exp(−(‖S ⊙ (w − C)‖ / L)²) scaled to a peak-to-peak range of A ("field_amplitude"), with C the
/// "center" given as fractions of the image's width, height and slices, S the "distance_scaling" divided by
/// the mean of its components and L the "length_scale_mm". "invert_field" replaces the field F by 2 − F.
///
/// The field is shifted per channel to G = F + t, t = max(1 − mean(F), −min(F)): a mean of one unless that
/// would take its minimum below zero. With "output_is_field" the image is replaced by G; otherwise the image
/// is multiplied by G and each channel is shifted back to the mean it had over the valid voxels (those whose
/// channels are all finite; the others count in the mean's denominator but add nothing). An amplitude of 0
/// therefore keeps the image's values. An image whose Gaussian is constant is left as it is (set to 1.0 with
/// "output_is_field"). The results are float images; a set that is already float is changed in place.
class MRIBiasFieldGenerationOperation : public Operation
{
public:
    MRIBiasFieldGenerationOperation(double lengthScale = 100.0, double fieldAmplitude = 0.4,
                                    const Eigen::Vector3d& center = Eigen::Vector3d::Constant(0.25),
                                    const Eigen::Vector3d& distanceScaling = Eigen::Vector3d::Ones(),
                                    bool invertField = false, bool outputIsField = false);
    ~MRIBiasFieldGenerationOperation() override;

    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> input) const override;

    /// The mean of each channel over the image's voxels, invalid voxels adding nothing.
    static Eigen::VectorXd validMeans(SharedImage& image);
    /// The number of valid voxels of the image.
    static double validCount(SharedImage& image);

    AdvancedParameter<double, Operation> p_lengthScale;
    AdvancedParameter<double, Operation> p_fieldAmplitude;
    AdvancedParameter<Eigen::Vector3d, Operation> p_center;
    AdvancedParameter<Eigen::Vector3d, Operation> p_distanceScaling;
    AdvancedParameter<bool, Operation> p_invertField;
    AdvancedParameter<bool, Operation> p_outputIsField;
};

} // namespace Ravelith::ML
