/*
 * Checks how a data object's component list adds, merges, removes and copies components, and how a
 * factory rebuilds components from stored properties. Small component classes defined here cover
 * the type rules: a subclass, a class told apart by id, and one without state. The fixture ties a
 * list to an owner and counts its change signals, so each list test can check content, parent and
 * number of signals together. The later tests use components without the fixture, and the factory
 * tests work on one shared factory.
 */
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Data/Data.h>
#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Data/DataSourceComponent.h>
#include <Ravelith/Data/DatasetLicenseComponent.h>
#include <Ravelith/Data/DisplayOptions.h>
#include <Ravelith/Data/LabelDataComponent.h>
#include <Ravelith/Data/Mesh.h>
#include <Ravelith/Data/MeshDisplayOptions.h>

#include <algorithm>
#include <gtest/gtest.h>

using namespace Ravelith;

namespace {

/// A component with one registered parameter and the parent interface.
class CounterComponent : public DataComponent<CounterComponent>, public DataComponentWithParentInterface
{
public:
    // The parameter is built with 0 and then takes the value by assignment.
    CounterComponent(int value = 0) { count = value; }
    std::string id() const override { return "CounterComponent"; }
    // Registers with the component through the this pointer. The class has no comparison or
    // storage code of its own, so equality, assignment and configuration rest on this
    // registration.
    Parameter<int> count{"count", 0, this};
};

class DerivedCounter : public CounterComponent
{
public:
    std::string id() const override { return "DerivedCounter"; }
    // Needed because the inherited DataComponent base is fixed to CounterComponent and cannot name
    // this class; the override keeps a copy a DerivedCounter.
    std::unique_ptr<DataComponentBase> clone() const override { return std::make_unique<DerivedCounter>(*this); }
};

/// Stands in for components defined in a scripting layer: one class, told apart by id.
class FakePyDataComponent : public DataComponent<FakePyDataComponent>
{
public:
    FakePyDataComponent(std::string id = "py", int value = 0) : m_id(std::move(id)) { payload = value; }
    // The id belongs to the object and not to the class, so two objects of this one type can count
    // as different components.
    std::string id() const override { return m_id; }
    Parameter<int> payload{"payload", 0, this};

private:
    std::string m_id;
};

// Has no parameters, so there is nothing in which two of them could differ.
class StatelessComponent : public DataComponent<StatelessComponent>
{
public:
    std::string id() const override { return "Stateless"; }
};

// Gives each test a fresh owner, its list and a signal count that starts at 0, since the test
// framework builds a new fixture object for each test.
struct ListFixture : ::testing::Test
{
    Data owner{"owner"};
    // Refers to the owner's own list and must be declared after the owner, as members are
    // initialised in order of declaration.
    DataComponentList& list = owner.components();
    int signals = 0;
    void SetUp() override
    {
        list.signalChanged.connect([this] { ++signals; });
    }
};

} // namespace

TEST_F(ListFixture, AddOfNewTypeAppendsSetsParentAndEmitsOnce)
{
    auto* a = list.add(std::make_unique<CounterComponent>(3));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parent(), &owner);
    EXPECT_EQ(signals, 1);
    auto* b = list.add(std::make_unique<DisplayOptions2d>());
    EXPECT_EQ(signals, 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(0), a);
    EXPECT_EQ(list.at(1), b);
}

TEST_F(ListFixture, AddOfExistingTypeAssignsDropsNewAndEmitsNothing)
{
    auto* first = list.add(std::make_unique<CounterComponent>(1));
    // The first add has already emitted, so the count restarts to measure the second one alone.
    signals = 0;
    auto* second = list.add(std::make_unique<CounterComponent>(7));
    // The result is the component already stored. The one passed in is gone after the call, so
    // callers have to go on with the returned pointer.
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->count.value(), 7);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(first->parent(), &owner) << "assignment must not take over the dropped component's parent";
}

