// Interned strings and map look-ups through them: an interned key and an
// equal string made any other way must find the same entry, in scanned,
// hashed and module maps, after erases, from scripts and from two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "core/value/value.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

// An equal text in a string of its own (never the interned one).
std::string copy_of(const Value& v) { return std::string(v.as_string().data(), v.as_string().size()); }

const std::string& text_of(const Value& v) { return v.as_string(); }

}  // namespace

TEST(Intern, OneStringPerTextAndOnlyShortTexts) {
    Value a = intern_string("alpha");
    Value b = intern_string(std::string("alp") + "ha");
    EXPECT_EQ(a.object, b.object);
    EXPECT_TRUE(is_interned(text_of(a)));
    EXPECT_NE(intern_string("alphb").object, a.object);
    EXPECT_FALSE(is_interned(text_of(make_string("alpha"))));
    // One-byte and empty texts are the one-byte table's, which is interned.
    EXPECT_EQ(intern_string("x").object, make_string("x").object);
    EXPECT_TRUE(is_interned(text_of(make_string(""))));
    EXPECT_TRUE(is_interned(text_of(make_string(std::string(1, '\0')))));
    const std::string longest(kMaxInternedLength, 'q');
    EXPECT_TRUE(is_interned(text_of(intern_string(longest))));
    EXPECT_FALSE(is_interned(text_of(intern_string(longest + "q"))));
    EXPECT_EQ(text_of(intern_string(longest + "q")), longest + "q");
    // Texts with a zero byte inside are texts like any other.
    const std::string zero("a\0b", 3);
    EXPECT_EQ(text_of(intern_string(zero)), zero);
    EXPECT_NE(intern_string(zero).object, intern_string("a").object);
}

// Every way of setting a key against every way of finding it, on maps
// small enough to be scanned and large enough to be hashed.
TEST(Intern, InternedAndEqualStringsFindTheSameEntries) {
    for (int size : {1, 3, 8, 9, 40}) {
        SCOPED_TRACE(size);
        std::vector<Value> names;
        for (int i = 0; i < size; ++i) names.push_back(intern_string("field_" + std::to_string(i)));
        for (int set_by = 0; set_by < 2; ++set_by) {
            MapObj m;
            // Even entries set through the interned name or a copy, odd ones
            // the other way round, so both kinds of entry sit side by side.
            for (int i = 0; i < size; ++i) {
                const bool interned = (i % 2 == 0) == (set_by == 0);
                if (interned) m.set(text_of(names[i]), make_int(i));
                else m.set(copy_of(names[i]), make_int(i));
            }
            for (int i = 0; i < size; ++i) {
                const Value* by_name = m.find(text_of(names[i]));
                const Value* by_copy = m.find(copy_of(names[i]));
                ASSERT_NE(by_name, nullptr) << i;
                EXPECT_EQ(by_name, by_copy);
                EXPECT_EQ(by_name->as_int(), i);
            }
            // Misses: interned and plain, same length as the keys, and a
            // prefix of them.
            EXPECT_EQ(m.find(text_of(intern_string("field_x"))), nullptr);
            EXPECT_EQ(m.find(std::string("field_x")), nullptr);
            EXPECT_EQ(m.find(text_of(intern_string("field_"))), nullptr);
            // Overwriting through the other form replaces, never adds.
            for (int i = 0; i < size; ++i) {
                if (i % 2) m.set(text_of(names[i]), make_int(100 + i));
                else m.set(copy_of(names[i]), make_int(100 + i));
            }
            EXPECT_EQ(m.size(), static_cast<size_t>(size));
            for (int i = 0; i < size; ++i) EXPECT_EQ(m.find(copy_of(names[i]))->as_int(), 100 + i);
        }
    }
}

