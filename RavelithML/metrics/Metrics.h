#pragma once

#include <RavelithML/metrics/Metric.h>

#include <Ravelith/Core/Parameter.h>

#include <Eigen/Core>

#include <map>
#include <string>
#include <vector>

namespace Ravelith {
class SharedImageSet;
}

namespace Ravelith::ML {

/// Classification with one class per sample: frame j of the "prediction" and of the "target" (vector elements)
/// each hold one unsigned char class index (the value rounded to the nearest integer). Per frame the results
/// are "confusion_matrix" (num_classes x num_classes, a single 1 at row target, column prediction), "prediction"
/// and "target"; the per-frame matrices add up to the confusion matrix of the whole set.
class ImagewiseClassificationMetrics : public Metric
{
public:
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

} // namespace Ravelith::ML
