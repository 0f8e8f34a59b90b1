#pragma once

#include <RavelithML/data/DataItem.h>
#include <RavelithML/loaders/HeldItem.h>
#include <RavelithML/operations/AdvancedParameter.h>

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/Core/Utils.h>

#include <cstddef>
#include <cstdint>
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
/// Every item carries what was logged while it was made. next() runs the loader's own nextItem() with its warnings and
/// errors held back and gives them to the item it makes, after what that item carried already (DataItem's carried
/// messages), so that a loader that reads items ahead, buffers or caches them hands each out with its own messages;
/// what an attempt that made no item logged is written to its caller. The messages are written where the item leaves
/// the pipeline: by a next() that no loader's next() called on the thread (the consumer's call), unless a
/// MessagesStayWithItems lives there. A loader therefore asks its inputs with next() and needs nothing of its own for
/// their messages; one that reads ahead of the item it is asked for asks with nextHeld(), which keeps a failure for the
/// item that failed.
class DataLoader : public Configurable, public Utils::NotCopyable
{
public:
    /// While it lives, the items that loaders make on the calling thread keep their messages even where they leave
    /// the pipeline: for code that makes a pipeline whose loaders read items as they are built (an eager cache), and
    /// for a thread that a loader reads its input on, so that the items keep their messages until they are handed out.
    class MessagesStayWithItems
    {
    public:
        MessagesStayWithItems();
        ~MessagesStayWithItems();
        MessagesStayWithItems(const MessagesStayWithItems&) = delete;
        MessagesStayWithItems& operator=(const MessagesStayWithItems&) = delete;
    };

    /// Takes over the inputs in order; a null entry throws "Loader must not be nullptr.".
    DataLoader(std::string name, std::vector<std::unique_ptr<DataLoader>> inputs, bool verbose);
    /// A loader without inputs.
    DataLoader(std::string name, bool verbose);
    /// A loader with one input; a null input throws "Loader must not be nullptr.".
    DataLoader(std::string name, std::unique_ptr<DataLoader> input, bool verbose);
    /// Destroys the inputs first, in their order.
    ~DataLoader() override;

    /// A null pointer throws "Invalid properties."; a parameter that cannot read its key throws ParamException.
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// The keys that the loader reads by its own code rather than through a parameter, with the shapes of the values
    /// that they take: "name" and "seed" here, and a loader's own ("operation_sequence", "mapping"). configure()
    /// refuses a value of another shape under one of them (ParamException); the keys of the step that a pipeline
    /// file gives are pipelineStepKeys(). "seed" takes effect where the loader draws random numbers.
    virtual KeyShapes keysReadByCode() const;
    /// Whether the loader, as it is configured, draws random numbers (an order, a shuffle), which "seed" seeds.
    virtual bool drawsRandomNumbers() const { return false; }

    /// The next item; no value at the end of data, until `reset()`. Runs nextItem(): the item carries what making it
    /// logged at warning level and above; where it leaves the pipeline, those messages are written on the calling
    /// thread first (see the class). A failure raises, after what the attempt logged has been written to the caller.
    std::optional<DataItem> next();
    /// next() with its failure kept rather than raised, and what the attempt logged beside it: for a loader that reads
    /// ahead of the item it is asked for, which hands the failure out (HeldItem::take) when the failed item's turn comes.
    HeldItem nextHeld();
    /// The number of items one pass delivers; no value when it is not known in advance.
    virtual std::optional<std::size_t> size() const = 0;
    /// Starts delivering from the beginning again; the base resets every input in order.
    virtual void reset();
    /// Reinitialises every input in order, then resets this loader.
    virtual void reinit();
    /// The own size kind combined with that of every input.
    virtual Cardinality cardinality() const;
    /// Reseeds this loader and, with the same seed, every input.
    virtual void setRandomSeed(uint32_t seed);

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

protected:
    /// The loader's own work of next(): the next item, no value at the end of data.
    virtual std::optional<DataItem> nextItem() = 0;
    /// Writes the messages of an item that the loader drops, which no item will carry out of the pipeline: past the
    /// scopes of the thread, where they belong to no item (Log::replayPastScopes).
    static void dropItem(DataItem&& item);
    /// Runs work on items that the loader holds; when it throws, what the items carried is written first (to the
    /// caller, with the failure), so that the failure of an item comes with what making it logged.
    template <typename Work>
    static void workOnItems(std::vector<DataItem*> items, Work&& work)
    {
        try
        {
            std::forward<Work>(work)();
        }
        catch (...)
        {
            for (DataItem* item : items)
                Log::replay(item->takeCarriedMessages());
            throw;
        }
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
    Cardinality m_ownCardinality = Cardinality::Finite;
    Random::Generator m_random;
    std::vector<std::unique_ptr<DataLoader>> m_inputs;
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