TEST_F(ListFixture, AddMatchesExactDynamicTypeOnly)
{
    list.add(std::make_unique<CounterComponent>(1));
    auto* derived = list.add(std::make_unique<DerivedCounter>());
    EXPECT_EQ(list.size(), 2u) << "a subclass is another type";
    EXPECT_EQ(list.get<DerivedCounter>(), derived);
    // The value 1 shows that the lookup found the base object; the derived one was made with 0.
    EXPECT_EQ(list.get<CounterComponent>()->count.value(), 1);
    EXPECT_EQ(list.get<LabelDataComponent>(), nullptr);
}

TEST_F(ListFixture, PyComponentsAreMatchedById)
{
    auto* a = list.add(std::make_unique<FakePyDataComponent>("A", 1));
    auto* b = list.add(std::make_unique<FakePyDataComponent>("B", 2));
    EXPECT_NE(a, b);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(signals, 2);
    // The id "B" is taken, so this add only assigns 5 to the stored component: same pointer, same
    // size, no signal, and "A" keeps its 1.
    auto* again = list.add(std::make_unique<FakePyDataComponent>("B", 5));
    EXPECT_EQ(again, b);
    EXPECT_EQ(b->payload.value(), 5);
    EXPECT_EQ(a->payload.value(), 1);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(signals, 2);
}

TEST_F(ListFixture, NullAddReturnsNull)
{
    EXPECT_EQ(list.add(std::unique_ptr<CounterComponent>()), nullptr);
    // Null is refused for a concrete component type as well as for the base type, without a
    // signal.
    EXPECT_EQ(list.add(std::unique_ptr<DataComponentBase>()), nullptr);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(signals, 0);
}

TEST_F(ListFixture, GetOrCreateAddsOnce)
{
    auto& created = list.getOrCreate<LabelDataComponent>();
    EXPECT_EQ(created.parent(), &owner);
    EXPECT_EQ(signals, 1);
    // The second call finds the stored component, so it returns the same address and emits
    // nothing.
    auto& again = list.getOrCreate<LabelDataComponent>();
    EXPECT_EQ(&again, &created);
    EXPECT_EQ(signals, 1);
}

TEST_F(ListFixture, RemovalKeepsOrderAndEmits)
{
    list.add(std::make_unique<CounterComponent>());
    auto* middle = list.add(std::make_unique<DisplayOptions2d>());
    auto* last = list.add(std::make_unique<DisplayOptions3d>());
    signals = 0;
    EXPECT_TRUE(list.remove(middle));
    EXPECT_EQ(signals, 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(1), last);
    EXPECT_FALSE(list.remove<DisplayOptions2d>()) << "nothing of that type left";
    EXPECT_EQ(signals, 1);
    // Unlike remove(), take() hands ownership to the caller, and the component no longer has a
    // parent.
    auto taken = list.take(last);
    ASSERT_TRUE(taken);
    EXPECT_EQ(static_cast<DisplayOptions3d*>(taken.get())->parent(), nullptr);
    list.clear();
    // One signal each for the remove, the take and the clear; the remove that found nothing added
    // none.
    EXPECT_EQ(signals, 3);
    list.clear();
    EXPECT_EQ(signals, 3) << "clearing an empty list emits nothing";
}

TEST_F(ListFixture, ListWiseAddAndAssignCopy)
{
    DataComponentList other;
    other.add(std::make_unique<CounterComponent>(4));
    other.add(std::make_unique<DisplayOptions2d>());
    list.add(std::make_unique<CounterComponent>(1));
    signals = 0;

    // The counter exists and only takes the value 4, while the display options are new and are
    // appended as a copy. Together that makes one signal.
    list.add(other);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.get<CounterComponent>()->count.value(), 4) << "existing type takes the value";
    EXPECT_NE(list.get<DisplayOptions2d>(), other.get<DisplayOptions2d>()) << "copies, not the same objects";
    EXPECT_EQ(signals, 1);

    Data source("source");
    source.components().add(std::make_unique<LabelDataComponent>());
    // Replaces the whole content: the counter and the display options go, and the copied label
    // component gets this list's owner as parent, not the source. The replacement counts as one
    // signal.
    list.assign(source.components());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.get<LabelDataComponent>()->parent(), &owner);
    EXPECT_EQ(signals, 2);
}

