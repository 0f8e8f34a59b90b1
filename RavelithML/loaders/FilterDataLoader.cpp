/*
 * Pulls items from the single input until the predicate accepts one, so one next() call may use up
 * many input items. The predicate reaches m_predicate through a constructor argument, a copy from
 * the registry, setFunction() or configure(), and next() reads it afresh for each item. A rejected
 * item goes to drop() instead of just being destroyed, which keeps what it logged.
 */
#include <RavelithML/loaders/FilterDataLoader.h>

#include <RavelithML/loaders/RegisteredFunction.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Timer.h>

namespace Ravelith::ML {

FilterDataLoader::FilterDataLoader(std::vector<std::unique_ptr<DataLoader>> inputs, const Properties& properties)
    : DataLoader("FilterDataLoader", std::move(inputs), false)
{
    setOwnCardinality(Cardinality::Unknown);
    // A virtual call made in a constructor stays at this class: the configure() of a derived class
    // would not run here.
    configure(&properties);
}

FilterDataLoader::FilterDataLoader(std::unique_ptr<DataLoader> input, FilterFunction predicate, bool verbose)
    : DataLoader("FilterDataLoader", std::move(input), verbose)
    , m_predicate(std::move(predicate))
{
    setOwnCardinality(Cardinality::Unknown);
}

FilterDataLoader::FilterDataLoader(std::unique_ptr<DataLoader> input, const std::string& predicateName, bool verbose)
    : FilterDataLoader(std::move(input), FilterFunction(), verbose)
{
    std::optional<FilterFunction> predicate = Singleton<FilterFunctionRegistry>::instance().copyOfItem(predicateName);
    if (!predicate)
        throw DataLoaderException("filter needs a registered function");
    setFunction(std::move(*predicate));
}

FilterDataLoader::~FilterDataLoader() = default;

KeyShapes FilterDataLoader::keysReadByCode() const
{
    KeyShapes keys = DataLoader::keysReadByCode();
    keys.push_back({"filter_function_key", ValueShape::One, "one word"});
    return keys;
}

bool FilterDataLoader::configure(const Properties* properties)
{
    DataLoader::configure(properties);
    configureRegisteredFunction(*properties, "filter_function_key", m_predicate,
                                "No registered filter function key: ", "Missing parameter `filter_function_key`");
    return true;
}

void FilterDataLoader::setFunction(FilterFunction predicate)
{
    m_predicate = std::move(predicate);
}

std::optional<DataItem> FilterDataLoader::next()
{
    if (!askedByALoader())
        return handOut(*this);
    Timer timer;
    // Time spent waiting for the input stays out of the logged figure; the clock is resumed once
    // an item has arrived.
    timer.pause();
    std::optional<DataItem> result;
    DataLoader& input = singleUnderlyingLoader();
    // With items 1, 2, 3 and a predicate that accepts just 3, one call drops 1 and 2 and returns
    // 3; the next call finds the input at its end and returns no value.
    while (std::optional<DataItem> item = nextOf(input))
    {
        timer.resume();
        bool passes = false;
        workOnItems({&*item}, [&] { passes = m_predicate(*item); });
        if (passes)
        {
            result = std::move(item);
            break;
        }
        // The item leaves the pipeline here: what making it logged belongs to no item that is handed out.
        drop(std::move(*item));
        timer.pause();
    }
    timer.resume();
    if (logsInfo())
        Log::write(Log::Info, logCategory(), "next() executed in {}", timer.formatPassedAndReset());
    return result;
}

std::optional<std::size_t> FilterDataLoader::size() const
{
    return std::nullopt;
}

} // namespace Ravelith::ML
