/*
 * Exercises the registry as an owner of named items: registration, lookup, removal, snapshots and
 * copies. Items write their id into a list when destroyed, which shows when the registry lets go
 * of them and which of two it kept. A captured log shows which calls report a missing or duplicate
 * name and which stay silent. The last tests store function objects, whose captured state reveals
 * their lifetime.
 */
#include "FactoryTestTypes.h"

#include <RavelithML/factory/Registry.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

/// Records its own destruction.
struct Item
{
    // The list is borrowed and written to in the destructor, so it must outlive each item; the
    // tests therefore declare it before the registry.
    Item(int id, std::vector<int>* destroyed) : id(id), destroyed(destroyed) {}
    ~Item() { destroyed->push_back(id); }
    int id;
    std::vector<int>* destroyed;
};

} // namespace

TEST(Registry, DuplicateNameIsRefusedAndTheNewItemDestroyed)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    std::vector<int> destroyed;
    Registry<Item> registry;
    EXPECT_TRUE(registry.registerItem("x", std::make_unique<Item>(1, &destroyed)));
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_FALSE(registry.registerItem("x", std::make_unique<Item>(2, &destroyed)));
    // The refused item dies within the call, because the registry took ownership of it; id 1 is
    // missing from the list, so the first item is untouched.
    EXPECT_EQ(destroyed, std::vector<int>{2});
    EXPECT_EQ(registry.getItem("x")->id, 1);

    EXPECT_EQ(sink.entries().size(), 1u);
    EXPECT_TRUE(sink.contains("Item 'x' already registered", 4, "ML.Registry"));
}

TEST(Registry, MissingNamesAreAnsweredWithoutThrowing)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    Registry<Item> registry;
    EXPECT_FALSE(registry.hasItem("ghost"));
    EXPECT_TRUE(sink.entries().empty()) << "hasItem never logs";
    EXPECT_EQ(registry.getItem("ghost"), nullptr);
    // Selects the const overload of getItem, which has to report a missing name as well.
    const Registry<Item>& constRegistry = registry;
    EXPECT_EQ(constRegistry.getItem("ghost"), nullptr);
    registry.unregisterItem("ghost");

    // Two lookups and one removal were reported. The lookups share a text and level, the removal
    // has its own.
    EXPECT_EQ(sink.entries().size(), 3u);
    EXPECT_EQ(sink.count("ghost is not a registered item.", 4, "ML.Registry"), 2u);
    EXPECT_TRUE(sink.contains("Item 'ghost' not registered", 1, "ML.Registry"));
}

TEST(Registry, UnregisterDestroysAtOnceAndFreesTheName)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    std::vector<int> destroyed;
    Registry<Item> registry;
    registry.registerItem("a", std::make_unique<Item>(1, &destroyed));
    registry.registerItem("b", std::make_unique<Item>(2, &destroyed));
    registry.unregisterItem("a");
    EXPECT_EQ(destroyed, std::vector<int>{1});
    // Must come before the getItem call below, which logs on purpose.
    EXPECT_TRUE(sink.entries().empty());
    EXPECT_FALSE(registry.hasItem("a"));
    EXPECT_EQ(registry.getItem("a"), nullptr);
    EXPECT_TRUE(sink.contains("a is not a registered item.", 4));
    EXPECT_TRUE(registry.registerItem("a", std::make_unique<Item>(3, &destroyed)));
    // A name registered again goes to the end and does not regain its old place: "a", "b" becomes
    // "b", "a".
    EXPECT_EQ(registry.availableItems(), (std::vector<std::string>{"b", "a"}));
}

TEST(Registry, UnregisterAllDestroysEverythingSilently)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    std::vector<int> destroyed;
    Registry<Item> registry;
    // Clearing an empty registry is allowed and logs nothing.
    registry.unregisterAllItems();
    for (int i = 0; i < 3; ++i)
        registry.registerItem("n" + std::to_string(i), std::make_unique<Item>(i, &destroyed));
    registry.unregisterAllItems();
    // The order of destruction is not part of the check, so the ids are sorted first.
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(registry.availableItems().empty());
    EXPECT_TRUE(registry.getAllItems().empty());
    EXPECT_TRUE(sink.entries().empty());
    // Clearing frees the names too, so "n0" can be taken again.
    EXPECT_TRUE(registry.registerItem("n0", std::make_unique<Item>(9, &destroyed)));
}