TEST(DataComponent, CloneAssignEquals)
{
    CounterComponent a(2);
    auto clone = a.clone();
    ASSERT_TRUE(dynamic_cast<CounterComponent*>(clone.get()));
    EXPECT_EQ(static_cast<CounterComponent&>(*clone).count.value(), 2);
    EXPECT_TRUE(clone->equals(a));
    // Changes only the clone; the original still holds 2, so the two differ until the assignment
    // below.
    static_cast<CounterComponent&>(*clone).count = 3;
    EXPECT_FALSE(clone->equals(a));
    EXPECT_TRUE(a.assign(*clone));
    EXPECT_EQ(a.count.value(), 3);
    EXPECT_FALSE(a.assign(DisplayOptions2d())) << "another type cannot be assigned";
    EXPECT_FALSE(a.equals(DisplayOptions2d()));

    StatelessComponent s;
    // The component on the left decides. It has nothing to compare, so even another type passes,
    // whereas the counter above rejects a different type.
    EXPECT_TRUE(s.equals(a)) << "a stateless component equals any component";
    EXPECT_TRUE(s.equals(StatelessComponent()));

    DisplayOptions2d d1, d2;
    d2.setWindowLevel(2, 1);
    EXPECT_FALSE(d1.equals(d2));
    d1.setWindowLevel(2, 1);
    EXPECT_TRUE(d1.equals(d2));
    EXPECT_FALSE(d1.equals(DisplayOptions3d())) << "operator== of another type does not apply";
}

TEST(DataComponentFactory, RoundTripOfPlatformComponents)
{
    using Info = DataSourceComponent::DataSourceInfo;
    Info first{"a.nii", "NiftiIo", Properties(), -1, "first"};
    // A nested set of properties with an entry, so that the round trip covers more than flat
    // values.
    first.ioAlgorithmConfig.setParam("flip", true);
    DataSourceComponent sources({first, Info{"b.nii", "", Properties(), 2, ""}});

    DatasetLicenseComponent licenses({{"Set", "Me", "example.org", "CC-BY", true, false}});

    LabelDataComponent labels;
    labels.setLabelName(0, "Background");
    labels.setLabelConfig(3, LabelDataComponent::defaultLabelConfig(3));
    labels.setLabelName(3, "Liver");

    DisplayOptions3d display;
    display.setWindowLevel(400, 40);
    display.setInvert(true);

    MeshDisplayOptions mesh;
    mesh.setColorMode(MeshDisplayOptions::FaceLabelColors);
    mesh.setRenderMode(MeshDisplayOptions::Wireframe);

    const std::vector<const DataComponentBase*> components = {&sources, &licenses, &labels, &display, &mesh};
    for (const DataComponentBase* original : components)
    {
        Properties stored;
        // Each component is written to properties and rebuilt from its id and those properties
        // alone, so a value that is not stored shows up as a difference.
        original->configuration(&stored);
        auto recreated = DataComponentFactory::get().create(original->id(), stored);
        ASSERT_TRUE(recreated) << original->id();
        const DataComponentBase& recreatedComponent = *recreated;
        // Compares the dynamic types, because equals() alone need not prove them the same, as a
        // component without state shows.
        EXPECT_EQ(typeid(recreatedComponent), typeid(*original));
        EXPECT_TRUE(recreated->equals(*original)) << original->id();
    }
}

