#include "vistarune/settings/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "crypto/hex.h"
#include "hal/env.h"
#include "hal/platform_host.h"
#include "hal/settings_folder.h"
#include "settings_fixture.h"

using namespace ovex::vistarune;
using namespace settings_test;

namespace {

using StoreFile = Folder;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

uint32_t mode_of(const std::string& path) {
    return ovex::hal::platform_host().stat(path).value().mode & 0777;
}

TEST_F(StoreFile, FirstLoadMakesAnOwnerOnlyFolderAndFileOfThreeLinesAndKeepsTheIdentity) {
    Store first(dir);
    std::string err;
    ASSERT_TRUE(first.load(err)) << err;
    const auto lines = lines_of(read_all(conf()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "key " + ovex::crypto::hex_encode(first.identity.secret));
    EXPECT_EQ(lines[0].size(), 4u + 64u);
    EXPECT_EQ(lines[1], "name " + ovex::hal::settings_computer_name());
    EXPECT_EQ(lines[2], "relay -");
    EXPECT_EQ(read_all(conf()).back(), '\n');
    // The secret key is in this file: nobody else may read it.
    if (ovex::hal::platform_host().stat(conf()).value().mode) {
        EXPECT_EQ(mode_of(dir), 0700u);
        EXPECT_EQ(mode_of(conf()), 0600u);
    }
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

    Store again(dir);
    ASSERT_TRUE(again.load(err)) << err;
    EXPECT_EQ(again.identity.secret, first.identity.secret);
    EXPECT_EQ(machine_id(again.identity.public_key), machine_id(first.identity.public_key));
    EXPECT_NE(first.identity.secret, (std::array<uint8_t, 32>{}));
}

// What each small file reads as. Every fixture has a good key line unless
// the case is about the key.
struct ReadCase {
    const char* what;
    std::string text;
    std::function<void(const Store&)> check;
};

TEST_F(StoreFile, ReaderTable) {
    const std::string key = "key " + kKey + "\n";
    const std::string a = "abcdefghjkmnpqrstuvw", b = "23456789abcdefghjkmn";
    const std::vector<ReadCase> cases = {
        {"CR LF lines: words lose the CR, a rest-of-line name keeps it",
         "key " + kKey + "\r\nname box one\r\nrelay r.example:9000#k\r\nview-only yes\r\n",
         [](const Store& s) {
             EXPECT_EQ(s.name, "box one\r");
             EXPECT_EQ(s.relay.host, "r.example");
             EXPECT_EQ(s.relay.key, "k");
             EXPECT_TRUE(s.view_only);
         }},
        {"YES is not yes", key + "view-only YES\n",
         [](const Store& s) { EXPECT_FALSE(s.view_only); }},
        {"ssh-port without digits is 0", key + "ssh-port none\n",
         [](const Store& s) { EXPECT_EQ(s.ssh_port, 0); }},
        {"ssh-port reads its leading digits", key + "ssh-port 2222x\n",
         [](const Store& s) { EXPECT_EQ(s.ssh_port, 2222); }},
        {"two name lines: the second wins", key + "name first\nname second one\n",
         [](const Store& s) { EXPECT_EQ(s.name, "second one"); }},
        {"relay with a port but no #", key + "relay r.example:9000\n",
         [](const Store& s) { EXPECT_TRUE(s.relay.host.empty()); }},
        {"relay -#key", key + "relay -#0123456789abcdef\n",
         [](const Store& s) {
             EXPECT_TRUE(s.relay.host.empty());
             EXPECT_EQ(s.relay.key, "0123456789abcdef");
         }},
        {"relay over https", key + "relay https://r.example/path#k2\n",
         [](const Store& s) {
             EXPECT_EQ(s.relay.host, "r.example");
             EXPECT_EQ(s.relay.port, 443);
             EXPECT_EQ(s.relay.path, "/path");
             EXPECT_EQ(s.relay.key, "k2");
         }},
        {"relay with an empty key after #", key + "relay r.example#\n",
         [](const Store& s) {
             EXPECT_EQ(s.relay.host, "r.example");
             EXPECT_EQ(s.relay.port, 7431);
             EXPECT_EQ(s.relay.key, "");
         }},
        {"a relay that does not parse keeps the earlier one",
         key + "relay a.example:1#k\nrelay bad:0#x\n",
         [](const Store& s) {
             EXPECT_EQ(s.relay.host, "a.example");
             EXPECT_EQ(s.relay.port, 1);
         }},
        {"machine lines: relay -, a bad relay drops the line",
         key + "machine " + a + " - first box\nmachine " + b + " nohash second\n",
         [&](const Store& s) {
             ASSERT_EQ(s.machines.size(), 1u);
             EXPECT_EQ(s.machines[0].id, a);
             EXPECT_EQ(s.machines[0].name, "first box");
             EXPECT_TRUE(s.machines[0].relay.host.empty());
         }},
        {"system and named before their machine do nothing, after it they apply",
         key + "system " + a + " early\nnamed " + a + "\nmachine " + a +
             " r.example#k box\nsystem " + a + " Linux\nmachine " + b + " - other\nnamed " + b +
             "\n",
         [&](const Store& s) {
             ASSERT_EQ(s.machines.size(), 2u);
             EXPECT_EQ(s.machines[0].system, "Linux");
             EXPECT_FALSE(s.machines[0].named);
             EXPECT_TRUE(s.machines[1].named);
             EXPECT_EQ(s.machines[1].system, "");
         }},
        {"machines sharing an id all take a later system line; a repeated bad relay drops each "
         "line",
         key + "machine " + a + " r.example#k one\nmachine " + a + " r.example#k two\nsystem " + a +
             " Linux\nmachine " + b + " bad two\nmachine " + b + " bad three\nmachine " + b +
             " r.example#k four\n",
         [&](const Store& s) {
             ASSERT_EQ(s.machines.size(), 3u);
             EXPECT_EQ(s.machines[0].system, "Linux");
             EXPECT_EQ(s.machines[1].system, "Linux");
             EXPECT_EQ(s.machines[2].name, "four");
             EXPECT_EQ(s.machines[2].relay.key, "k");
         }},
        {"a code line without its third word is not passing; a short one keeps earlier fields",
         key + "code s1 h1 passing\ncode s2\n",
         [](const Store& s) {
             EXPECT_EQ(s.code_salt, "s2");
             EXPECT_EQ(s.code_hash, "h1");
             EXPECT_FALSE(s.code_passing);
         }},
        {"trust lines append, duplicates too",
         key + "trust " + a + " one\ntrust " + a + " two words\n",
         [&](const Store& s) {
             ASSERT_EQ(s.trusted.size(), 2u);
             EXPECT_EQ(s.trusted[1].name, "two words");
         }},
        {"other keywords, blank lines and case-different keywords are ignored",
         key + "\nName x\ncolour blue\n  \n", [](const Store& s) { EXPECT_EQ(s.name, ""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store s(dir);
        ASSERT_TRUE(apply_conf(c.text, s));
        c.check(s);
    }
}

TEST_F(StoreFile, KeyLinesThatAreNotExactly64HexDigitsLeaveTheFileDamaged) {
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty file", ""},
        {"62 digits", "key " + kKey.substr(0, 62) + "\nname x\nrelay -\n"},
        {"66 digits", "key " + kKey + "00\n"},
        // hex_decode would read these as 32 zero bytes: a known key.
        {"64 non-hex characters", "key " + std::string(64, 'z') + "\n"},
        {"one bad digit", "key " + kKey.substr(0, 63) + "g\n"},
        {"no key word", "key\nname x\n"},
    };
    for (const auto& [what, text] : damaged) {
        SCOPED_TRACE(what);
        put(text);
        Store s(dir);
        std::string err;
        EXPECT_FALSE(s.load(err));
        EXPECT_EQ(err, conf() + " holds no key: it is damaged");
        // Reported, never replaced: the machine must keep its id.
        EXPECT_EQ(read_all(conf()), text);
    }
    // Capitals are hex digits too.
    std::string upper = kKey;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Store s(dir);
    ASSERT_TRUE(apply_conf("key " + upper + "\n", s));
    EXPECT_EQ(ovex::crypto::hex_encode(s.identity.secret), kKey);
}

Store sample_store(const std::string& dir) {
    Store s(dir);
    s.identity = Identity::from_secret(Identity::generate().secret);
    s.name = "desk\tin the\nhall";
    s.relay.host = "relay.example";
    s.relay.port = 9001;
    s.relay.key = "0123456789abcdef";
    make_secret_hash(s, "", false);
    s.code_salt = std::string(32, 'a');
    s.code_hash = std::string(64, 'b');
    s.code_passing = true;
    s.password_salt = std::string(32, 'c');
    s.password_hash = std::string(64, 'd');
    s.view_only = true;
    s.ssh_port = 0;
    s.trusted = {{"abcdefghjkmnpqrstuvw", "friend\x01one"}, {"23456789abcdefghjkmn", ""}};
    Store::Machine https, none, blank_system;
    https.id = "abcdefghjkmnpqrstuvw";
    https.name = "office";
    parse_relay_address("https://r.example/in", https.relay);
    https.relay.key = "kkkkkkkkkkkkkkkk";
    https.system = "Windows";
    https.named = true;
    none.id = "23456789abcdefghjkmn";
    none.name = "";
    blank_system.id = "mnpqrstuvwxyz2345678";
    blank_system.name = "laptop";
    blank_system.system = "two words";
    s.machines = {https, none, blank_system};
    return s;
}

TEST_F(StoreFile, EveryFileTheWriterMakesReadsBackAndSavesByteIdentically) {
    std::vector<Store> stores;
    stores.push_back(sample_store(dir));
    Store plain(dir);
    plain.identity = Identity::generate();
    stores.push_back(plain);
    Store keyed = plain;
    keyed.relay.key = "just-a-key-0123456";
    keyed.ssh_port = 2222;
    stores.push_back(keyed);
    for (const Store& s : stores) {
        std::string err;
        ASSERT_TRUE(s.save(err)) << err;
        const std::string first = read_all(conf());
        EXPECT_EQ(first, compose_conf(s));
        Store back(dir);
        ASSERT_TRUE(back.load(err)) << err;
        ASSERT_TRUE(back.save(err)) << err;
        EXPECT_EQ(read_all(conf()), first);
    }
    const std::string text = compose_conf(stores[0]);
    EXPECT_NE(text.find("\nname desk in the hall\n"), std::string::npos);
    EXPECT_NE(text.find("\nssh-port 0\n"), std::string::npos);
    EXPECT_NE(
        text.find("\ncode " + std::string(32, 'a') + " " + std::string(64, 'b') + " passing\n"),
        std::string::npos);
    EXPECT_NE(text.find("system abcdefghjkmnpqrstuvw Windows\nnamed abcdefghjkmnpqrstuvw\n"),
              std::string::npos);
    EXPECT_EQ(text.find("two words"),
              std::string::npos);  // a system text with a blank is not written
    EXPECT_EQ(compose_conf(stores[1]).find("ssh-port"), std::string::npos);
    Store back(dir);
    ASSERT_TRUE(apply_conf(text, back));
    EXPECT_EQ(back.name, "desk in the hall");
    EXPECT_EQ(back.trusted[0].name, "friend one");
    EXPECT_EQ(back.machines[2].system, "");
    EXPECT_EQ(back.machines[0].relay.to_text(), "https://r.example/in");
}

TEST_F(StoreFile, LoadAndSaveFailuresGiveTheirMessages) {
    std::string err;
    // remote.conf that exists but cannot be opened as a file.
    std::filesystem::create_directories(conf());
    Store unreadable(dir);
    EXPECT_FALSE(unreadable.load(err));
    EXPECT_EQ(err, conf() + " cannot be read by this account");

    // A folder that cannot be made: its parent is a file.
    write_all(base + "/plain", "x");
    Store blocked(base + "/plain/conf");
    blocked.identity = Identity::generate();
    EXPECT_FALSE(blocked.save(err));
    EXPECT_EQ(err.rfind("cannot make " + base + "/plain/conf: ", 0), 0u) << err;

    // The rename onto remote.conf fails (it is a folder holding a file):
    // the temporary file does not stay behind.
    write_all(conf() + "/inside", "x");
    Store s(dir);
    s.identity = Identity::generate();
    EXPECT_FALSE(s.save(err));
    EXPECT_EQ(err.rfind("cannot write " + conf() + ": ", 0), 0u) << err;
    EXPECT_GT(err.size(), ("cannot write " + conf() + ": ").size());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST(StoreMachines, RememberAndFind) {
    Store s("unused");
    Store::Machine m{"abcdefghjkmnpqrstuvw", "first", {}, "Linux", false};
    s.remember(m);
    m.name = "renamed";
    m.system = "";
    s.remember(m);
    ASSERT_EQ(s.machines.size(), 1u);
    EXPECT_EQ(s.machines[0].name, "renamed");
    EXPECT_EQ(s.machines[0].system, "Linux");  // an empty system keeps the known one

    s.machines[0].named = true;
    m.name = "from the host";
    m.relay.host = "r.example";
    s.remember(m);
    EXPECT_EQ(s.machines[0].name, "renamed");  // the user's name survives
    EXPECT_TRUE(s.machines[0].named);
    EXPECT_EQ(s.machines[0].relay.host, "r.example");

    s.remember({"23456789abcdefghjkmn", "second", {}, "", false});
    ASSERT_EQ(s.machines.size(), 2u);
    EXPECT_EQ(s.find_machine("renamed")->id, "abcdefghjkmnpqrstuvw");
    EXPECT_EQ(s.find_machine("23456-789AB-cdefg-hjkmn")->name, "second");
    EXPECT_FALSE(s.find_machine("nobody").has_value());
    EXPECT_FALSE(s.find_machine("").has_value());
}

TEST_F(StoreFile, OlderFoldersAreAdoptedOnce) {
    const std::string current = base + "/new", older = base + "/old";
    EXPECT_EQ(adopt_old_folder(current, older), current);  // neither exists
    std::filesystem::create_directories(older);
    write_all(older + "/remote.conf", "kept");
    EXPECT_EQ(adopt_old_folder(current, older), current);
    EXPECT_EQ(read_all(current + "/remote.conf"), "kept");
    EXPECT_FALSE(std::filesystem::exists(older));
    std::filesystem::create_directories(older);
    EXPECT_EQ(adopt_old_folder(current, older), current);  // both: the current one
    EXPECT_TRUE(std::filesystem::exists(older));
    // The rename cannot happen (no parent for the new name): the old folder serves.
    EXPECT_EQ(adopt_old_folder(base + "/missing/new", older), older);
}

TEST_F(StoreFile, TheUserFolderComesFromTheEnvironment) {
    std::lock_guard<std::recursive_mutex> hold(ovex::hal::environment_mutex());
    const std::string saved_dir = ovex::hal::platform_host().get_env("VISTARUNE_DIR");
    const std::string saved_xdg = ovex::hal::platform_host().get_env("XDG_CONFIG_HOME");
    ovex::hal::set_env("VISTARUNE_DIR", dir);
    EXPECT_EQ(user_folder(), dir);
    EXPECT_EQ(Store().folder, dir);
    ovex::hal::unset_env("VISTARUNE_DIR");
    if (ovex::hal::settings_separator() == '/') {
        ovex::hal::set_env("XDG_CONFIG_HOME", base);
        std::filesystem::create_directories(base + "/ovex-remote");
        EXPECT_EQ(user_folder(), base + "/vistarune");
        EXPECT_TRUE(std::filesystem::exists(base + "/vistarune"));
    }
    saved_xdg.empty() ? ovex::hal::unset_env("XDG_CONFIG_HOME")
                      : ovex::hal::set_env("XDG_CONFIG_HOME", saved_xdg);
    if (!saved_dir.empty()) ovex::hal::set_env("VISTARUNE_DIR", saved_dir);
}

}  // namespace

// Writers of one remote.conf at once (the window, the command line and the
// service host all write it): each change is a load, a change and a save,
// and none is lost while its writer is told it was made.
TEST_F(StoreFile, ChangesAtOnceFromManyWritersAreAllKept) {
    {
        Store first(dir);
        std::string err;
        ASSERT_TRUE(first.load(err)) << err;
    }
    constexpr int kWriters = 4, kEach = 10;
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                Store s(dir);
                std::string err;
                if (!s.load_to_change(err)) {
                    ++failed;
                    continue;
                }
                const std::string letters = "abcdefghjkmnpqrstuvw";
                s.trusted.push_back({"abcdefghjkmnpqrs" + std::string(1, letters[w]) + letters[i] + "ww", "machine"});
                if (!s.save(err)) ++failed;
            }
        });
    for (auto& t : writers) t.join();
    EXPECT_EQ(failed.load(), 0);
    Store after(dir);
    std::string err;
    ASSERT_TRUE(after.load(err)) << err;
    EXPECT_EQ(after.trusted.size(), std::size_t(kWriters * kEach));
}

TEST_F(StoreFile, AChangeWaitsForTheOneBeforeAndReadsItsResult) {
    Store first(dir);
    std::string err;
    ASSERT_TRUE(first.load_to_change(err)) << err;
    first.name = "first";
    std::atomic<bool> second_done{false};
    std::thread later([&] {
        Store second(dir);
        std::string e;
        if (second.load_to_change(e)) {
            EXPECT_EQ(second.name, "first");  // read after the first change was saved
            second.trusted.push_back({"abcdefghjkmnpqrstuvw", "machine"});
            EXPECT_TRUE(second.save(e)) << e;
        }
        second_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_done.load());  // still waiting for the lock
    ASSERT_TRUE(first.save(err)) << err;
    later.join();
    Store after(dir);
    ASSERT_TRUE(after.load(err)) << err;
    EXPECT_EQ(after.name, "first");
    ASSERT_EQ(after.trusted.size(), 1u);
}
