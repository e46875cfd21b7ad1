// Making and reading values, ids, and releasing deep structures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/value/value.h"

using namespace ovex::userland::velth;

// With object at offset 16 of 32 bytes, 16 remain for it, the size of a two-pointer shared_ptr on
// a 64-bit platform.
TEST(Values, LayoutIsFixed) {
    EXPECT_EQ(sizeof(Value), 32u);
    EXPECT_EQ(offsetof(Value, payload), 8u);
    EXPECT_EQ(offsetof(Value, object), 16u);
}

TEST(Values, ShortStringsShareTheOneByteTable) {
    EXPECT_EQ(make_string("").object, make_string("").object);
    EXPECT_EQ(make_string("a").object, make_string("a").object);
    EXPECT_NE(make_string("a").object, make_string("b").object);
    // Both temporaries live until the comparison ends, so the two "ab" objects cannot reuse one
    // address: two-byte texts get a fresh object per call.
    EXPECT_NE(make_string("ab").object, make_string("ab").object);
    // The highest byte: where char is signed, '\xFF' is -1, so a table indexed by the plain char
    // would be read before its start.
    Value ff = make_string(std::string(1, '\xFF'));
    ASSERT_EQ(ff.as_string().size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(ff.as_string()[0]), 0xFF);
    EXPECT_TRUE(make_string("").as_string().empty());
}

// Each thread counts its own references to the one-byte texts; the object
// stays the one of the table, and a value outlives the thread that made it.
TEST(Values, OneByteTextsMadeOnOtherThreadsAreTheSameObjectsAndOutliveThem) {
    const Value here = make_string("q");
    // Sized before the threads start and not resized until they are joined, so each thread can
    // write its own element without a lock.
    std::vector<Value> made(8);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < made.size(); ++k)
        threads.emplace_back([&made, k] {
            for (int i = 0; i < 20000; ++i) made[k] = make_string(i % 2 ? "q" : std::string());
            made[k] = make_string("q", 1);
        });
    for (auto& t : threads) t.join();
    for (const Value& v : made) {
        EXPECT_EQ(v.object, here.object);
        EXPECT_EQ(v.as_string(), "q");
        EXPECT_TRUE(is_interned(v.as_string()));
    }
    made.clear();
    EXPECT_EQ(make_string("q").as_string(), "q");
}

TEST(Values, ReadersOfTheWrongKindYieldDefaults) {
    // A mismatched reader reports nothing: texts and lists come back empty, numbers as 0. A caller
    // that must tell a real 0 from a wrong kind has to look at the tag.
    Value list = make_list({make_int(1)});
    EXPECT_EQ(list.as_string(), "");
    EXPECT_TRUE(make_int(3).as_list().empty());
    EXPECT_EQ(list.to_real(), 0.0);
    EXPECT_EQ(list.to_int(), 0);
    EXPECT_EQ(make_string("x").as_id128(), Id128Bytes{});

    // A caller that writes into the fallback byte list cannot make a later
    // reader see those bytes.
    make_string("s").as_bytes().push_back(7);
    EXPECT_TRUE(make_string("s").as_bytes().empty());
    EXPECT_TRUE(Value{}.as_bytes().empty());
}

