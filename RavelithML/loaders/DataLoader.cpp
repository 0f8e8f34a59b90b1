#include <RavelithML/loaders/DataLoader.h>

#include <RavelithML/data/ParamException.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>

#include <Ravelith/Core/Log.h>

#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <unordered_map>

namespace Ravelith::ML {

namespace {
constexpr const char* kNullLoader = "Loader must not be nullptr.";

/// The depth of a loader over the inputs: one more than the deepest of them; refused beyond DataLoader::maxDepth.
std::size_t depthOver(const std::string& name, const std::vector<std::size_t>& inputDepths)
{
    std::size_t depth = 1;
    for (std::size_t below : inputDepths)
        depth = std::max(depth, below + 1);
    if (depth > DataLoader::maxDepth)
        throw DataLoaderException(fmt::format("A pipeline is at most {} loaders deep, its reader included: '{}' would "
                                              "make it {} deep; gather steps into fewer (one preprocess step takes "
                                              "many operations)",
                                              DataLoader::maxDepth, name, depth));
    return depth;
}

/// The loader whose next() the base runs on this thread (askFor()), or that holds an AskingScope here: an input of it
/// that is asked on the thread with its own next() is asked by it.
thread_local const DataLoader* t_asking = nullptr;

/// Adds the records that the list does not hold yet, of no frames in particular; with `dropped`, as records of work
/// that made no item handed out.
void addTo(CarriedRecords& list, CarriedRecords records, bool dropped)
{
    for (CarriedRecord& carried : records)
    {
        if (dropped)
            carried.own = false;
        carried.frames.reset();
        if (std::find(list.begin(), list.end(), carried) == list.end())
            list.push_back(std::move(carried));
    }
}
} // namespace

Cardinality operator&&(Cardinality a, Cardinality b)
{
    return static_cast<int32_t>(a) >= static_cast<int32_t>(b) ? a : b;
}

DataLoader::DataLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> inputs, bool verbose)
    : p_verbose("verbose", verbose, this)
    , m_name(std::move(name))
    , m_logCategory("ML." + m_name)
{
    // Later calls reach every input: a gap in the list would be found only there.
    if (std::any_of(inputs.begin(), inputs.end(), [](const auto& input) { return !input; }))
        throw DataLoaderException(kNullLoader);
    std::vector<std::size_t> depths;
    for (const auto& input : inputs)
        depths.push_back(input->m_depth);
    m_depth = depthOver(m_name, depths);
    m_inputs = std::move(inputs);
    connectVerbose();
}

DataLoader::DataLoader(std::string name, bool verbose)
    : p_verbose("verbose", verbose, this)
    , m_name(std::move(name))
    , m_logCategory("ML." + m_name)
{
    connectVerbose();
}

DataLoader::DataLoader(std::string name, std::unique_ptr<DataLoader> input, bool verbose)
    : DataLoader(std::move(name), verbose)
{
    addInput(std::move(input));
}

void DataLoader::addInput(std::unique_ptr<DataLoader> input)
{
    if (!input)
        throw DataLoaderException(kNullLoader);
    m_depth = std::max(m_depth, depthOver(m_name, {input->m_depth}));
    m_inputs.push_back(std::move(input));
}

DataLoader::~DataLoader()
{
    for (auto& input : m_inputs)
        input.reset();
}

void DataLoader::connectVerbose()
{
    p_verbose.signalChanged.connect([this] {
        for (auto& input : m_inputs)
            input->setVerbose(p_verbose.value());
    });
}

bool DataLoader::configure(const Properties* properties)
{
    if (!properties)
        throw DataLoaderException("Invalid properties.");
    Configurable::configure(properties);
    refuseWrongShapes(*properties, keysReadByCode());
    std::string name;
    if (properties->param("name", name))
        m_name = std::move(name);
    if (properties->contains("seed"))
    {
        int32_t seed = 0;
        if (!properties->param("seed", seed))
        {
            const std::string error = "Parameter 'seed' could not be parsed, please check the syntax";
            Log::write(Log::Error, "ML." + m_name, "{}", error);
            throw ParamException(error);
        }
        m_random.reseed(static_cast<uint32_t>(seed));
        setSeedGiven(static_cast<uint32_t>(seed));
    }
    return true;
}

KeyShapes DataLoader::keysReadByCode() const
{
    const SettingEffect seed{{}, [this](const Properties&, const std::string&) {
                                 return drawsRandomNumbers()
                                            ? std::string()
                                            : std::string("it seeds the random numbers that a loader draws, and this "
                                                          "one draws none");
                             }};
    return {{"name", ValueShape::Text, "one text"}, {"seed", ValueShape::One, "one whole number", std::nullopt, seed}};
}

