#pragma once

#include <RavelithML/data/DataItem.h>
#include <RavelithML/loaders/HeldItem.h>
#include <RavelithML/operations/AdvancedParameter.h>

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/Core/Utils.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// How many items a loader delivers: a number `size()` can tell, a finite number known only after reading, or
/// no end at all. Ordered: combining two kinds gives the larger.
enum class Cardinality : int32_t
{
    Finite = 0,
    Unknown = 1,
    Infinite = 2,
};

/// The larger of the two kinds: any Infinite makes Infinite, else any Unknown makes Unknown.
Cardinality operator&&(Cardinality a, Cardinality b);

/// The error of loaders, readers and datasets; the message is the bare text.
class DataLoaderException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A node of the training-data pipeline.
///
/// A pipeline is a tree: every loader owns its input loaders, pulls data items from them with `next()` and hands
/// items on to its owner; the leaves are readers. The base holds what every node shares: the name, the inputs, the
/// parameter "verbose", a random generator and the node's own size kind, and carries reset, reinitialisation,
/// seeding and the size kind over the whole subtree.
///
/// `configure` reads the registered parameters, then the keys "name" (replaces the name) and "seed" (reseeds this
/// node's generator with the 32-bit pattern of the value; the inputs are not reseeded). A change of "verbose"
/// after construction is copied down the whole input tree. A tree is driven by one thread at a time.
///
/// Every item carries what was logged while it was made (DataItem's records), so that a loader that reads items ahead,
/// buffers, caches or copies them hands each out with its own messages, and the messages are written where the item
/// leaves the pipeline: by handOut(), which the Dataset and the host call. A loader asks its inputs with nextOf(),
/// which makes the item carry what its input logged while making it; one that reads ahead of the item it is asked for
/// asks with ask() and takes the answer at the item's turn with take(); one that drops an item gives it to drop(), and
/// one that makes a new item of another's gives it the other's records (DataItem::carry(), applyKeepingRecords()). A
/// loader that asks its inputs with their own next() (as any loader may) takes part as far as it hands on the items it
/// is given: what is logged during its call (by an input that logs as it reads) is held as the messages of the item
/// that the call gives, and the items keep their records; what an item that it drops or makes anew carried, without
/// drop() or carry(), still comes out once with the next item handed on or the end, as records of work that made no
/// item (an error among them fails the run, not an item). One that asks its inputs on a thread of its own holds an
/// AskingScope of itself there.
///
/// Who asks is a fact of the call: a loader is asked by a loader while the base asks it for that loader (ask(),
/// nextOf(), handOut()), or while a loader whose next() the base runs on the thread (or that holds an AskingScope
/// there) calls its next() as one of its inputs. A loader that nobody of these asks (next() called by the caller's own
/// code, also from within the work of another pipeline, such as a map function that draws from a second pipeline)
/// writes what comes out as it gives it, the end and a failure included, as handOut() writes it.
class DataLoader : public Configurable, public Utils::NotCopyable
{
public:
    /// The most loaders that lie one below the other in a pipeline, its reader included. Every item passes down and up
    /// the whole chain on one thread's stack, a few kilobytes a loader, so a deeper pipeline (a file of thousands of
    /// steps, each the input of the next) is refused as it is built instead of overflowing the stack as it runs.
    static constexpr std::size_t maxDepth = 128;

