#include <RavelithML/metrics/Metrics.h>
#include <RavelithML/registration/Families.h>
#include <RavelithML/registration/MetricBuilder.h>

// The header of every metric class that has its row filled in below (with its MetricStart specialisation:
// ImagewiseClassificationMetrics(2), DiceMetric(true), SurfaceDistancesMetric(true, -1),
// PixelwiseClassificationMetrics()).

namespace Ravelith::ML {

template <>
struct MetricStart<ImagewiseClassificationMetrics>
{
    static std::unique_ptr<ImagewiseClassificationMetrics> make()
    {
        return std::make_unique<ImagewiseClassificationMetrics>(2);
    }
};

template <>
struct MetricStart<DiceMetric>
{
    static std::unique_ptr<DiceMetric> make() { return std::make_unique<DiceMetric>(true); }
};

template <>
struct MetricStart<SurfaceDistancesMetric>
{
    static std::unique_ptr<SurfaceDistancesMetric> make() { return std::make_unique<SurfaceDistancesMetric>(true, -1); }
};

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
    {"ImagewiseClassificationMetrics", &addMetric<ImagewiseClassificationMetrics>},
    {"DiceMetric", &addMetric<DiceMetric>},
    {"SurfaceDistancesMetric", &addMetric<SurfaceDistancesMetric>},
    {"PixelwiseClassificationMetrics", &addMetric<PixelwiseClassificationMetrics>},
};

} // namespace

std::span<const FamilyRow> metricFamily()
{
    return kMetricFamily;
}

} // namespace Ravelith::ML