TEST(Intern, ErasedEntriesAreNotFoundByTheirName) {
    for (int size : {4, 20}) {
        SCOPED_TRACE(size);
        MapObj m;
        std::vector<Value> names;
        for (int i = 0; i < size; ++i) {
            names.push_back(intern_string("gone_" + std::to_string(i)));
            m.set(text_of(names[i]), make_int(i));
        }
        // Erased through either form; the hole left behind must not match
        // the name it had.
        EXPECT_TRUE(m.erase(text_of(names[1])));
        EXPECT_TRUE(m.erase(copy_of(names[2])));
        EXPECT_FALSE(m.erase(text_of(names[1])));
        for (int i : {1, 2}) {
            EXPECT_EQ(m.find(text_of(names[i])), nullptr);
            EXPECT_EQ(m.find(copy_of(names[i])), nullptr);
        }
        EXPECT_EQ(m.find(text_of(names[3]))->as_int(), 3);
        // Set again through the other form: found both ways, at the end.
        m.set(copy_of(names[1]), make_int(-1));
        m.set(text_of(names[2]), make_int(-2));
        EXPECT_EQ(m.find(text_of(names[1]))->as_int(), -1);
        EXPECT_EQ(m.find(copy_of(names[2]))->as_int(), -2);
        EXPECT_EQ(m.entries[m.size() - 1].key, "gone_2");
        EXPECT_EQ(m.size(), static_cast<size_t>(size));
    }
}

TEST(Intern, ModuleBindingsAreFoundThroughEitherForm) {
    MapObj m;
    Value global = make_int(1);
    Value name = intern_string("bound");
    m.set(copy_of(name), make_int(1));
    m.bindings.push_back(&global);
    EXPECT_EQ(m.find(text_of(name)), &global);
    m.set(text_of(name), make_int(7));
    EXPECT_EQ(global.as_int(), 7);
    EXPECT_EQ(m.find(std::string("bound")), &global);
}

// Keys made while the program runs meet keys that are the compiler's
// constants: field syntax, index syntax, literals and concatenations, with
// and without machine code.
TEST(Intern, RunTimeKeysMeetConstantKeys) {
    const char* program = R"(fn run() {
  let total = 0
  for i in 0..400 {
    let m = {count: 1, name: "n"}
    let k = "cou" + "nt"
    m[k] = m[k] + 1
    m["na" + "me"] = m.name + "!"
    let o = {}
    o["ad" + "d"] = i
    o.lo = 2
    let p = {x: 1, y: i}
    total = total + m.count + o.add + o["l" + "o"] + p.x + p["y"] - i
    if m.name != "n!" { return "wrong name" }
    if o.missing != nil { return "found a missing field" }
  }
  return total
}
print(run())
)";
    for (uint8_t jit : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(jit));
        velth_test::ScriptVm s;
        s.vm->jit_enabled = jit;
        auto r = s.run(program);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.lines.size(), 1u);
        // 400 * (2 + 2 + 1) + sum of 0..399
        EXPECT_EQ(r.lines[0], std::to_string(400 * 5 + 399 * 400 / 2));
    }
}

// Two threads intern the same texts at once and get one string per text,
// while both read one shared map through interned names and plain copies.
TEST(Intern, TwoThreadsShareNamesAndMaps) {
    MapObj shared;
    std::vector<Value> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back(intern_string("shared_" + std::to_string(i)));
        if (i % 3) shared.set(text_of(names[i]), make_int(i));
        else shared.set(copy_of(names[i]), make_int(i));
    }
    std::atomic<int> wrong{0};
    std::vector<std::vector<const Obj*>> made(2);
    auto work = [&](int t) {
        for (int round = 0; round < 2000; ++round) {
            const int i = round % 30;
            const Value* a = shared.find(text_of(names[i]));
            const Value* b = shared.find(copy_of(names[i]));
            if (!a || a != b || a->as_int() != i) wrong.fetch_add(1);
            // Enough new names that the table grows while the other thread
            // looks names up in it.
            made[t].push_back(intern_string("race_" + std::to_string(round)).object.get());
        }
    };
    std::thread t0(work, 0), t1(work, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(made[0], made[1]);
    for (int round = 0; round < 2000; round += 97) {
        const Value again = intern_string("race_" + std::to_string(round));
        EXPECT_EQ(again.object.get(), made[0][static_cast<size_t>(round)]);
        EXPECT_EQ(text_of(again), "race_" + std::to_string(round));
    }
}