    /// Takes over the inputs in order; a null entry throws "Loader must not be nullptr.", and inputs that would make
    /// the pipeline deeper than maxDepth throw too, naming the depth.
    DataLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> inputs, bool verbose);
    /// A loader without inputs.
    DataLoader(std::string name, bool verbose);
    /// A loader with one input; a null input throws "Loader must not be nullptr.", one too deep as above.
    DataLoader(std::string name, std::unique_ptr<DataLoader> input, bool verbose);
    /// Destroys the inputs first, in their order.
    ~DataLoader() override;

    /// A null pointer throws "Invalid properties."; a parameter that cannot read its key throws ParamException.
    bool configure(const Properties* properties) override;
    using Configurable::configure;

    /// The next item; no value at the end of data, until `reset()`.
    virtual std::optional<DataItem> next() = 0;
    /// The number of items one pass delivers; no value when it is not known in advance.
    virtual std::optional<std::size_t> size() const = 0;
    /// Starts delivering from the beginning again; the base resets every input in order.
    virtual void reset();
    /// Reinitialises every input in order, then resets this loader.
    virtual void reinit();
    /// The own size kind combined with that of every input.
    virtual Cardinality cardinality() const;
    /// Reseeds this loader and, with the same seed, every input (seedAnew).
    virtual void setRandomSeed(uint32_t seed);
    // The operations above are those that loaders and readers override, in their order; those below tell of keys.
    /// The keys that the loader reads by its own code rather than through a parameter, with the shapes of the values
    /// that they take: "name" and "seed" here, and a loader's own ("operation_sequence", "mapping"). configure()
    /// refuses a value of another shape under one of them (ParamException); the keys of the step that a pipeline
    /// file gives are pipelineStepKeys(). "seed" takes effect where the loader draws random numbers.
    virtual KeyShapes keysReadByCode() const;
    /// Whether the loader, as it is configured, draws random numbers (an order, a shuffle), which "seed" seeds.
    virtual bool drawsRandomNumbers() const { return false; }

    /// The only input; "No source dataloader set" without one, "Expected single dataloader in source, found
    /// multiple" with several.
    DataLoader& singleUnderlyingLoader() const;
    /// Moves the only input out of this loader; the same errors as singleUnderlyingLoader().
    std::unique_ptr<DataLoader> extractDataloader();

    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    bool verbose() const { return p_verbose.value(); }
    void setVerbose(bool verbose) { p_verbose = verbose; }
    const std::vector<std::unique_ptr<DataLoader>>& inputs() const { return m_inputs; }
    Random::Generator& randomGenerator() { return m_random; }
    /// The kind this loader's own behaviour gives, without its inputs.
    Cardinality ownCardinality() const { return m_ownCardinality; }

    /// The next item of the root of a pipeline, handed out to its consumer: what making it logged is written first, on
    /// the calling thread (the item's own messages where the caller's scopes see them, those of items dropped on the
    /// way past them), once, and the item keeps its records (DataItem::failure() tells what it fails by). At the end
    /// of data, what the last attempt left is written; a failure is raised after what its attempt logged.
    static std::optional<DataItem> handOut(DataLoader& root);
    /// Reseeds the loader with a seed from outside it (its owner's, a dataset's), as setRandomSeed does: where its own
    /// step gave it another "seed", which the new one replaces, a warning names it, as a sequence names an operation
    /// that it seeds anew, and the seed given no longer holds.
    static void seedAnew(DataLoader& loader, uint32_t seed);

