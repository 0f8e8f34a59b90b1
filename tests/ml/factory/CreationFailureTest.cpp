// The first reason of a failed creation, kept for the caller that gets null.
#include "FactoryTestTypes.h"

#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/Factory.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::testing;

namespace {

// A registrable type whose constructor always throws, so creating it goes through the default
// builder's failure path and kind() is never reached.
struct ListReader : Thing
{
    explicit ListReader(const Props&) { throw std::runtime_error("File 'list.txt' does not exist."); }
    std::string kind() const override { return "never"; }
};

} // namespace

TEST(CreationFailure, KeepsTheFirstReasonOfItsThreadSinceItBegan)
{
    CreationFailure::record("before any scope"); // kept nowhere
    CreationFailure outer;
    EXPECT_FALSE(outer.reason());
    EXPECT_TRUE(CreationFailure::wanted());
    CreationFailure::record("the cause");
    {
        // A nested scope starts with no reason of its own, even though outer already holds one.
        CreationFailure inner;
        EXPECT_FALSE(inner.reason());
        // The join makes sure the other thread has recorded before the check, so an empty reason
        // shows that reasons stay within their thread.
        std::thread([] { CreationFailure::record("on another thread"); }).join();
        EXPECT_FALSE(inner.reason());
        CreationFailure::record("a consequence");
        CreationFailure::record("a later consequence");
        EXPECT_EQ(inner.reason(), "a consequence");
    }
    // What was recorded inside inner reached outer as well, but outer already had "the cause" and
    // keeps its first reason.
    EXPECT_EQ(outer.reason(), "the cause");
    // No open scope still lacks a reason, so a maker could skip composing one.
    EXPECT_FALSE(CreationFailure::wanted());
    EXPECT_EQ(outer.reasonOr("fallback"), "the cause");
    const CreationFailure fresh;
    EXPECT_EQ(fresh.reasonOr("fallback"), "fallback");
}

TEST(CreationFailure, AShieldingScopeKeepsTheReasonsInsideItFromTheScopesBeforeIt)
{
    CreationFailure outer;
    {
        // Recording passes from inner to part and stops there: both get the text, outer stays
        // empty. wanted() then turns false although outer has no reason yet, because outer is out
        // of reach until part ends.
        CreationFailure part(CreationFailure::Shielding);
        CreationFailure inner;
        CreationFailure::record("the part's cause");
        EXPECT_EQ(part.reason(), "the part's cause");
        EXPECT_EQ(inner.reason(), "the part's cause");
        EXPECT_FALSE(outer.reason());
        EXPECT_FALSE(CreationFailure::wanted());
    }
    // The maker of the whole records its own reason, naming the part, once the part's scope has ended.
    EXPECT_TRUE(CreationFailure::wanted());
    CreationFailure::record("part 2: the part's cause");
    EXPECT_EQ(outer.reason(), "part 2: the part's cause");
}

TEST(CreationFailure, FactoriesGiveTheirReasonsWhateverTheLogKeeps)
{
    // Level 5 drops the factory's error messages, which are logged at level 4, yet the reasons
    // below must still arrive.
    LogLevelGuard guard(5);
    Factory<Thing, const Props&> factory;
    factory.registerType<ListReader>("reader");
    {
        CreationFailure failure;
        EXPECT_EQ(factory.create("nothing", Props{}), nullptr);
        EXPECT_EQ(failure.reason(), "nothing is not a registered type.");
    }
    {
        CreationFailure failure;
        EXPECT_EQ(factory.create("reader", Props{}), nullptr);
        EXPECT_EQ(failure.reason(), "File 'list.txt' does not exist.");
    }
}
