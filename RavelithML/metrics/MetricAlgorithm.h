#pragma once

#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/metrics/Metric.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Data/DataList.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// Scores selected images with a metric of the metric factory, chosen by "metricName" (default "DiceMetric"),
/// and logs every result frame by frame under "ML.MetricAlgorithm" ("Frame <i> - <key>: <value>"). The metric's
/// elements are filled with the selected data objects of the names that "Data Mapping" gives (by default the
/// metric's scheme in key order takes the selection in order). It produces no output data.
class MetricAlgorithm : public Algorithm
{
public:
    /// Keeps the entries of the list (not owned) and makes the Dice metric.
    explicit MetricAlgorithm(const DataList& data);
    ~MetricAlgorithm() override;

    /// True for two or more image sets and nothing else; then, given a target, creates an algorithm on the list
    /// that the caller owns.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Makes the metric of the name with the properties, unless it is already the one in use, and maps its
    /// elements to the data anew; a name the factory cannot make leaves no metric (logged).
    void initMetric(const std::string& name, const Properties& properties);

    /// "metricName", the metric's own keys and the sub-properties "Data Mapping" (element name to data name).
    /// The metric in use when the name stays reads its keys from the properties, keeping the mapping. A key that
    /// neither the algorithm nor the metric reads is warned about by name; a value that does not read is logged by
    /// its key and refused (false): compute then fails with that message until a configuration reads.
    bool configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;
    /// The key that the algorithm reads by its own code beside its parameters and its metric's: the block "Data
    /// Mapping". configure() refuses a value of another shape there (a word, a list, keys written one a line after
    /// dashes) as a value that does not read.
    static const KeyShapes& keysReadByCode();

    /// Runs the metric on the mapped data and logs its results; status 0 after a run, 1 after a failure or after
    /// a refused configuration (the results of the last run are kept). No exception leaves it: a metric's error is
    /// logged with its text, any other exception (a failed allocation among them) with what it says, and that text
    /// is the status message.
    void compute() override;
    /// Always empty.
    OwningDataList takeOutput() override;

    /// The metric in use (null when none could be made), the element-to-data mapping and the last results.
    const Metric* metric() const { return m_metric.get(); }
    const std::map<std::string, std::string>& dataMapping() const { return m_dataMapping; }
    const std::vector<Metric::FrameResults>& results() const { return m_results; }
    /// The last results as compute logs them, one line per frame and key: "Frame <i> - <key>: <value>".
    std::vector<std::string> resultLines() const;

    Parameter<std::string> p_metricName{"metricName", "DiceMetric", "DiceMetric", this};

private:
    DataList m_inputData;
    std::unique_ptr<Metric> m_metric;
    std::string m_activeMetricName;
    std::map<std::string, std::string> m_dataMapping;
    std::vector<Metric::FrameResults> m_results;
    /// The message of the value that the last configuration could not read (also the reason of a CreationFailure).
    std::optional<std::string> m_refusedValue;
    /// Why the metric of the name in use could not be made, for the status message of compute.
    std::optional<std::string> m_unmadeMetric;
};

} // namespace Ravelith::ML