protected:
    /// The size of a loader that gives `count` items for each item of an input of the given size: none where that
    /// size is unknown or the product is beyond what std::size_t holds.
    static std::optional<std::size_t> sizeTimes(std::optional<std::size_t> size, std::size_t count);
    /// Records the seed that the loader's own configuration gave it ("seed" here, another key where a loader reads
    /// its seed by a parameter of its own), or that it gave none that seeds it.
    void setSeedGiven(std::optional<uint32_t> seed) { m_seedGiven = seed; }
    /// Whether a loader or a dataset asks this loader now (see the class), or the loader works for itself (OwnWork):
    /// what take() gives is then left to the one that asked. A loader of this library begins its next() with
    /// `if (!askedByALoader()) return handOut(*this);`, so that a call that no loader makes is made as the dataset
    /// makes it, which writes what comes out: the item's records, what came with the end, what a failure left.
    bool askedByALoader() const;
    /// The input's next item, carrying what the input logged at warning level and above while it made it; what an
    /// attempt that made no item left (items dropped, the end reached) waits with this loader for the next item that
    /// it hands on. A failure is raised after what its attempt logged has been written to the caller.
    std::optional<DataItem> nextOf(DataLoader& input);
    /// nextOf() with the answer kept for later, failure included: for a loader that reads ahead of the item it is
    /// asked for, which takes the answer at that item's turn.
    HeldItem ask(DataLoader& input);
    /// Gives the item of the answer; at the end of data what came with the end waits with this loader, as with
    /// nextOf(); a failure is raised after what its attempt logged. Where no loader or dataset asks this loader (next()
    /// called by the caller's own code), what comes out is written now, as handOut() writes it: the item's records and
    /// what waits with this loader.
    std::optional<DataItem> take(HeldItem&& answer);
    /// For a loader that asks its inputs with their own next() on a thread of its own: while it lives, the inputs of
    /// the asker that are asked on this thread are taken as asked by it, and leave what they give to it.
    class AskingScope
    {
    public:
        explicit AskingScope(const DataLoader& asker);
        ~AskingScope();
        AskingScope(const AskingScope&) = delete;
        AskingScope& operator=(const AskingScope&) = delete;

    private:
        const DataLoader* m_outer;
    };
    /// Drops an item that the loader does not hand on: its records wait with this loader for the next item that it
    /// hands on, as records of work before that item (an error among them fails the run, not that item).
    void drop(DataItem&& item);
    /// drop() for an item that the loader gives up after it has chosen the item it hands on now: its records wait for
    /// the next call, which brings them forward (bringForward()) and hands them on with its item.
    void dropLater(DataItem&& item);
    /// Makes what dropLater() kept wait for the item that this call hands on.
    void bringForward();
    /// Takes over what waits with the input and what it keeps for its next call, for a loader that stops asking the
    /// input before its end, as it knows how many items the input gives.
    void takeAllWaitingOf(DataLoader& input);
    /// The input's next item (nextOf()) in a pass that ends at the input's size, of which `given` items have come
    /// (counted on here): at that size nothing more is asked of the input, whatever more it would give, and what
    /// waits with it is taken over (takeAllWaitingOf()). An input of no known size is read to its end.
    std::optional<DataItem> nextOfUpToItsSize(DataLoader& input, std::size_t& given);
    /// Gives up an item that is part of a failure that the loader raises next: its records come out with the failure,
    /// as those of the item that fails.
    void failWith(DataItem&& item);
    /// While it lives, the loader works for itself, not for a caller (it reads as it is built, or gives up what it read
    /// ahead): what take() gives it is left to it, as to a loader that a loader asks.
    class OwnWork
    {
    public:
        explicit OwnWork(DataLoader& loader) : m_loader(loader) { ++m_loader.m_asked; }
        ~OwnWork() { --m_loader.m_asked; }
        OwnWork(const OwnWork&) = delete;
        OwnWork& operator=(const OwnWork&) = delete;

    private:
        DataLoader& m_loader;
    };
    /// Runs work that asks the inputs while the loader is built (an eager cache): when it throws, the records that
    /// came with the failure are written first, as no consumer will take them.
    template <typename Work>
    void readWhileBuilt(Work&& work)
    {
        try
        {
            const OwnWork own(*this);
            std::forward<Work>(work)();
        }
        catch (...)
        {
            writeUnwritten(takeWaitingRecords());
            throw;
        }
    }
    /// Runs work on items that the loader holds; when it throws, the items are given up with the failure (failWith()).
    template <typename Work>
    void workOnItems(std::vector<DataItem*> items, Work&& work)
    {
        try
        {
            std::forward<Work>(work)();
        }
        catch (...)
        {
            for (DataItem* item : items)
                failWith(std::move(*item));
            throw;
        }
    }
    /// Runs a function on the item that keeps the item's records, also where the function gives the item new
    /// contents by assigning another item to it (with the records the other carried).
    template <typename Function>
    static void applyKeepingRecords(DataItem& item, Function&& function)
    {
        const CarriedRecords records = item.records();
        try
        {
            std::forward<Function>(function)(item);
        }
        catch (...)
        {
            item.carry(records);
            throw;
        }
        item.carry(records);
    }
    /// What waits with this loader (drop(), the end of an input), which it no longer keeps: for a loader that keeps it
    /// for a later turn of its own (the end of a pass it serves from a cache).
    CarriedRecords takeWaitingRecords() { return std::exchange(m_waiting, {}); }
    /// Makes the records wait with this loader (see drop() and failWith(), which tell by each record's `own`).
    void keepWaiting(CarriedRecords records);
    /// For a loader whose inputs are asked on another thread of its own: the loaders that ask it never look into its
    /// inputs for what waits there.
    void asksItsInputsOnItsOwn()
    {
        m_asksThroughBase = true;
        m_asksOnItsOwnThread = true;
    }
    /// For a loader that holds an end of its input that it read ahead of its turn (in a queue, a buffer, a worker):
    /// `gives` hands over what came with that end (and what waits below a loader whose inputs are asked on a thread
    /// of its own), for a loader that stops asking it before its end (takeAllWaitingOf()).
    void givesWhatWaitsAhead(std::function<CarriedRecords()> gives) { m_givesWhatWaits = std::move(gives); }
    /// givesWhatWaitsAhead() for a loader that keeps the end that it read ahead in `end`.
    void givesWhatCameWith(std::optional<HeldItem>& end)
    {
        givesWhatWaitsAhead([&end] { return end ? std::exchange(end->waiting, {}) : CarriedRecords{}; });
    }

    void setOwnCardinality(Cardinality cardinality) { m_ownCardinality = cardinality; }
    /// Appends an input (for loaders that wrap their input after construction); a null input throws "Loader must
    /// not be nullptr.".
    void addInput(std::unique_ptr<DataLoader> input);
    /// "ML." followed by the class name the loader was constructed with: the category of its own messages.
    const std::string& logCategory() const { return m_logCategory; }
    /// Whether an information message of this loader is written: "verbose" is on and the log accepts it.
    bool logsInfo() const;
    /// Refuses, with ParamException (logged), the first of the keys whose value has a shape that the key does not
    /// take (wrongShapeOfAny): a loader that reads keys before configure() asks with keysReadByCode() first.
    void refuseWrongShapes(const Properties& properties, const KeyShapes& keys) const;

