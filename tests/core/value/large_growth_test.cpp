// Lists and maps grown past the size where growth hands the heap's free
// pages back (a 16 MB array): every element keeps its value and place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lang/lang_builtins.h"
#include "core/value/value.h"
#include "core/vm/vm.h"

using namespace ovex::userland::velth;

namespace {

std::string text_of(int i) {
    std::string s = "s";
    s += std::to_string(i);
    return s;
}

}  // namespace

TEST(LargeGrowth, PushedListKeepsEveryElement) {
    Vm vm;
    Value list = make_list({});
    std::string err;
    const int n = 600000;  // past 2^19 elements of 32 bytes
    for (int i = 0; i < n; ++i) {
        Value args[2] = {list, i % 1000 == 0 ? make_string(text_of(i)) : make_int(i)};
        list_push(vm, args, 2, err);
        ASSERT_TRUE(err.empty()) << err;
    }
    const auto& items = list.as_list();
    ASSERT_EQ(items.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i += 1000) {
        EXPECT_EQ(items[static_cast<size_t>(i)].as_string(), text_of(i));
        EXPECT_EQ(items[static_cast<size_t>(i) + 1].as_int(), i + 1);
    }
}

TEST(LargeGrowth, MapKeepsEveryEntryAndFindsIt) {
    MapObj m;
    std::string buf;
    const int n = 300000;  // past 2^18 entries of 72 bytes
    for (int i = 0; i < n; ++i) m.set(*make_int(i).map_key(buf), make_int(3 * i));
    ASSERT_EQ(m.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i += 997) {
        const Value* v = m.find(std::to_string(i));
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(v->as_int(), 3 * i);
        EXPECT_EQ(m.entries[static_cast<size_t>(i)].key, std::to_string(i));
    }
    EXPECT_EQ(m.find(std::to_string(n)), nullptr);
}
