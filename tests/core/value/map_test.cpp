// The insertion-ordered map: slot thresholds, erase, module bindings and a
// replay of random operations against python3's dict.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string_view>

#include "core/value/value.h"
#include "core/vm/vm.h"
#include "support/oracle.h"

using namespace ovex::userland::velth;

namespace {

// Joins pieces (written out so that no temporary concatenation is needed).
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (auto p : parts) s.append(p);
    return s;
}

std::string keys_of(const MapObj& m) {
    std::string s;
    for (const auto& e : m.entries) s += e.key + ",";
    return s;
}

}  // namespace

TEST(Map, SlotThresholds) {
    MapObj m;
    for (int i = 0; i < 8; ++i) m.set(cat({"k", std::to_string(i)}), make_int(i));
    EXPECT_TRUE(m.slots.empty());
    EXPECT_TRUE(m.hashes.empty());
    m.set("k8", make_int(8));
    EXPECT_EQ(m.slots.size(), 32u);
    EXPECT_EQ(m.hashes.size(), 9u);
    for (int i = 9; i < 16; ++i) m.set(cat({"k", std::to_string(i)}), make_int(i));
    EXPECT_EQ(m.slots.size(), 32u);  // 16 entries: 32 >= 2 x 16
    m.set("k16", make_int(16));
    EXPECT_EQ(m.slots.size(), 64u);  // 17 entries: 32 < 34
    for (int i = 0; i <= 16; ++i) {
        const Value* v = m.find(cat({"k", std::to_string(i)}));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->as_int(), i);
    }
}

TEST(Map, EraseKeepsOrderAndSlots) {
    MapObj m;
    for (int i = 0; i < 9; ++i) m.set(std::string(1, static_cast<char>('a' + i)), make_int(i));
    ASSERT_FALSE(m.slots.empty());
    EXPECT_TRUE(m.erase("c"));
    EXPECT_FALSE(m.slots.empty());  // slots stay once built
    EXPECT_EQ(keys_of(m), "a,b,d,e,f,g,h,i,");
    EXPECT_EQ(m.find("c"), nullptr);
    EXPECT_EQ(m.find("i")->as_int(), 8);
    EXPECT_FALSE(m.erase("zz"));
    EXPECT_EQ(keys_of(m), "a,b,d,e,f,g,h,i,");
    // Re-adding goes to the end.
    m.set("c", make_int(30));
    EXPECT_EQ(keys_of(m), "a,b,d,e,f,g,h,i,c,");
}

// Erasing from a large map leaves holes that nothing may see: the order,
// the size, lookups and re-adding keys behave as if entries were removed.
TEST(Map, ManyErasuresKeepOrderSizeAndLookups) {
    MapObj m;
    std::vector<std::string> model;
    auto key = [](int i) { return cat({"k", std::to_string(i)}); };
    for (int i = 0; i < 1000; ++i) {
        m.set(key(i), make_int(i));
        model.push_back(key(i));
    }
    auto check = [&](const char* when) {
        ASSERT_EQ(m.size(), model.size()) << when;
        std::string want;
        for (const auto& k : model) want += k + ",";
        EXPECT_EQ(keys_of(m), want) << when;
    };
    // Every third key, checked only by lookups and size until the walk.
    for (int i = 0; i < 1000; i += 3) {
        EXPECT_TRUE(m.erase(key(i)));
        EXPECT_FALSE(m.erase(key(i)));
        EXPECT_EQ(m.find(key(i)), nullptr);
    }
    std::erase_if(model, [](const std::string& k) { return std::stoi(k.substr(1)) % 3 == 0; });
    EXPECT_EQ(m.find(key(998))->as_int(), 998);
    check("after every third");
    // Re-added keys go to the end; an erased and re-set key takes its new value.
    m.set(key(3), make_int(-3));
    model.push_back(key(3));
    for (int i = 1; i < 1000; i += 3) EXPECT_TRUE(m.erase(key(i)));
    std::erase_if(model, [](const std::string& k) { return std::stoi(k.substr(1)) % 3 == 1; });
    EXPECT_EQ(m.find(key(3))->as_int(), -3);
    check("after the second pass");
    for (int i = 0; i < 2000; ++i) {
        if (m.find(key(i))) continue;
        m.set(key(i), make_int(i));
        model.push_back(key(i));
    }
    check("after filling up again");
    for (const auto& k : model) ASSERT_TRUE(m.erase(k)) << k;
    model.clear();
    check("emptied");
    EXPECT_EQ(m.find(key(5)), nullptr);
}

// Keys are compared in words of 4 and 8 bytes by length: keys of every
// length up to 40 that differ in one byte only (first, middle, last) must
// stay apart, in a scanned map and in a hashed one, and a key built at run
// time finds the entry a literal made.
TEST(Map, KeysDifferingInOneByteStayApart) {
    for (size_t len = 1; len <= 40; ++len) {
        for (size_t fill : {size_t{2}, size_t{20}}) {  // scanned, hashed
            SCOPED_TRACE(testing::Message() << "length " << len << ", " << fill << " entries");
            MapObj m;
            std::string base(len, 'x');
            std::vector<std::string> keys;
            for (size_t at : {size_t{0}, len / 2, len - 1}) {
                std::string k = base;
                k[at] = 'y';
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            }
            keys.push_back(base);
            for (size_t i = 0; keys.size() < fill; ++i) keys.push_back(cat({"pad", std::to_string(i)}));
            for (size_t i = 0; i < keys.size(); ++i) m.set(keys[i], make_int(static_cast<int64_t>(i)));
            for (size_t i = 0; i < keys.size(); ++i) {
                std::string again(keys[i].begin(), keys[i].end());  // another buffer
                const Value* v = m.find(again);
                ASSERT_NE(v, nullptr) << keys[i];
                EXPECT_EQ(v->as_int(), static_cast<int64_t>(i)) << keys[i];
            }
            std::string shorter = base.substr(0, len - 1), longer = base + "x";
            EXPECT_EQ(m.find(shorter == "" ? std::string("zz") : shorter), nullptr);
            EXPECT_EQ(m.find(longer), nullptr);
            std::string other = base;
            other[len - 1] = 'z';
            EXPECT_EQ(m.find(other), nullptr);
        }
    }
}

