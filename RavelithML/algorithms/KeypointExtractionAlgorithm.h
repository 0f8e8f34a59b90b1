#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Ravelith {
class SharedImage;
class SharedImageSet;
} // namespace Ravelith

namespace Ravelith::ML {

/// Finds keypoints in blob images: one list of world points per channel of an image, each channel being the
/// intensity map of one keypoint label.
///
/// - Max: the voxel of the highest value (scanning z, y, x; a running maximum from 0 replaced only by a strictly
///   greater value), kept when it exceeds "blobIntensityCutoff" in single precision.
/// - Mean: the intensity-weighted mean of the voxels' world positions (none when the weights sum to 0).
/// - Local Max: the voxels off the border whose value reaches the cutoff and is not below any axis neighbour
///   become clusters (world position, weight = value); the strongest "maxInternalClusters" remain, the closest
///   pair is merged while it lies within "minClusterDistance", and the clusters heavier than "minClusterWeight"
///   are returned.
///
/// Float images are read as float and double images as double; Max and Local Max refuse other pixel types.
/// Problems are logged under "ML.KeypointExtractionAlgorithm" and give empty lists.
class KeypointExtractionAlgorithm : public Algorithm
{
public:
    enum ExtractionMode : int
    {
        Max = 0,
        Mean = 1,
        LocalMax = 2,
    };
    enum ClusterMergingMode : int
    {
        WeightedMean = 0, ///< intensity-weighted mean position, summed weight
        KeepStronger = 1, ///< the heavier cluster survives
    };

    /// Points of one image, [channel][point].
    using Points = std::vector<std::vector<Eigen::Vector3d>>;

    /// The input is a plain reference (may be null) that extractKeypoints does not use.
    explicit KeypointExtractionAlgorithm(const SharedImageSet* input = nullptr);
    ~KeypointExtractionAlgorithm() override;

    void setInput(const SharedImageSet* input) { m_input = input; }
    const SharedImageSet* input() const { return m_input; }

    /// Extraction runs per image through extractKeypoints; a run does nothing further.
    void compute() override;

    /// One list of points per channel of the image, in channel order; empty for a pixel type the mode refuses.
    Points extractKeypoints(const SharedImage& image) const;

    Parameter<ExtractionMode> p_extractionMode{"keypointExtractionMode", Max, this};
    Parameter<double> p_blobIntensityCutoff{"blobIntensityCutoff", 0.02, this};
    Parameter<double> p_minClusterDistance{"minClusterDistance", 10.0, this};
    Parameter<double> p_minClusterWeight{"minClusterWeight", 0.1, this};
    Parameter<ClusterMergingMode> p_clusterMergingMode{"Cluster Merging Mode", WeightedMean, this};
    Parameter<std::uint64_t> p_maxInternalClusters{"maxInternalClusters", 1000, this};
    Parameter<bool> p_runSmoothing{"runSmoothing", false, this};
    Parameter<int> p_smoothingHalfKernel{"smoothingHalfKernel", 2, this};
    Parameter<bool> p_runIntensityRefinement{"runIntensityRefinement", false, this};

private:
    Points extractMax(const SharedImage& image) const;
    Points extractMean(const SharedImage& image) const;
    Points extractLocalMax(const SharedImage& image) const;

    const SharedImageSet* m_input = nullptr;
};

} // namespace Ravelith::ML
