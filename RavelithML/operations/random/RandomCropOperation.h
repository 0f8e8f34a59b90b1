#pragma once

#include <RavelithML/operations/cropping/CropOperation.h>
#include <RavelithML/operations/random/RandomOperation.h>

#include <Eigen/Core>

namespace Ravelith::ML {

/// Crops a random amount at each border: per axis, each end loses up to half of "crop_range" (a fraction of the
/// reference image's extent). The same box is cut out of every selected image.
class RandomCropOperation : public RandomOperation<CropOperation>
{
public:
    explicit RandomCropOperation(const Eigen::Vector3d& cropRange = Eigen::Vector3d::Zero(), double probability = 1.0);
    ~RandomCropOperation() override;

    /// Six draws (low ends x, y, z, then high ends); a 2-D image keeps its slice although z is drawn.
    void randomizeOperation(const DataElement* element) override;
    using RandomOperation<CropOperation>::randomizeOperation;

    AdvancedParameter<Eigen::Vector3d, Operation> p_cropRange;
};

} // namespace Ravelith::ML
