/*
 * Runs one factory-made metric on selected images and reports its values through the log and the
 * kept results. The constructor and configure() both go through initMetric(), which swaps the
 * metric and resets the element-to-name mapping; configure() then lays the given mapping over it.
 * compute() turns the selection into a data item by that mapping and hands it to the metric. A
 * refused value or a metric that could not be made is kept as text, which compute() checks first
 * and turns into its status message.
 */
#include <RavelithML/metrics/MetricAlgorithm.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/FactoryTypes.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/io/Conversion.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>
#include <new>
#include <sstream>

namespace Ravelith::ML {

namespace {

constexpr const char* kCategory = "ML.MetricAlgorithm";

// A null entry gives an empty name instead of being skipped, so that the names keep the positions
// of the list.
std::vector<std::string> namesOf(const DataList& list)
{
    std::vector<std::string> names;
    for (Data* data : list)
        names.push_back(data ? data->name() : std::string());
    return names;
}

/// How a result is logged: tables and lists by their size, a number (or nothing) as it is.
std::string valueText(const Eigen::MatrixXd& value)
{
    // Columns are tested first, so a single row counts as a table: 1 x 3 gives "[Matrix of size 1
    // x 3]", while 3 x 1 gives "[Vector of size 3]".
    if (value.cols() > 1)
        return fmt::format("[Matrix of size {} x {}]", value.rows(), value.cols());
    if (value.rows() > 1)
        return fmt::format("[Vector of size {}]", value.rows());
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

MetricAlgorithm::MetricAlgorithm(const DataList& data) : m_inputData(data)
{
    p_metricName.setLabel("Metric");
    p_metricName.setType(PropertiesDetail::Choice);
    p_metricName.setAttribute("values",
                              fmt::format("{}", fmt::join(Singleton<MetricFactory>::instance().availableTypes(), ",")));
    initMetric(p_metricName, Properties());
}

MetricAlgorithm::~MetricAlgorithm() = default;

bool MetricAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    // The image count must equal the list's length, so one entry of another kind refuses the whole
    // list: 3 entries with 2 image sets fail.
    if (data.size() < 2 || data.getImages().size() != data.size())
        return false;
    if (created)
        *created = new MetricAlgorithm(data);
    return true;
}

void MetricAlgorithm::initMetric(const std::string& name, const Properties& properties)
{
    // Keeps the metric and its mapping when the name stays. After a failed creation m_metric is
    // null, so the same name is tried again with the new properties.
    if (m_metric && m_activeMetricName == name)
        return;
    CreationFailure failure;
    m_metric = Singleton<MetricFactory>::instance().create(name, properties);
    m_activeMetricName = name;
    m_unmadeMetric.reset();
    if (!m_metric)
    {
        std::string message = fmt::format("Could not instantiate metric with name '{}'", name);
        Log::write(Log::Error, kCategory, "{}", message);
        if (failure.reason())
            message += ": " + *failure.reason();
        m_unmadeMetric = std::move(message);
        return;
    }
    // The scheme's elements in key order take the data in list order (the last one when there are fewer).
    const std::vector<std::string> names = namesOf(m_inputData);
    m_dataMapping.clear();
    std::size_t k = 0;
    for (const auto& entry : m_metric->dataScheme())
    {
        // With the data A and B and a scheme of three elements, k = 0, 1, 2 gives A, B, B. An
        // empty list is tested first, as size() - 1 would wrap around.
        m_dataMapping[entry.first] = names.empty() ? std::string() : names[std::min(k, names.size() - 1)];
        ++k;
    }
}

bool MetricAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return true;
    // The first value that does not read is refused by its key; until a configuration reads, the metric does not
    // run.
    m_refusedValue.reset();
    // Runs before the parameters are read, so a wrong shape is the message that stays when other
    // values fail too.
    if (std::string shape = wrongShapeOfAny(*properties, keysReadByCode()); !shape.empty())
        m_refusedValue = std::move(shape);
    auto readEach = [&](const std::vector<ParameterBase*>& list) {
        // Goes on after a refusal, so that the remaining parameters are still read; only the first
        // message is kept.
        for (ParameterBase* parameter : list)
            if (!parameter->configure(properties) && !m_refusedValue)
            {
                std::string key = parameter->name();
                // Reports the key as the properties spell it: an old name is used only if the
                // current one is absent. Once key is an old name that is present, later ones no
                // longer replace it.
                for (const std::string& old : parameter->deprecatedNames())
                    if (!properties->contains(key) && properties->contains(old))
                        key = old;
                m_refusedValue = refusalMessage(*properties, key, *parameter);
            }
    };
    readEach(parameters());
    // Comes after the algorithm's own parameters, which set the metric name, and before the
    // mapping block, as making a new metric clears the mapping.
    initMetric(p_metricName, *properties);
    // A metric kept from before reads its own keys here; a new one read them as it was made, and reading them once
    // more tells which one could not be read.
    std::vector<ParameterBase*> known = parameters();
    if (m_metric)
    {
        readEach(m_metric->parameters());
        known.insert(known.end(), m_metric->parameters().begin(), m_metric->parameters().end());
    }
    if (m_refusedValue)
    {
        Log::write(Log::Error, kCategory, "{}", *m_refusedValue);
        CreationFailure::record(*m_refusedValue);
    }
    for (const std::string& key : unusedKeys(*properties, known, keyNames(keysReadByCode())))
        Log::write(Log::Warning, kCategory,
                   "Parameter '{}' was specified but not used during the configuration of the metric.", key);

