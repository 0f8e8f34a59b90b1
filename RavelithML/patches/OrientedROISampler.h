#pragma once

#include <RavelithML/patches/ImageROISampler.h>

#include <Ravelith/Core/Utils.h>
#include <Ravelith/GL/ImageProgram.h>
#include <Ravelith/GL/Sampler.h>
#include <Ravelith/Image/InterpolationMode.h>

#include <Eigen/Core>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Ravelith {
class GlImage;
class SharedImage;
} // namespace Ravelith

namespace Ravelith::ML {

class KeypointSet;

/// Cuts oriented, randomly transformed crops out of the images of a single-frame data item.
///
/// Per crop a centre is chosen (uniformly over the image, from a label map or keypoints with the share
/// "sample_from_labels_proportion", or from a fixed list given to the constructor) and one world-to-crop matrix
/// is built: M = H·S·F·Y·R·M₀, the translation of the centre to the origin (with "align_crop" after turning
/// the crop axes onto the nearest image axes), a random rotation, the optional reversal of y, random flips,
/// random scaling and a random shear. Every selected image set becomes a set of one frame per matrix,
/// resampled onto "roi_size" voxels of "roi_spacing" (on the GPU when allowed, else on the CPU with zero outside
/// the input); every other selected element is repeated once per matrix. Label maps are resampled with nearest
/// neighbour interpolation.
class OrientedROISampler : public ImageROISampler, public Utils::NotCopyable
{
public:
    /// How a group of random draws of range r is distributed: r·N(0, 1) or uniform in [−r, r].
    enum class Distribution : int
    {
        Normal = 0,
        Uniform = 1,
    };

    using Vector3d = Eigen::Vector3d;

    OrientedROISampler(Eigen::Vector3i roiSize = Eigen::Vector3i::Ones(), Vector3d roiSpacing = Vector3d::Ones(),
                       int numSamples = 1, Vector3d randomRotationRange = Vector3d::Zero(),
                       Vector3d randomFlippingProbability = Vector3d::Zero(),
                       Vector3d randomShearingRange = Vector3d::Zero(), Vector3d randomScalingRange = Vector3d::Zero(),
                       Vector3d randomJitterRange = Vector3d::Zero(), double sampleFromLabelsProportion = 0.0,
                       bool avoidBorders = false, bool alignCrop = false,
                       std::optional<std::vector<Vector3d>> centers = std::nullopt,
                       bool randomScalingLogarithmic = false, float randomRotationProbability = 1.0f,
                       float randomShearingProbability = 1.0f, float randomScalingProbability = 1.0f,
                       bool yAxisDown = false, bool squeeze = false,
                       Distribution randomRotationDistribution = Distribution::Normal,
                       Distribution randomShearingDistribution = Distribution::Normal,
                       Distribution randomJitterDistribution = Distribution::Normal, bool equalizeLabelClasses = false);
    ~OrientedROISampler() override;
    bool drawsRandomNumbers() const override { return true; }

    static std::string distributionToString(Distribution distribution);
    /// "normal" or "uniform" in any letter case; throws std::runtime_error for another word.
    static Distribution stringToDistribution(const std::string& word);

    /// Replaces the item by the item of crops: N sample matrices give image sets of N frames and N stacked copies
    /// of the other selected elements. On failure the item is left as it was.
    void process(DataItem& item) override;
    using ImageROISampler::process;
    /// Places the crops on the set (no keypoints); there is never a box.
    std::optional<RegionOfInterest> computeROI(const SharedImageSet* images) const override;
    /// The crops of the set for the sample matrices of the last placement; the region is ignored.
    std::unique_ptr<SharedImageSet> extractROI(const SharedImageSet* images,
                                               std::optional<RegionOfInterest> roi) const override;
    bool requiresLabel() const override { return p_sampleFromLabelsProportion.value() > 0.0; }

    /// Draws the centres on the set's current image (guided by the keypoints when given) and one world-to-crop
    /// matrix per centre into sampleMatrices().
    void computeSampleMatrices(const SharedImageSet& images, const KeypointSet* keypoints) const;
    const std::vector<Eigen::Matrix4d>& sampleMatrices() const { return m_sampleMatrices; }

