#pragma once

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <exception>
#include <memory>
#include <string>

namespace Ravelith::ML {

/// How createMetric<X> makes a metric before configuring it: by default with X's default constructor.
/// A metric that starts from constructor arguments specialises this in MetricFamily.cpp, before its row, e.g.
///     template <> struct MetricStart<DiceMetric>
///     { static std::unique_ptr<DiceMetric> make() { return std::make_unique<DiceMetric>(true); } };
template <typename X>
struct MetricStart
{
    static std::unique_ptr<X> make() { return std::make_unique<X>(); }
};

/// The builder of the metric X in the metric factory: makes X with its starting values, then configures it
/// from the properties, whose values replace the starting ones. A standard exception on the way is logged as
/// "createMetric: <text>" (level 4, "ML.Metric") and gives null; any other exception passes to the caller.
template <typename X>
std::unique_ptr<X> createMetric(const Properties& properties)
{
    try
    {
        std::unique_ptr<X> metric = MetricStart<X>::make();
        static_cast<Configurable&>(*metric).configure(&properties);
        return metric;
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, "ML.Metric", "createMetric: {}", e);
    }
    return nullptr;
}

} // namespace Ravelith::ML