TEST(Registry, CaseEmptyNameAndNullItem)
{
    LogLevelGuard guard;
    Log::CaptureSink sink;
    // Declared outside the block so that it is still there when the registry's destructor destroys
    // the items.
    std::vector<int> destroyed;
    {
        Registry<Item> registry;
        registry.registerItem("Name", std::make_unique<Item>(1, &destroyed));
        registry.registerItem("name", std::make_unique<Item>(2, &destroyed));
        registry.registerItem("", std::make_unique<Item>(3, &destroyed));
        // A null item is a real entry that takes up its name. getItem returns null for it just as
        // for a missing name, so only hasItem tells the two apart.
        EXPECT_TRUE(registry.registerItem("null", nullptr));
        EXPECT_EQ(registry.getItem("Name")->id, 1);
        EXPECT_EQ(registry.getItem("name")->id, 2);
        EXPECT_EQ(registry.getItem("")->id, 3);
        EXPECT_TRUE(registry.hasItem("null"));
        EXPECT_EQ(registry.getItem("null"), nullptr);
        EXPECT_TRUE(sink.entries().empty()) << "a registered null item is found without a message";
        const auto all = registry.getAllItems();
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(all.at("null"), nullptr);
        EXPECT_EQ(registry.availableItems(), (std::vector<std::string>{"Name", "name", "", "null"}));
        // The null entry can be removed like any other and adds no id to the list, which is why
        // only 1, 2 and 3 are expected.
        registry.unregisterItem("null");
        EXPECT_FALSE(registry.hasItem("null"));
    }
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2, 3})) << "destroying the registry destroys its items";
}

TEST(Registry, SnapshotsAreIndependentOfLaterChanges)
{
    std::vector<int> destroyed;
    Registry<Item> registry;
    registry.registerItem("a", std::make_unique<Item>(1, &destroyed));
    registry.registerItem("b", std::make_unique<Item>(2, &destroyed));
    const auto snapshot = registry.getAllItems();
    // Calls the const overload; the later call on the plain registry covers the other way in.
    const auto ordered = std::as_const(registry).getAllItemsInOrder();
    registry.registerItem("c", std::make_unique<Item>(3, &destroyed));
    registry.unregisterItem("b");
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot.at("a")->id, 1);
    // Only the key is checked: the item behind "b" was destroyed when it was unregistered, so its
    // pointer must not be followed.
    EXPECT_TRUE(snapshot.count("b"));
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0].first, "a");
    EXPECT_EQ(ordered[1].first, "b");

    // A new snapshot sees both changes: "b" is gone and "c" follows "a", giving ids 1 and 3.
    const auto now = registry.getAllItemsInOrder();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].second->id, 1);
    EXPECT_EQ(now[1].second->id, 3);
}

TEST(Registry, HoldsFunctionObjects)
{
    Registry<std::function<bool(const int&)>> predicates;
    auto token = std::make_shared<int>(0);
    predicates.registerItem("positive",
                            std::make_unique<std::function<bool(const int&)>>([token](const int& v) { return v > 0; }));
    EXPECT_TRUE((*predicates.getItem("positive"))(3));
    EXPECT_FALSE((*predicates.getItem("positive"))(-3));
    // One reference is the local token, the other the copy captured by the stored function. The
    // drop to 1 after removal shows that the function was destroyed.
    EXPECT_EQ(token.use_count(), 2);
    predicates.unregisterItem("positive");
    EXPECT_EQ(token.use_count(), 1);
}

TEST(Registry, CopiesOfItems)
{
    Registry<std::function<int()>> functions;
    functions.registerItem("seven", std::make_unique<std::function<int()>>([] { return 7; }));
    functions.registerItem("null", nullptr);
    // Returned by value, so it does not depend on the entry, unlike the pointer from getItem.
    std::optional<std::function<int()>> seven = functions.copyOfItem("seven");
    functions.unregisterItem("seven");
    ASSERT_TRUE(seven);
    EXPECT_EQ((*seven)(), 7) << "the copy outlives the entry";

    LogLevelGuard guard(Log::Error);
    Log::CaptureSink sink;
    // Null and missing items both give an empty optional, but only the missing name is logged.
    EXPECT_FALSE(functions.copyOfItem("null"));
    EXPECT_FALSE(sink.contains("not a registered item"));
    EXPECT_FALSE(functions.copyOfItem("seven"));
    EXPECT_TRUE(sink.contains("seven is not a registered item.", Log::Error, "ML.Registry"));
}