void DataLoader::refuseWrongShapes(const Properties& properties, const KeyShapes& keys) const
{
    if (const std::string error = wrongShapeOfAny(properties, keys); !error.empty())
    {
        Log::write(Log::Error, "ML." + m_name, "{}", error);
        throw ParamException(error);
    }
}

CarriedRecords DataLoader::collectWaiting(DataLoader& loader, bool later)
{
    CarriedRecords records = std::exchange(loader.m_waiting, {});
    if (later)
    {
        CarriedRecords kept = std::exchange(loader.m_later, {});
        if (loader.m_givesWhatWaits)
        {
            CarriedRecords given = loader.m_givesWhatWaits();
            kept.insert(kept.end(), std::make_move_iterator(given.begin()), std::make_move_iterator(given.end()));
        }
        records.insert(records.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    }
    // A loader that asks its inputs with their own next() leaves what waits with them there; what an input keeps for
    // its next call stays with it, unless the caller stops asking. Below a loader that asks its inputs on a thread of
    // its own, only that loader looks (givesWhatWaitsAhead()).
    if ((!loader.m_asksThroughBase || later) && !loader.m_asksOnItsOwnThread)
        for (auto& input : loader.m_inputs)
        {
            CarriedRecords below = collectWaiting(*input, later);
            records.insert(records.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
        }
    return records;
}

HeldItem DataLoader::askFor(DataLoader* caller, DataLoader& input)
{
    // Read before written: a loader whose inputs are asked on its own thread has it set from the start.
    if (caller && !caller->m_asksThroughBase)
        caller->m_asksThroughBase = true;
    HeldItem answer;
    CarriedRecords letGo;
    {
        // The input is asked for this call: what it takes is left to the asker, whatever else runs on the thread; and
        // it is the loader that runs here, whose inputs are asked by it when it asks them with their own next().
        ++input.m_asked;
        const AskingScope running(input);
        struct Done
        {
            DataLoader& input;
            ~Done() { --input.m_asked; }
        } done{input};
        // An input that asks its own inputs other than through this base (a loader written elsewhere) may drop items
        // or make them anew without handing their records on: what it lets go of that nobody wrote comes before the
        // answer, as what dropped items carried does. What a loader of this base lets go of is what it read ahead and
        // gives up (at a reset), which no consumer would have met.
        std::optional<KeptUnwritten> kept;
        if (!input.m_asksThroughBase)
            kept.emplace();
        answer = HeldItem::make([&] { return input.next(); });
        if (kept)
            letGo = kept->take();
    }
    // What waited with the input came before its answer: records of items dropped on the way, or of an end.
    CarriedRecords waiting = collectWaiting(input);
    waiting.insert(waiting.end(), std::make_move_iterator(letGo.begin()), std::make_move_iterator(letGo.end()));
    // Beside an item or an end they belong to no item that is handed out; beside a failure, those of the items that
    // are part of it are its own.
    if (!answer.hasFailed())
        for (CarriedRecord& carried : waiting)
            carried.own = false;
    if (answer.item)
        answer.item->carry(waiting);
    else
        answer.waiting.insert(answer.waiting.begin(), std::make_move_iterator(waiting.begin()),
                              std::make_move_iterator(waiting.end()));
    return answer;
}

HeldItem DataLoader::ask(DataLoader& input)
{
    return askFor(this, input);
}

DataLoader::AskingScope::AskingScope(const DataLoader& asker) : m_outer(std::exchange(t_asking, &asker)) {}

DataLoader::AskingScope::~AskingScope()
{
    t_asking = m_outer;
}

bool DataLoader::askedByALoader() const
{
    if (m_asked > 0)
        return true;
    // Called with its own next() by the loader that runs on this thread, as one of its inputs.
    const DataLoader* asker = t_asking;
    return asker && asker != this &&
           std::any_of(asker->m_inputs.begin(), asker->m_inputs.end(),
                       [this](const std::unique_ptr<DataLoader>& input) { return input.get() == this; });
}

std::optional<DataItem> DataLoader::take(HeldItem&& answer)
{
    keepWaiting(std::move(answer.waiting));
    if (!askedByALoader())
    {
        writeUnwritten(takeWaitingRecords());
        if (answer.item)
            writeUnwritten(answer.item->records());
    }
    if (answer.hasFailed())
        answer.failed.release();
    return std::move(answer.item);
}

std::optional<DataItem> DataLoader::nextOf(DataLoader& input)
{
    return take(ask(input));
}

void DataLoader::keepWaiting(CarriedRecords records)
{
    addTo(m_waiting, std::move(records), false);
}

void DataLoader::drop(DataItem&& item)
{
    addTo(m_waiting, item.takeRecords(), true);
}

void DataLoader::dropLater(DataItem&& item)
{
    addTo(m_later, item.takeRecords(), true);
}

void DataLoader::bringForward()
{
    keepWaiting(std::exchange(m_later, {}));
}

void DataLoader::takeAllWaitingOf(DataLoader& input)
{
    keepWaiting(collectWaiting(input, true));
}

std::optional<DataItem> DataLoader::nextOfUpToItsSize(DataLoader& input, std::size_t& given)
{
    const std::optional<std::size_t> total = input.size();
    if (total && given >= *total)
    {
        takeAllWaitingOf(input);
        return std::nullopt;
    }
    std::optional<DataItem> item = nextOf(input);
    if (item && ++given == total)
        takeAllWaitingOf(input);
    return item;
}

void DataLoader::failWith(DataItem&& item)
{
    keepWaiting(item.takeRecords());
}

std::optional<DataItem> DataLoader::handOut(DataLoader& root)
{
    HeldItem answer = askFor(nullptr, root);
    writeUnwritten(answer.waiting);
    if (answer.hasFailed())
        answer.failed.release();
    if (answer.item)
        writeUnwritten(answer.item->records());
    return std::move(answer.item);
}

void DataLoader::reset()
{
    for (auto& input : m_inputs)
        input->reset();
}

void DataLoader::reinit()
{
    for (auto& input : m_inputs)
        input->reinit();
    reset();
}

Cardinality DataLoader::cardinality() const
{
    Cardinality result = m_ownCardinality;
    for (const auto& input : m_inputs)
        result = result && input->cardinality();
    return result;
}

void DataLoader::setRandomSeed(uint32_t seed)
{
    m_random.reseed(seed);
    for (auto& input : m_inputs)
        seedAnew(*input, seed);
}

void DataLoader::seedAnew(DataLoader& loader, uint32_t seed)
{
    if (loader.m_seedGiven && *loader.m_seedGiven != seed)
        Log::write(Log::Warning, loader.m_logCategory, "{}", seedOverriddenMessage("setRandomSeed", loader.name()));
    loader.m_seedGiven.reset();
    loader.setRandomSeed(seed);
}

std::optional<std::size_t> DataLoader::sizeTimes(std::optional<std::size_t> size, std::size_t count)
{
    std::size_t total = 0;
    if (!size || __builtin_mul_overflow(*size, count, &total))
        return std::nullopt;
    return total;
}

DataLoader& DataLoader::singleUnderlyingLoader() const
{
    if (m_inputs.empty())
        throw DataLoaderException("No source dataloader set");
    if (m_inputs.size() > 1)
        throw DataLoaderException("Expected single dataloader in source, found multiple");
    return *m_inputs.front();
}

std::unique_ptr<DataLoader> DataLoader::extractDataloader()
{
    singleUnderlyingLoader();
    std::unique_ptr<DataLoader> input = std::move(m_inputs.front());
    m_inputs.clear();
    return input;
}

bool DataLoader::logsInfo() const
{
    return p_verbose.value() && Log::isAccepted(Log::Info, m_logCategory);
}

DataReader::DataReader(std::string name, bool verbose) : DataLoader(std::move(name), verbose) {}

std::optional<std::string> isPythonOperationUsed(std::vector<std::string> operationNames)
{
    static const std::string suffix = "Operation";
    auto* factory = getCppOperationFactory();
    for (auto& name : operationNames)
    {
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
        if (!factory || !factory->hasType(name))
            return name;
    }
    return std::nullopt;
}

void debugMermaidOutput(const DataLoader& root, std::ostream& out)
{
    out << "graph LR\n";
    std::unordered_map<const DataLoader*, std::string> ids;
    int counter = 0;
    auto idOf = [&](const DataLoader* loader) -> const std::string& {
        auto [it, added] = ids.try_emplace(loader);
        if (added)
            it->second = fmt::format("DL_{}", counter++);
        return it->second;
    };
    std::vector<const DataLoader*> stack{&root};
    idOf(&root);
    while (!stack.empty())
    {
        const DataLoader* loader = stack.back();
        stack.pop_back();
        const std::string& id = idOf(loader);
        out << fmt::format("   {}({})\n", id, loader->name());
        for (const auto& input : loader->inputs())
        {
            out << fmt::format("   {} --> {}\n", idOf(input.get()), id);
            stack.push_back(input.get());
        }
    }
}

} // namespace Ravelith::ML
