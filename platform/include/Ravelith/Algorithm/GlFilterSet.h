#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <memory>

namespace Ravelith {

class SharedImage;
class SharedImageSet;

/// A filter that a GlFilterSet applies to every image of its input.
class GlFilter
{
public:
    virtual ~GlFilter() = default;
    /// Filters the source image into target, an image of the same descriptor; false (logged) when it cannot.
    virtual bool apply(const SharedImage& source, SharedImage& target) const = 0;
};

/// Gaussian smoothing with a kernel size of its own along each axis, given in voxels or as an extent in
/// millimetres with the voxel spacing. Every pixel type is filtered (integer results by the store rule);
/// along an axis of one voxel nothing is smoothed. The kernel spans three standard deviations to either side
/// (Filters::gaussFilter). This build computes on the CPU.
class GlSmoothingFilter : public GlFilter
{
public:
    /// A kernel of 3 voxels along every axis.
    GlSmoothingFilter() = default;

    /// Full kernel sizes in voxels; false (the kernel unchanged) when one is below 1 voxel.
    bool setKernelSize(int x, int y, int z);
    /// Full kernel extents in millimetres with the voxel spacing: extent / spacing voxels per axis, rounded to
    /// the nearest whole voxel; false (the kernel unchanged) when an axis covers less than one voxel or a
    /// spacing is not positive.
    bool setKernelSize(const Eigen::Vector3d& extentMm, const Eigen::Vector3d& spacing);

    /// The kernel in voxels along x, y and z.
    const Eigen::Vector3i& kernelSize() const { return m_kernel; }
    /// The millimetre extents and spacing last accepted by the millimetre form (zero before).
    const Eigen::Vector3d& kernelExtent() const { return m_extent; }
    const Eigen::Vector3d& kernelSpacing() const { return m_spacing; }

    bool apply(const SharedImage& source, SharedImage& target) const override;

private:
    Eigen::Vector3i m_kernel = Eigen::Vector3i::Constant(3);
    Eigen::Vector3d m_extent = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_spacing = Eigen::Vector3d::Zero();
};

/// Applies one filter to every image of an image set and outputs a new set of the same sizes, channels and
/// pixel types (with the input set's attributes and components, and each image's placement).
///
/// "mode" chooses the filter: 1 (Smoothing) is a GlSmoothingFilter. "halfKernelSize" h, when configured, sets
/// that filter's kernel to 2h + 1 voxels along every axis; a size the filter refuses makes the next run fail.
/// The filter given to the constructor, when there is one, is used in place of the mode's.
class GlFilterSet : public Algorithm
{
public:
    enum Mode : int
    {
        Smoothing = 1,
    };

    explicit GlFilterSet(const SharedImageSet* input = nullptr, int mode = Smoothing,
                         std::unique_ptr<GlFilter> filter = nullptr);
    ~GlFilterSet() override;

    /// Exactly one image set.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// The first image set of the list (none when it holds none).
    void setInput(const DataList& data);
    const SharedImageSet* input() const { return m_input; }

    /// The filter of the current mode; null for a mode without filter.
    GlFilter* filter() const { return m_filter.get(); }

    /// Reads "mode" and "halfKernelSize"; false when the filter refuses the kernel size.
    bool configure(const Properties* properties) override;
    using Configurable::configure;

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> p_mode{"mode", Smoothing, this};
    Parameter<int> p_halfKernelSize{"halfKernelSize", 1, this};

private:
    /// Makes the filter of the current mode unless a filter of that mode is there.
    void updateFilter();

    const SharedImageSet* m_input = nullptr;
    int m_filterMode = 0;
    bool m_kernelRefused = false;
    std::unique_ptr<GlFilter> m_filter;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