    /// n world positions of voxels drawn uniformly (kept half a crop from the borders with "avoid_borders").
    std::vector<Vector3d> sampleRandom(const SharedImage& image, int n) const;
    /// n element indices drawn among the positive elements of a label map (class by class with
    /// "equalize_label_classes"), or weighted uniformly among the non-zero elements of another image.
    std::vector<size_t> sampleIndices(const SharedImage& image, int n) const;
    /// n world positions drawn from the keypoints, or from the image's elements, then jittered.
    std::vector<Vector3d> sampleWeightedRandom(const SharedImage& image, int n, const KeypointSet* keypoints) const;

    /// The rotation that turns the crop axes onto the image axes nearest to them (within 45°), for a set matrix.
    static Eigen::Matrix3d alignmentRotation(const Eigen::Matrix4d& setMatrix);

    /// One crop of the set's current frame (matrix F) for the sample matrix M; null when the GPU path failed.
    std::shared_ptr<SharedImage> sample(const SharedImageSet& images, Eigen::Matrix4d F, Eigen::Matrix4d M,
                                        const Eigen::Vector3i& size, const Vector3d& spacing,
                                        InterpolationMode interpolation, PaddingMode padding) const;
    /// Renders the crop into the output texture; false on failure.
    bool sampleGPU(const std::shared_ptr<const GlImage>& input, const std::shared_ptr<GlImage>& output,
                   Eigen::Matrix4d F, Eigen::Matrix4d M, InterpolationMode interpolation, PaddingMode padding) const;
    /// The resampling program; null when it cannot be built.
    static std::unique_ptr<GL::ImageProgram> prepareGLProgram(InterpolationMode interpolation, bool is3D);
    /// The preprocessor defines of the resampling program.
    static std::string programDefines(InterpolationMode interpolation, bool is3D);
    /// The matrix from output texture coordinates to input texture coordinates: B_in · F · M⁻¹ · C_out.
    static Eigen::Matrix4d overallMatrix(const Vector3d& inputExtent, const Vector3d& outputExtent,
                                         const Eigen::Matrix4d& F, const Eigen::Matrix4d& M);
    static void applyPaddingToGlSampler(GL::Sampler& sampler, PaddingMode padding);

    AdvancedParameter<Eigen::Vector3i, Operation> p_roiSize;
    AdvancedParameter<Vector3d, Operation> p_roiSpacing;
    AdvancedParameter<int, Operation> p_numSamples;
    AdvancedParameter<float, Operation> p_randomRotationProbability;
    AdvancedParameter<Vector3d, Operation> p_randomRotationRange;
    AdvancedParameter<Distribution, Operation> p_randomRotationDistribution;
    AdvancedParameter<Vector3d, Operation> p_randomFlippingProbability;
    AdvancedParameter<float, Operation> p_randomShearingProbability;
    AdvancedParameter<Vector3d, Operation> p_randomShearingRange;
    AdvancedParameter<Distribution, Operation> p_randomShearingDistribution;
    AdvancedParameter<float, Operation> p_randomScalingProbability;
    AdvancedParameter<Vector3d, Operation> p_randomScalingRange;
    AdvancedParameter<bool, Operation> p_randomScalingLogarithmic;
    AdvancedParameter<Vector3d, Operation> p_randomJitterRange;
    AdvancedParameter<Distribution, Operation> p_randomJitterDistribution;
    AdvancedParameter<double, Operation> p_sampleFromLabelsProportion;
    AdvancedParameter<bool, Operation> p_equalizeLabelClasses;
    AdvancedParameter<bool, Operation> p_avoidBorders;
    AdvancedParameter<bool, Operation> p_yAxisDown;
    AdvancedParameter<bool, Operation> p_squeeze;
    AdvancedParameter<bool, Operation> p_alignCrop;

private:
    /// A draw of the distribution with range r.
    double draw(Distribution distribution, double range) const;
    /// The crop with its unit axis dropped ("squeeze").
    static void flatten(SharedImage& crop);

    mutable std::map<std::pair<InterpolationMode, bool>, std::unique_ptr<GL::ImageProgram>> m_programCache;
    mutable std::vector<Eigen::Matrix4d> m_sampleMatrices;
    std::optional<std::vector<Vector3d>> m_centers;
};

} // namespace Ravelith::ML
