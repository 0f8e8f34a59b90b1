/*
 * Checks that erase returns how many elements it removed, keeps the others in order and gives 0
 * when nothing matches.
 */
#include <Ravelith/Core/Container.h>

#include <gtest/gtest.h>

TEST(Container, EraseRemovesEveryEqualElementInOrder)
{
    std::vector<int> values = {3, 1, 3, 2, 3};
    EXPECT_EQ(Ravelith::Container::erase(values, 3), 3);
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    EXPECT_EQ(Ravelith::Container::erase(values, 7), 0);
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    std::vector<int> empty;
    EXPECT_EQ(Ravelith::Container::erase(empty, 0), 0);
}
