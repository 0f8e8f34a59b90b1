#pragma once

#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {
class GlFilterSet;
}

namespace Ravelith::ML {

/// Gaussian smoothing with a kernel of 2h + 1 voxels per axis for the half kernel size h ("half_kernel_size",
/// one number or one per axis; in millimetres with "kernel_size_in_mm").
///
/// On the GPU the platform's smoothing filter set makes a new set (fractional half sizes drop their fraction;
/// millimetre sizes go to the filter as extents 2h + spacing). On the CPU every frame is smoothed in place: only
/// float images, one half size for all axes (millimetres divided by the smallest spacing), rounded up, and a
/// kernel smaller than every axis of more than one voxel.
class SmoothOperation : public Operation
{
public:
    SmoothOperation(const Eigen::Vector3d& halfKernelSize, bool kernelSizeInMm);
    /// The same half size along all three axes.
    explicit SmoothOperation(double halfKernelSize = 1.0, bool kernelSizeInMm = false);
    ~SmoothOperation() override;

    /// Reads "half_kernel_size" (three numbers or one), then the other keys through the base configuration.
    bool configure(const Properties& properties) override;
    bool doesNotModifyInput() const override { return false; }
    std::shared_ptr<SharedImageSet> processImages(std::shared_ptr<SharedImageSet> images) const override;

    /// The filter set of the GPU path; null before the first GPU run.
    GlFilterSet* filterSet() const { return m_filterSet.get(); }

    AdvancedParameter<Eigen::Vector3d, Operation> p_halfKernelSize{"half_kernel_size", Eigen::Vector3d::Ones(), this,
                                                                   ParamRequired::Yes};
    AdvancedParameter<bool, Operation> p_kernelSizeInMm{"kernel_size_in_mm", false, this, ParamRequired::No};

private:
    std::shared_ptr<SharedImageSet> smoothOnGpu(const std::shared_ptr<SharedImageSet>& images) const;
    void smoothOnCpu(SharedImageSet& images) const;

    mutable std::unique_ptr<GlFilterSet> m_filterSet;
};

} // namespace Ravelith::ML