private:
    void connectVerbose();

    AdvancedParameter<bool, DataLoader> p_verbose;
    std::string m_name;
    std::string m_logCategory;
    /// Takes what waits with the loader and, below a loader that asks its inputs other than through this base, with
    /// its inputs; with `later`, also what the loader and every loader below it keep for a later call (an end read
    /// ahead among it).
    static CarriedRecords collectWaiting(DataLoader& loader, bool later = false);
    /// ask() on behalf of a caller that is no loader when `caller` is null.
    static HeldItem askFor(DataLoader* caller, DataLoader& input);

    Cardinality m_ownCardinality = Cardinality::Finite;
    Random::Generator m_random;
    /// The seed that the loader's configuration gave it, until a seed from outside replaces it.
    std::optional<uint32_t> m_seedGiven;
    std::vector<std::unique_ptr<DataLoader>> m_inputs;
    /// The loaders on the longest way from this one down to a reader, both included.
    std::size_t m_depth = 1;
    /// Records of items that the loader dropped, or that came with an input's end, for the next item it hands on.
    CarriedRecords m_waiting;
    /// Records of items dropped after the item of a call was chosen, for the item of the next call.
    CarriedRecords m_later;
    /// Whether the loader asks its inputs through this base (ask(), nextOf()), which takes what waits with them.
    bool m_asksThroughBase = false;
    /// See asksItsInputsOnItsOwn().
    bool m_asksOnItsOwnThread = false;
    /// See givesWhatWaitsAhead().
    std::function<CarriedRecords()> m_givesWhatWaits;
    /// How many asks of this loader by the base are under way, and stretches of its own work (OwnWork). Changed and
    /// read by the thread that drives the loader alone.
    int m_asked = 0;
};

/// A leaf of the pipeline: produces items from files and has no inputs; always Finite.
class DataReader : public DataLoader
{
public:
    DataReader(std::string name, bool verbose);

    Cardinality cardinality() const override { return Cardinality::Finite; }
};

/// The first of the operation names that the library's own operation factory does not provide (a trailing
/// "Operation" is dropped before looking up); no value when it provides all of them.
std::optional<std::string> isPythonOperationUsed(std::vector<std::string> operationNames);

/// Writes the tree below root as a Mermaid flow chart, arrows pointing from an input to its consumer.
void debugMermaidOutput(const DataLoader& root, std::ostream& out);

} // namespace Ravelith::ML