TEST(DataComponentFactory, RegistrationOrderAndUnknownIds)
{
    // The factory is shared by the whole process. What this test registers is removed again at its
    // end, so that other tests do not meet these ids.
    auto& factory = DataComponentFactory::get();
    ASSERT_TRUE(factory.registerComponent<CounterComponent>());
    EXPECT_FALSE(factory.registerComponent<CounterComponent>()) << "ids are unique";
    // An empty id is refused.
    EXPECT_FALSE(factory.registerComponent("", [] { return std::make_unique<CounterComponent>(); }));
    ASSERT_TRUE(factory.registerComponent("Second", [] { return std::make_unique<DerivedCounter>(); }));

    const auto ids = factory.ids();
    // An id that is missing gives the length of the list, so an absent platform component would
    // fail the order check below.
    const auto pos = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(pos("DataSourceComponent"), pos("CounterComponent"));
    EXPECT_EQ(pos("CounterComponent") + 1, pos("Second"));

    Properties config;
    // The key is the name under which CounterComponent registers its parameter.
    config.setParam("count", 9);
    auto created = factory.create("CounterComponent", config);
    ASSERT_TRUE(created);
    EXPECT_EQ(static_cast<CounterComponent&>(*created).count.value(), 9);
    // The registered id picks the creator, not the id of the object made: this DerivedCounter
    // reports "DerivedCounter".
    EXPECT_TRUE(dynamic_cast<DerivedCounter*>(factory.create("Second").get()));
    EXPECT_EQ(factory.create("NoSuchComponent"), nullptr);

    EXPECT_TRUE(factory.unregisterComponent("CounterComponent"));
    EXPECT_TRUE(factory.unregisterComponent("Second"));
    EXPECT_FALSE(factory.isRegistered("CounterComponent"));
}

TEST(LabelDataComponent, NamesAndDefaults)
{
    LabelDataComponent labels;
    EXPECT_FALSE(labels.labelConfig(1).has_value());
    // Naming an unknown label creates its entry, with the default colour for that value.
    labels.setLabelName(2, "Kidney");
    ASSERT_TRUE(labels.labelConfig(2).has_value());
    EXPECT_EQ(labels.labelConfig(2)->name, "Kidney");
    EXPECT_EQ(labels.labelConfig(2)->color, LabelDataComponent::defaultLabelConfig(2).color);
    EXPECT_NE(LabelDataComponent::defaultLabelConfig(1).color, LabelDataComponent::defaultLabelConfig(2).color);
    EXPECT_EQ(LabelDataComponent::defaultLabelConfig(-5).color.size(), 4) << "negative values have a colour too";
}

TEST(MeshDisplayOptions, SignalsOnlyChanges)
{
    MeshDisplayOptions options;
    EXPECT_EQ(options.colorMode(), MeshDisplayOptions::UniformColor);
    EXPECT_EQ(options.renderMode(), MeshDisplayOptions::SmoothSurface);
    std::vector<int> colors, renders;
    options.signalColorModeChanged.connect([&](int m) { colors.push_back(m); });
    options.signalRenderModeChanged.connect([&](int m) { renders.push_back(m); });
    options.setColorMode(4);
    // Setting the current value again emits nothing, which also holds for the render mode that is
    // already in place below.
    options.setColorMode(4);
    options.setRenderMode(MeshDisplayOptions::SmoothSurface);
    options.setRenderMode(4);
    EXPECT_EQ(colors, (std::vector<int>{4}));
    EXPECT_EQ(renders, (std::vector<int>{4}));

    Properties config;
    // Only one key is given, so configuring changes the render mode, with its signal, and leaves
    // the colour mode alone.
    config.setParam("renderMode", 1);
    options.configure(&config);
    EXPECT_EQ(renders, (std::vector<int>{4, 1})) << "configuring goes through the setters";
    EXPECT_EQ(options.colorMode(), 4) << "a missing key keeps its value";

    Mesh mesh;
    auto& attached = mesh.components().getOrCreate<MeshDisplayOptions>(&mesh);
    EXPECT_EQ(attached.parent(), &mesh);
    // The second call finds the stored options and returns the same object instead of making
    // another.
    EXPECT_EQ(&mesh.components().getOrCreate<MeshDisplayOptions>(&mesh), &attached) << "one per mesh";
}