    if (const Properties* mapping = properties->subProperties("Data Mapping"))
    {
        // Elements that the block leaves out keep their data name. Names outside the scheme are
        // stored as well, and draw a warning below when there is a metric.
        for (const std::string& element : mapping->paramNames())
            m_dataMapping[element] = mapping->paramText(element).value_or(std::string());
        // The metric reads the elements of its scheme alone: another name (a misspelt element among them), or an
        // element given a block, maps nothing that it reads; a second mapping block is not read.
        if (m_metric)
        {
            const std::map<std::string, ElementType> scheme = m_metric->dataScheme();
            std::vector<std::string> elements;
            for (const auto& entry : scheme)
                elements.push_back(entry.first);
            const auto notUsed = [&](const std::string& key, const std::string& why) {
                Log::write(Log::Warning, kCategory,
                           "Parameter '{}' of the Data Mapping block was specified but not used during the "
                           "configuration of the metric ({}).",
                           key, why);
            };
            const std::string takes = fmt::format("the metric {} takes the elements {}", p_metricName.value(),
                                                  fmt::join(elements, ", "));
            for (const std::string& element : mapping->paramNames())
                if (!scheme.count(element))
                    notUsed(element, takes);
            for (const Properties* block : mapping->subProperties())
                notUsed(block->name(), "an element takes the name of its data, not a block");
        }
        size_t blocks = 0;
        for (const Properties* block : properties->subProperties())
            blocks += block->name() == "Data Mapping" ? 1 : 0;
        if (blocks > 1)
            Log::write(Log::Warning, kCategory,
                       "Parameter 'Data Mapping' was specified but not used during the configuration of the metric in "
                       "its blocks after the first (it is given {} times, and only the first block is read).",
                       blocks);
    }
    // A refusal does not undo the changes above: the metric, the values that did read and the
    // mapping stay, but compute() will not run.
    return !m_refusedValue;
}

const KeyShapes& MetricAlgorithm::keysReadByCode()
{
    static const KeyShapes keys = {
        {"Data Mapping", ValueShape::Block, "a block of the metric's elements and the names of their data"}};
    return keys;
}

void MetricAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Algorithm::configuration(properties);
    if (m_metric)
        m_metric->configuration(properties);
    // Offers the names of the selection as choices: data named A and B give values:'A,B'.
    const std::string values = "values:'" + fmt::format("{}", fmt::join(namesOf(m_inputData), ",")) + "'";
    Properties* mapping = properties->subProperties("Data Mapping", true);
    for (const auto& [element, dataName] : m_dataMapping)
    {
        mapping->setParam(element, dataName);
        mapping->setParamType(element, PropertiesDetail::Choice);
        mapping->setParamAttributes(element, values);
    }
}

void MetricAlgorithm::compute()
{
    // A failure's reason is logged and kept as the status message.
    const auto fail = [this](std::string reason) {
        Log::write(Log::Error, kCategory, "{}", reason);
        setStatus(Error, std::move(reason));
    };
    setStatus(Error);
    // Tested before the metric, which may well exist although one of its values was refused.
    if (m_refusedValue)
        return fail(*m_refusedValue);
    if (!m_metric)
    {
        Log::write(Log::Error, kCategory, "Metric was not properly configured.");
        return setStatus(Error, m_unmadeMetric.value_or("Metric was not properly configured."));
    }
    try
    {
        const DataItem item = Conversion::dataListToDataItem(m_inputData, m_dataMapping);
        // Assigned only once the metric returns, so a throw leaves the results of the last run.
        m_results = m_metric->compute(item);
    }
    catch (const MetricException& e)
    {
        // The metric's text is passed on as it is. This handler and the one for bad_alloc must
        // stand before std::exception, which is a base of both and would catch them first.
        return fail(e.what());
    }
    // Nothing else a metric raises leaves the algorithm either: the run fails with the reason logged.
    catch (const std::bad_alloc&)
    {
        return fail("Not enough memory to compute the metric.");
    }
    catch (const std::exception& e)
    {
        return fail(fmt::format("The metric failed: {}", e.what()));
    }
    catch (...)
    {
        return fail("The metric failed with an unknown error.");
    }
    if (Log::isAccepted(Log::Info, kCategory))
        for (const std::string& line : resultLines())
            Log::write(Log::Info, kCategory, "{}", line);
    setStatus(Success);
}

std::vector<std::string> MetricAlgorithm::resultLines() const
{
    std::vector<std::string> lines;
    // Frames come in order and, within a frame, keys in the map's sorted order.
    for (std::size_t i = 0; i < m_results.size(); ++i)
        for (const auto& [key, value] : m_results[i])
            lines.push_back(fmt::format("Frame {} - {}: {}", i, key, valueText(value)));
    return lines;
}

OwningDataList MetricAlgorithm::takeOutput()
{
    return {};
}

} // namespace Ravelith::ML
