#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/EigenFwd.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ravelith {

class PointCloud;
class SharedImageSet;

/// Rasterises point clouds into one image on the grid of a descriptor.
///
/// A point p lands at q = pose · p in the image's centred millimetre coordinates, that is at voxel
/// q ⊘ spacing + (n − 1)/2 (ImageDescriptor::imageToPixel); distances are measured in millimetres.
///
/// Modes ("mode"):
/// - 0 (LabelMap): an 8-bit label map, cloud index + 1 on every voxel within "radius" of one of the cloud's
///   points (a later cloud overwrites an earlier one), 0 elsewhere;
/// - 3 (Blobs): a float image with one channel per cloud (one zero channel for an empty list): with
///   "sharpBlobs" 1 within the radius, else the largest Gaussian exp(−d²/2σ²), σ = radius/2, over the points.
/// The other modes are Unsupported. The output keeps the descriptor's sizes and spacing.
class LandmarksToImageAlgorithm : public Algorithm
{
public:
    enum Mode : int
    {
        LabelMap = 0,
        Blobs = 3,
    };

    LandmarksToImageAlgorithm(const ImageDescriptor& descriptor, const Eigen::Matrix4d& pose,
                              std::vector<PointCloud*> clouds);
    ~LandmarksToImageAlgorithm() override;

    /// IncompleteInput for an invalid descriptor or a null cloud, Unsupported for another mode or a radius that
    /// is not a finite positive number.
    void compute() override;
    /// The image of the last successful run (once); empty otherwise.
    OwningDataList takeOutput() override;

    Parameter<int> p_mode{"mode", LabelMap, this};
    Parameter<double> p_radius{"radius", 1.0, this};
    Parameter<bool> p_sharpBlobs{"sharpBlobs", true, this};

private:
    ImageDescriptor m_descriptor;
    Eigen::Matrix4d m_pose;
    std::vector<PointCloud*> m_clouds;
    std::unique_ptr<SharedImageSet> m_output;
};

} // namespace Ravelith
