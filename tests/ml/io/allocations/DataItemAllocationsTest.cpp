// A data item whose save runs out of memory, at any of its large allocations (the bytes of an element in the item's
// nested file, the nested file, its copy into the file that holds the item, that file), fails saying that memory ran
// out and how much was asked for, and writes nothing: never the bare "Could not save '...' of type
// Ravelith::ML::DataItem".
#include <support/RefusedAllocations.h>

#include "../../data/TestImages.h"
#include "../IoTestUtils.h"

#include <RavelithML/data/DataItem.h>

#include <fmt/format.h>

#include <filesystem>
#include <set>
#include <string>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::Testing;
using TestSupport::RefusedAllocations;

namespace {

/// Allocations of at least this much are refused in turn; the item's image holds 4 MiB.
constexpr size_t kRefusedBytes = size_t(1) << 20;

class DataItemAllocations : public IoTest
{
protected:
    DataItemAllocations()
    {
        Log::setConsoleOutput(false);
        item.set("image", TestImages::set(1, 256, 256, 16));
    }
    ~DataItemAllocations() override { Log::setConsoleOutput(true); }

    /// The first error logged.
    std::string firstError() const
    {
        for (const auto& entry : log.entries())
            if (entry.level >= Log::Error)
                return entry.text;
        return {};
    }

    AddedPlugin<DataItemRavelithFilePlugin> items;
    DataItem item;
};

bool startsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

} // namespace

TEST_F(DataItemAllocations, ASaveThatRunsOutOfMemoryAtAnyAllocationSaysSo)
{
    const std::string file = path("item.vkt");
    const std::string itemFailure = fmt::format("Could not save '{}' of type Ravelith::ML::DataItem", item.name());
    const std::string elementFailure = "Could not save 'image' of type Ravelith::SharedImageSet: memory ran out (";
    std::set<std::string> firstErrors;
    bool written = false;
    for (long allowed = 0; allowed < 32 && !written; ++allowed)
    {
        SCOPED_TRACE(fmt::format("{} large allocations let pass", allowed));
        log.clear();
        Status saved = Status::success();
        long refusals = 0;
        {
            const RefusedAllocations refused(kRefusedBytes, allowed);
            saved = item.save(file, DataItem::Uncompressed);
            refusals = refused.refusals();
        }
        written = saved.ok();
        if (written)
        {
            EXPECT_EQ(refusals, 0);
            break;
        }
        ASSERT_GT(refusals, 0) << saved.message.value_or("");
        const std::string message = saved.message.value_or("");
        // The item's file says it ran out of memory, and how much was asked for; so does the first error logged.
        EXPECT_TRUE(startsWith(message,
                               "DataItem could not be saved to " + file + ": " + itemFailure + ": memory ran out ("))
            << message;
        EXPECT_EQ(message.find(" asked for)"), message.size() - 11) << message;
        const std::string first = firstError();
        EXPECT_TRUE(startsWith(first, itemFailure + ": memory ran out (") || startsWith(first, elementFailure))
            << first;
        firstErrors.insert(first.substr(0, first.find(": ")));
        for (const auto& entry : log.entries())
            EXPECT_NE(entry.text, itemFailure);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_TRUE(written) << "the save never got the memory it asked for";
    // Both the element's bytes in the nested file and what holds the item ran out in turn.
    EXPECT_EQ(firstErrors,
              (std::set<std::string>{itemFailure, "Could not save 'image' of type Ravelith::SharedImageSet"}));
    // The file written reads back.
    EXPECT_EQ(DataItem::load(file).elements().size(), 1u);
}

TEST_F(DataItemAllocations, SerializingThatRunsOutOfMemoryThrowsAFailedAllocationThatSaysSo)
{
    // A cache that serialises its items lets go of them where memory runs out: the failure stays a std::bad_alloc,
    // and says what ran out.
    bool serialized = false;
    for (long allowed = 0; allowed < 32 && !serialized; ++allowed)
    {
        SCOPED_TRACE(fmt::format("{} large allocations let pass", allowed));
        const RefusedAllocations refused(kRefusedBytes, allowed);
        try
        {
            const auto bytes = item.serialize(DataItem::Uncompressed);
            ASSERT_TRUE(bytes.hasValue()) << bytes.error().message;
            serialized = true;
            EXPECT_EQ(refused.refusals(), 0);
        }
        catch (const std::bad_alloc& e)
        {
            EXPECT_GT(refused.refusals(), 0);
            const std::string what = e.what();
            EXPECT_NE(what.find("memory ran out"), std::string::npos) << what;
        }
    }
    EXPECT_TRUE(serialized);
}
