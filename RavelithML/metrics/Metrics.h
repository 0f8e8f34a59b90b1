#pragma once

#include <RavelithML/metrics/Metric.h>

#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

class ImageResampler;

/// Classification with one class per sample: frame j of the "prediction" and of the "target" (vector elements)
/// each hold one unsigned char class index (the value rounded to the nearest integer). Per frame the results
/// are "confusion_matrix" (num_classes x num_classes, a single 1 at row target, column prediction), "prediction"
/// and "target"; the per-frame matrices add up to the confusion matrix of the whole set. "num_classes" runs from 0
/// to kMaxNumClasses; another value, or a matrix that cannot be allocated, is a MetricException.
class ImagewiseClassificationMetrics : public Metric
{
public:
    /// The largest "num_classes": thousands of classes fit, and a matrix takes at most 128 MiB (one per frame).
    static constexpr int kMaxNumClasses = 4096;

    struct Results
    {
        Eigen::MatrixXd confusionMatrix;
        int prediction = 0;
        int target = 0;
    };

    explicit ImagewiseClassificationMetrics(int numClasses = 2);
    ~ImagewiseClassificationMetrics() override;

    std::map<std::string, ElementType> dataScheme() const override;
    std::vector<FrameResults> compute(const DataItem& item) const override;

    /// One record per frame; every frame is checked before any class index is read.
    std::vector<Results> computeResults(const SharedImageSet& prediction, const SharedImageSet& target) const;

    Parameter<int> p_numClasses{"num_classes", 2, 2, this};
};

/// The Dice coefficient of every label, frame by frame, of a "prediction" label map against a "target" label map
/// (image elements of one-channel uint8 frames with the label modality): 2 |P ∩ T| / (|P| + |T|), 1 when neither
/// map holds the label. The labels of a frame are the real values of both frames truncated toward zero (those from
/// 0 to 255) and every label that either set's label component configures (its low 8 bits); 0 is left out with
/// "ignore_background". The prediction's mask is always resampled onto the target's grid. Keys "dice_<label name or
/// value>", named by the target's component.
class DiceMetric : public Metric
{
public:
    explicit DiceMetric(bool ignoreBackground = true);
    ~DiceMetric() override;

    std::map<std::string, ElementType> dataScheme() const override;
    std::vector<FrameResults> compute(const DataItem& item) const override;

    /// Per frame, label to coefficient; every frame is checked before any is evaluated.
    std::vector<std::map<int, double>> computeDice(const SharedImageSet& prediction,
                                                   const SharedImageSet& target) const;

    /// The resampler that brings prediction masks onto the target's grid.
    ImageResampler& resampler() const { return *m_resampler; }

    Parameter<bool> p_ignoreBackground{"ignore_background", true, true, this};

private:
    std::unique_ptr<ImageResampler> m_resampler;
};

/// Pixel-wise rates of every label but 0 that occurs in either frame (a real value truncated toward zero, from 1 to
/// 255), frame by frame, of a "prediction" label map against a "target" label map (image elements of one-channel
/// uint8 frames with the label modality), each rate smoothed by 1e-6 in numerator and denominator: precision
/// TP / PP, recall TP / TT, specificity TN / NT and sensitivity (the recall). The prediction's mask is resampled
/// onto the target's grid unless both grids agree. Keys "<rate>_<label name or value>", named by the target's
/// component.
class PixelwiseClassificationMetrics : public Metric
{
public:
    /// Per label: rate name to (label to rate).
    using LabelRates = std::map<std::string, std::map<int, double>>;

    PixelwiseClassificationMetrics();
    ~PixelwiseClassificationMetrics() override;

    std::map<std::string, ElementType> dataScheme() const override;
    std::vector<FrameResults> compute(const DataItem& item) const override;

    /// One table per frame; every frame is checked before any is evaluated.
    std::vector<LabelRates> computePerLabel(const SharedImageSet& prediction, const SharedImageSet& target) const;

    /// The resampler that brings prediction masks onto the target's grid.
    ImageResampler& resampler() const { return *m_resampler; }

private:
    std::unique_ptr<ImageResampler> m_resampler;
};

/// Surface distances of every label, frame by frame, of a "prediction" label map against a "target" label map (image
/// elements of 3-D uint8 frames with the label modality and approximately equal descriptors). One direction
/// measures the surface of one label's mask, meshed by the segmentation plug-in's "Seg.LabelToMesh", in the signed
/// distance map of the other mask (DistanceTransformAlgorithm, mode 3: voxel units, positive outside the other
/// mask) at every vertex; a vertex beyond the map is read at the nearest point of the map plus how far, in voxels,
/// it lies beyond. With "symmetric" the surface of the prediction against the target and the other way round are
/// combined. The labels of a frame run from 1 to the target frame's largest value (at most 255). Keys
/// "surface_error_avg_", "surface_error_abs_avg_", "surface_error_max_" (1 x 1) and "surface_errors_" (k x 1)
/// followed by the label's name or value, named by the target's component.
class SurfaceDistancesMetric : public Metric
{
public:
    /// The distances of one surface, or of both combined; without a surface to measure, NaN and no distances.
    struct Results
    {
        double errorAvg = 0;        ///< mean signed distance
        double errorAbsAvg = 0;     ///< mean absolute distance
        double errorMax = 0;        ///< largest absolute distance
        std::vector<double> errors; ///< every distance, in vertex order
    };

    /// A negative crop margin leaves "crop_margin" unset: the masks keep the full frame. A negative "crop_margin"
    /// set through the parameter is refused by the computation (a MetricException); one as large as the frame or
    /// larger crops nothing.
    explicit SurfaceDistancesMetric(bool symmetric = true, int cropMargin = -1);
    ~SurfaceDistancesMetric() override;

    std::map<std::string, ElementType> dataScheme() const override;
    std::vector<FrameResults> compute(const DataItem& item) const override;

    /// Per frame, label to results; every frame is checked before any is measured.
    std::vector<std::map<int, Results>> computeDistances(const SharedImageSet& prediction,
                                                         const SharedImageSet& target) const;

    Parameter<bool> p_symmetric{"symmetric", true, true, this};
    Parameter<std::optional<int>> p_cropMargin{"crop_margin", std::nullopt, std::nullopt, this};
};

} // namespace Ravelith::ML
