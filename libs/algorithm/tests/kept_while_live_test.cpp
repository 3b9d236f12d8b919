// The keeper of what is worked out from the provider's tables: a value comes back only for the same
// key and the same living tables; a table read again, or none where one was, forms it anew.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../src/kept_while_live.h"

namespace tyx::algorithm {
namespace {

using Table = std::string;
using Keeper = KeptWhileLive<int, std::string, Table, Table>;

// The value formed from the key and the tables, and how many times it was formed.
struct Former {
    int formed = 0;
    std::string operator()(Keeper& keeper, int key, const std::shared_ptr<const Table>& a,
                           const std::shared_ptr<const Table>& b) {
        return keeper.get(key, a, b, [&] {
            ++formed;
            return std::to_string(key) + (a ? *a : "-") + (b ? *b : "-") + "#" + std::to_string(formed);
        });
    }
};

TEST(KeptWhileLive, GivesBackOnlyForTheSameKeyAndLivingTables) {
    Keeper keeper;
    Former form;
    auto a = std::make_shared<const Table>("a");
    const auto b = std::make_shared<const Table>("b");
    EXPECT_EQ(form(keeper, 1, a, b), "1ab#1");
    EXPECT_EQ(form(keeper, 1, a, b), "1ab#1");
    EXPECT_EQ(form(keeper, 2, a, b), "2ab#2");
    EXPECT_EQ(form(keeper, 1, b, a), "1ba#3");
    // The same table read again: a new table of the same text is not the one kept.
    a = std::make_shared<const Table>("a");
    EXPECT_EQ(form(keeper, 1, a, b), "1ab#4");
    EXPECT_EQ(form(keeper, 1, a, b), "1ab#4");
}

TEST(KeptWhileLive, NoTableIsNeitherAnExpiredOneNorAnother) {
    Keeper keeper;
    Former form;
    const auto b = std::make_shared<const Table>("b");
    auto a = std::make_shared<const Table>("a");
    EXPECT_EQ(form(keeper, 1, a, b), "1ab#1");
    a.reset();  // the table kept with the value is gone: asking without one must not meet it
    EXPECT_EQ(form(keeper, 1, nullptr, b), "1-b#2");
    EXPECT_EQ(form(keeper, 1, nullptr, b), "1-b#2");
    const auto c = std::make_shared<const Table>("c");
    EXPECT_EQ(form(keeper, 1, c, b), "1cb#3");
}

}  // namespace
}  // namespace tyx::algorithm