TEST(Values, FallbackByteListIsPerThread) {
    // Two threads writing into their fallback lists do not race (checked
    // under the sanitizers) and do not see each other's bytes.
    auto work = [] {
        for (int i = 0; i < 20000; ++i) {
            // The nil is gone when this statement ends, yet b stays usable, because the list
            // belongs to the thread and not to the value. The next turn's as_bytes must hand it
            // back emptied of the 1 pushed here.
            auto& b = make_nil().as_bytes();
            if (!b.empty()) std::abort();
            b.push_back(1);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
}

// to_int drops the fraction toward zero; NaN and reals outside the int64 range give INT64_MIN. The
// upper boundary is 2^63: 9223372036854775808.0 is already too large, while the next double below
// it, 1024 less, converts exactly. A bool is not read as a number, so true gives 0.
TEST(Values, ToIntAndToReal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        Value v;
        int64_t want;
    } cases[] = {
        {make_real(3.9), 3},
        {make_real(-3.9), -3},
        {make_real(nan), INT64_MIN},
        {make_real(1e300), INT64_MIN},
        {make_real(-1e300), INT64_MIN},
        {make_real(9223372036854775808.0), INT64_MIN},
        {make_real(-9223372036854775808.0), INT64_MIN},
        {make_real(9223372036854774784.0), 9223372036854774784},
        {make_int(-5), -5},
        {make_bool(true), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.to_int(), c.want) << c.v.repr();
    EXPECT_EQ(make_int(-2).to_real(), -2.0);
    EXPECT_TRUE(make_int(1).is_number());
    EXPECT_FALSE(make_string("1").is_number());
}

TEST(Values, MapKeys) {
    std::string buf;
    EXPECT_EQ(make_real(1.0).map_key(buf), nullptr);
    EXPECT_EQ(make_bool(true).map_key(buf), nullptr);
    EXPECT_EQ(*make_int(0).map_key(buf), "0");
    EXPECT_EQ(*make_int(INT64_MIN).map_key(buf), "-9223372036854775808");
    // The buffer is reused: a shorter key replaces a longer one whole.
    for (int64_t i : {INT64_MAX, int64_t{-1}, int64_t{9}, int64_t{10}, int64_t{-10}, int64_t{1234567890123}})
        EXPECT_EQ(*make_int(i).map_key(buf), std::to_string(i));
    EXPECT_EQ(*make_string("k").map_key(buf), "k");
    // A String tag with no object reads as the empty text, so its key is "" and not nullptr.
    Value no_object;
    no_object.tag = ValueTag::String;
    EXPECT_EQ(*no_object.map_key(buf), "");
}

TEST(Values, ContainersAreTheCollectorsKinds) {
    EXPECT_TRUE(make_list({}).is_container());
    EXPECT_TRUE(make_map_value().is_container());
    EXPECT_FALSE(make_string("ab").is_container());
    EXPECT_FALSE(make_bytes({}).is_container());
    Value list_without_object;
    list_without_object.tag = ValueTag::List;
    EXPECT_FALSE(list_without_object.is_container());
}

TEST(Values, MovingLeavesTagButNoObject) {
    Value a = make_list({make_int(1)});
    // The move takes the object pointer but leaves the tag, so a still says List and as_list has
    // to cope with a null object.
    Value b = std::move(a);
    EXPECT_EQ(a.tag, ValueTag::List);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(a.as_list().empty());
    EXPECT_EQ(b.as_list().size(), 1u);
}

TEST(Ids, HexAndParse) {
    // The first word is the half printed first, but it is stored low byte first: 0xef lands in
    // id[0], while the hex text begins with 01.
    Id128Bytes id = id128_from_words(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    EXPECT_EQ(id[0], 0xef);  // little-endian halves
    EXPECT_EQ(id128_hex(id), "0123456789abcdeffedcba9876543210");
    EXPECT_EQ(id128_short(id), "0123456789ab");
    EXPECT_EQ(make_id128(id).as_id128(), id);

    Id128Bytes out{};
    EXPECT_TRUE(parse_id128("01234567-89AB-cdef-FEDC-ba98-76543210", out));
    EXPECT_EQ(out, id);
    EXPECT_TRUE(parse_id128("--0123456789abcdeffedcba9876543210-", out));
    // A failed parse must not write to out, even when, as with 31 digits and a "g", only the last
    // character is wrong.
    Id128Bytes untouched = id128_from_words(1, 2);
    out = untouched;
    EXPECT_FALSE(parse_id128(std::string(31, 'a'), out));
    EXPECT_FALSE(parse_id128(std::string(33, 'a'), out));
    EXPECT_FALSE(parse_id128(std::string(31, 'a') + "g", out));
    EXPECT_FALSE(parse_id128(std::string(16, 'a') + " " + std::string(15, 'a'), out));
    EXPECT_EQ(out, untouched);
}

TEST(Values, ExternHandlesAreCounted) {
    // The counter is shared by the whole process, so the test measures a difference and not an
    // absolute count.
    int before = live_handle_count.load();
    {
        Value h = make_object_value(ValueTag::Handle,
                                    std::make_shared<ExternObj>("canvas", std::make_shared<int>(1)));
        EXPECT_EQ(live_handle_count.load(), before + 1);
        EXPECT_EQ(h.to_text(), "<canvas>");
        h.extern_obj()->payload.reset();
        EXPECT_EQ(h.to_text(), "<canvas closed>");
    }
    EXPECT_EQ(live_handle_count.load(), before);
}

TEST(Release, DeepNestingUsesConstantStack) {
    // A million levels of lists, of maps, and of both mixed; each is freed
    // without recursing once per level.
    for (int kind = 0; kind < 3; ++kind) {
        Value v = make_list({});
        for (int i = 0; i < 1000000; ++i) {
            bool as_map = kind == 1 || (kind == 2 && (i & 1));
            if (as_map) {
                auto m = new_map();
                m->set("next", std::move(v));
                v = make_map_value(std::move(m));
            } else {
                v = make_list({std::move(v)});
            }
        }
        // This assignment drops the only reference to the outermost level, and with it the whole
        // chain. A destructor recursing once per level would overflow the stack and kill the
        // process before SUCCEED.
        v = Value{};
    }
    SUCCEED();
}

TEST(Release, SharedElementsSurviveTheirContainer) {
    Value inner = make_list({make_int(7)});
    {
        Value outer = make_list({inner, make_list({inner})});
    }
    ASSERT_EQ(inner.as_list().size(), 1u);
    EXPECT_EQ(inner.as_list()[0].as_int(), 7);
}
