#include <RavelithML/registration/Families.h>
#include <RavelithML/registration/MetricBuilder.h>

// The header of every metric class that has its row filled in below (with its MetricStart specialisation:
// ImagewiseClassificationMetrics(2), DiceMetric(true), SurfaceDistancesMetric(true, -1),
// PixelwiseClassificationMetrics()).

namespace Ravelith::ML {

namespace {

/// Registers X in the metric factory with its builder createMetric<X>.
template <typename X>
void addMetric(const std::string& name)
{
    Singleton<MetricFactory>::instance().template registerType<X>(name, &createMetric<X>);
}

// In registration order, under the class names. A row gets its class once the class exists, for example
//     {"DiceMetric", &addMetric<DiceMetric>},
const FamilyRow kMetricFamily[] = {
    {"ImagewiseClassificationMetrics", nullptr}, // ImagewiseClassificationMetrics
    {"DiceMetric", nullptr},                     // DiceMetric
    {"SurfaceDistancesMetric", nullptr},         // SurfaceDistancesMetric
    {"PixelwiseClassificationMetrics", nullptr}, // PixelwiseClassificationMetrics
};

} // namespace

std::span<const FamilyRow> metricFamily()
{
    return kMetricFamily;
}

} // namespace Ravelith::ML