TEST(Map, KeyHashIsFnv1aLow32) {
    EXPECT_EQ(map_key_hash(""), 0x84222325u);
    // One round by hand: (0x84222325 ^ 'a') * 0x1b3 mod 2^32.
    EXPECT_EQ(map_key_hash("a"), static_cast<uint32_t>((0x84222325u ^ 0x61u) * 0x1b3u));
}

TEST(Map, ModuleBindingsFollowTheGlobalUntilUnbound) {
    auto vm = std::make_unique<Vm>();
    vm->set_global("mod::x", make_int(1));
    auto m = new_map();
    m->set("x", make_int(1));
    m->bindings.push_back(vm->get_global("mod::x"));
    vm->register_module_map(m);

    *vm->get_global("mod::x") = make_int(2);
    EXPECT_EQ(m->find("x")->as_int(), 2);
    m->set("x", make_int(3));  // writes through to the global
    EXPECT_EQ(vm->get_global("mod::x")->as_int(), 3);

    vm->retain_globals({});
    EXPECT_TRUE(m->bindings.empty());
    EXPECT_EQ(m->find("x")->as_int(), 3);

    // The same holds when the Vm goes away.
    vm->set_global("mod::y", make_int(5));
    auto m2 = new_map();
    m2->set("y", make_int(0));
    m2->bindings.push_back(vm->get_global("mod::y"));
    vm->register_module_map(m2);
    vm.reset();
    EXPECT_TRUE(m2->bindings.empty());
    EXPECT_EQ(m2->find("y")->as_int(), 5);
}

TEST(MapOracle, RandomOperationsMatchPythonDict) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const char* script =
        "import sys\n"
        "d = {}\n"
        "out = []\n"
        "for line in sys.stdin:\n"
        "    p = line.split()\n"
        "    if p[0] == 'r':\n"
        "        out.append(' '.join(['R'] + [k.hex() + '=' + str(v) for k, v in d.items()]))\n"
        "        d = {}\n"
        "        continue\n"
        "    k = bytes.fromhex(p[1]) if len(p) > 1 and p[1] != '-' else b''\n"
        "    if p[0] == 's': d[k] = int(p[2])\n"
        "    elif p[0] == 'e': out.append('E ' + ('1' if d.pop(k, None) is not None else '0'))\n"
        "    elif p[0] == 'g': out.append('G ' + (str(d[k]) if k in d else 'none'))\n"
        "    elif p[0] == 'n': out.append('N %d %s' % (len(d), next(iter(d)).hex() if d else 'none'))\n"
        "print('\\n'.join(out))\n";
    std::string path = cat({velth_test::temp_path("velth-map-oracle"), ".py"});
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(script, f);
        std::fclose(f);
    }
    std::mt19937 rng(12345);
    std::ostringstream ops;
    std::ostringstream mine;
    auto hex = [](const std::string& k) {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (unsigned char c : k) {
            s += d[c >> 4];
            s += d[c & 15];
        }
        return s.empty() ? std::string("-") : s;
    };
    bool first = true;
    auto emit = [&](const std::string& line) {
        if (!first) mine << "\n";
        first = false;
        mine << line;
    };
    for (int round = 0; round < 40; ++round) {
        MapObj m;
        // Small key pools make replacements and erasures common; big rounds
        // cross every slot threshold.
        int pool = 2 + static_cast<int>(rng() % 200);
        int count = static_cast<int>(rng() % 600);
        for (int i = 0; i < count; ++i) {
            int kn = static_cast<int>(rng() % pool);
            std::string key = kn == 0 ? std::string() : cat({"k", std::to_string(kn)});
            if (kn % 7 == 3) key += std::string(1, static_cast<char>(0xF0 + kn % 8));
            int what = static_cast<int>(rng() % 10);
            if (what < 6) {
                int v = static_cast<int>(rng() % 1000);
                ops << "s " << hex(key) << " " << v << "\n";
                m.set(key, make_int(v));
            } else if (what < 8) {
                ops << "e " << hex(key) << "\n";
                emit(std::string("E ") + (m.erase(key) ? "1" : "0"));
            } else if (what < 9) {
                ops << "g " << hex(key) << "\n";
                const Value* v = m.find(key);
                emit(cat({"G ", v ? std::to_string(v->as_int()) : std::string("none")}));
            } else {
                // The size and the first entry, between erasures: what an
                // erase left behind must not show.
                ops << "n\n";
                std::string first_key = m.entries.empty() ? std::string("none") : m.entries[0].key;
                if (!m.entries.empty() && !first_key.empty()) first_key = hex(first_key);
                emit(cat({"N ", std::to_string(m.size()), " ", first_key}));
            }
        }
        ops << "r\n";
        std::string line = "R";
        for (const auto& e : m.entries)
            line += cat({" ", e.key.empty() ? std::string() : hex(e.key), "=",
                         std::to_string(e.value.as_int())});
        emit(line);
    }
    auto py = velth_test::run_oracle(cat({"/usr/bin/python3 ", path}), ops.str());
    std::remove(path.c_str());
    ASSERT_TRUE(py.has_value());
    std::string want = *py;
    while (!want.empty() && want.back() == '\n') want.pop_back();
    EXPECT_EQ(mine.str(), want);
}
