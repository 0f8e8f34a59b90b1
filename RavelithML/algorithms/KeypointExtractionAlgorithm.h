#pragma once

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ravelith {
class PointCloud;
class SharedImage;
class SharedImageSet;
template <typename T>
class TypedImage;
namespace Random {
class Generator;
}
} // namespace Ravelith

namespace Ravelith::ML {

/// Finds keypoints in blob images (heat maps): one list of world points per channel of an image, each channel
/// being the intensity map of one keypoint label.
///
/// - Max: the voxel of the highest value (scanning z, y, x; a running maximum from 0 replaced only by a strictly
///   greater value), kept when it exceeds "blobIntensityCutoff" in single precision; with
///   "runIntensityRefinement" moved to the parabola vertex around it (refineMaxPosition).
/// - Mean: the intensity-weighted mean of the voxels' world positions (none when the weights sum to 0).
/// - Local Max: the clusters of clusterSingleChannelBlob, channel by channel.
///
/// Float images are read as float and double images as double; Max and Local Max refuse other pixel types.
/// Problems are logged under "ML.KeypointExtractionAlgorithm" and give empty lists.
///
/// As a host algorithm it extracts the keypoints of its input set's current image and outputs one point cloud
/// per channel, "Label <channel>", each in a colour of its own.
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
    /// A blob: world position and weight.
    using Cluster = std::pair<Eigen::Vector3d, double>;

    /// The input is not owned and may be null (for callers that use extractKeypoints only).
    explicit KeypointExtractionAlgorithm(const SharedImageSet* input = nullptr);
    ~KeypointExtractionAlgorithm() override;

    /// Compatible with a data list of exactly one image set whose images are all float or double.
    static bool createCompatible(const DataList& data, Algorithm** created);

    void setInput(const SharedImageSet* input) { m_input = input; }
    const SharedImageSet* input() const { return m_input; }

    /// Extracts the keypoints of the input set's current image into one cloud per channel. Status 2 without an
    /// input image, else 0.
    void compute() override;
    /// The clouds of the last run, in channel order; a second call gives an empty list.
    OwningDataList takeOutput() override;

    /// Writes every parameter; "minClusterDistance" only in the mode Local Max, the one that uses it.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    /// One list of points per channel of the image, in channel order; empty for a pixel type the mode refuses.
    Points extractKeypoints(const SharedImage& image) const;

    /// The blobs of channel 0 of the set's current image, strongest first: local maxima off the border at or
    /// above the cutoff (with "runSmoothing", of the image smoothed by a GlFilterSet), the strongest
    /// maxInternalClusters of them, merged pair by pair while the closest pair lies within minClusterDistance,
    /// optionally refined on the unsmoothed image, and kept when heavier than minClusterWeight. A merging mode
    /// other than WeightedMean and KeepStronger merges nothing. Needs a float or double image.
    static std::vector<Cluster> clusterSingleChannelBlob(const SharedImageSet* blobs, double cutoff,
                                                         double minClusterDistance, double minClusterWeight,
                                                         std::uint64_t maxInternalClusters, bool runSmoothing,
                                                         int smoothingHalfKernel, bool runIntensityRefinement,
                                                         ClusterMergingMode mergingMode);

    /// The voxel moved, axis by axis, to the vertex of the parabola through it and its two neighbours (clamped
    /// to the image); an axis without curvature, or with a neighbour that is no finite number, keeps the voxel's
    /// coordinate. A voxel outside the image or a channel beyond the image's comes back unchanged.
    static Eigen::Vector3d refineMaxPosition(const TypedImage<float>* image, int x, int y, int z, int channel);
    static Eigen::Vector3d refineMaxPosition(const TypedImage<double>* image, int x, int y, int z, int channel);

    /// Weighted k-means from the given centres until they repeat (at most kMaxKMeansIterations rounds): writes
    /// the centres, each cluster's weight sum, its weighted scatter around the centre and every point's label.
    /// A cluster that attracts no point keeps its centre and covariance with weight 0.
    static void runKMeans(std::vector<Eigen::Vector3d>& centers, std::vector<double>& clusterWeights,
                          const std::vector<Eigen::Vector3d>& points, const std::vector<double>& pointWeights,
                          std::vector<Eigen::Matrix3d>& covariances, std::vector<int>& labels);
    /// k-means++ seeding: k of the points, the first uniformly, each further one with a probability that grows
    /// with its squared distance to the centres so far. All points when there are fewer than k; none without
    /// points.
    static std::vector<Eigen::Vector3d> initKMeansPlusPlus(const std::vector<Eigen::Vector3d>& points, int k,
                                                           Random::Generator& generator);
    static constexpr int kMaxKMeansIterations = 1000;

    /// The settings of an extraction, of this algorithm or of an object that hands them to one.
    struct ExtractionSettings
    {
        ParameterBase& cutoff;
        ParameterBase& refinement;
        /// Those of the clustering of the local maxima, the smoothing among them.
        std::vector<ParameterBase*> clustering;
        ParameterBase& halfKernel;
    };
    /// Declares on the settings when they take effect, in the words of the keys of the object that reads them: the
    /// cutoff and the refinement in every mode but Mean, which takes every voxel as it is; the clustering's settings in
    /// Local Max alone; the half kernel there only with the smoothing. `mode` and `smoothing` read the mode and whether
    /// the clustering smooths, `modeKey` and `smoothingKey` are their keys.
    static void declareEffects(const ExtractionSettings& settings, const std::string& modeKey,
                               const std::string& smoothingKey, std::function<int()> mode,
                               std::function<bool()> smoothing);

    Parameter<ExtractionMode> p_extractionMode{"keypointExtractionMode", Max, Max, this};
    Parameter<double> p_blobIntensityCutoff{"blobIntensityCutoff", 0.02, 0.02, this};
    Parameter<double> p_minClusterDistance{"minClusterDistance", 10.0, 10.0, this};
    Parameter<double> p_minClusterWeight{"minClusterWeight", 0.1, 0.1, this};
    Parameter<ClusterMergingMode> p_clusterMergingMode{"Cluster Merging Mode", WeightedMean, WeightedMean, this};
    Parameter<std::uint64_t> p_maxInternalClusters{"maxInternalClusters", 1000, 1000, this};
    Parameter<bool> p_runSmoothing{"runSmoothing", false, false, this};
    Parameter<int> p_smoothingHalfKernel{"smoothingHalfKernel", 2, 2, this};
    Parameter<bool> p_runIntensityRefinement{"runIntensityRefinement", false, false, this};

private:
    Points extractMax(const SharedImage& image) const;
    Points extractMean(const SharedImage& image) const;
    Points extractLocalMax(const SharedImage& image) const;

    const SharedImageSet* m_input = nullptr;
    std::vector<std::unique_ptr<PointCloud>> m_output;
};

} // namespace Ravelith::ML
