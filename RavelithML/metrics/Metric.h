#pragma once

#include <RavelithML/data/Enumerations.h>

#include <Ravelith/Core/Configurable.h>

#include <Eigen/Core>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ravelith::ML {

class DataItem;

/// The error of every metric; its text names the metric (see Metric::throwMetricError).
class MetricException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// An evaluation metric: scores the elements of a data item that its data scheme names (a "prediction" against a
/// "target") and gives one map of named results per frame. Its settings are registered parameters.
class Metric : public Configurable
{
public:
    /// Result key to value: a number is a 1 x 1 matrix, a list of n values n x 1, a table n x m.
    using FrameResults = std::map<std::string, Eigen::MatrixXd>;

    Metric() = default;
    ~Metric() override;

    /// The elements the metric reads: name to kind.
    virtual std::map<std::string, ElementType> dataScheme() const = 0;
    /// One map per frame of the input, in frame order; none for an input without frames. Every failure is a
    /// MetricException.
    virtual std::vector<FrameResults> compute(const DataItem& item) const = 0;

    /// Whether the item holds every element of the scheme with its kind; with exact, also nothing else.
    bool isCompatibleWith(const DataItem& item, bool exact) const;
    /// Raises "invalid input - expected fields: <names>." unless the item is compatible (other elements allowed).
    void assertValidDataScheme(const DataItem& item) const;
    /// Raises a MetricException "[<run-time type name of the metric>] <text>".
    [[noreturn]] void throwMetricError(const std::string& text) const;
};

} // namespace Ravelith::ML
