// The store folder: bundles, records (read back by python3's json), log
// rotation and tails, removal.
#include <gtest/gtest.h>

#include "apphost/store.h"
#include "apphost_fixture.h"
#include "support/oracle.h"

using namespace ovex;
using namespace ovex::apps;

namespace {
// These tests drive a directory-backed store through its interface and check it against the plain
// files it keeps under apps/<name> in the fixture's folder. They work in both directions: what the
// store writes is read straight from disk with slurp, and files planted with put, some of them
// damaged, oversized or misnamed, are then read through the store. SetUp makes a new store over
// that folder for each StoreTest case. The open_ calls return an error that names the file, while
// the read_ calls give an empty result for the same file.
class StoreTest : public apphost_test::TempFolder {
protected:
    void SetUp() override {
        // This override replaces the base SetUp, and gtest calls only the override, so the base
        // preparation has to be run by hand before the store is made over the folder.
        TempFolder::SetUp();
        store = make_dir_store(host, dir);
    }
    std::unique_ptr<Store> store;
};
// v0..v59, a nanosecond apart.
std::vector<HistoryEntry> sixty_versions() {
    std::vector<HistoryEntry> out;
    for (int i = 0; i < 60; ++i) {
        std::string v = "v";
        v += std::to_string(i);
        // Entries run oldest first, so i = 59 gives v59 at 1766900000000000059. Tests that look at
        // front() and back() depend on this order.
        out.push_back({v, 1766900000000000000 + i});
    }
    return out;
}
}  // namespace

TEST(StoreNames, AppNamesAndJoins) {
    // 64 characters is the longest name accepted, and 65 is refused below. Letters of both cases,
    // digits, underscore and hyphen pass; a dot, a slash, a space, non-ASCII bytes and the empty
    // name do not.
    EXPECT_TRUE(valid_app_name(std::string(64, 'a')));
    EXPECT_TRUE(valid_app_name("Shop_2-x"));
    for (const char* bad : {"", "a.b", "a/b", "a b", "\xc3\xa9"}) EXPECT_FALSE(valid_app_name(bad)) << bad;
    EXPECT_FALSE(valid_app_name(std::string(65, 'a')));
    // An empty left side adds no slash, which would turn a relative path into an absolute one, and
    // a slash already there is not doubled.
    EXPECT_EQ(join_path("", "b"), "b");
    EXPECT_EQ(join_path("a/", "b"), "a/b");
    EXPECT_EQ(join_path("a", "b"), "a/b");
}

TEST_F(StoreTest, BundlesAreKeptOncePerVersion) {
    Bundle b = apphost_test::bundle_of({{"app.vl", "x"}}, "shop");
    ASSERT_EQ(store->put_bundle(b).kind, 0);
    const std::string file = "apps/shop/versions/" + b.version + ".app";
    // The stored file is overwritten with text that is no bundle, so a second put_bundle that
    // wrote the version again would show. It has to report success and leave the text in place.
    put(file, "left alone");
    EXPECT_EQ(store->put_bundle(b).kind, 0);
    EXPECT_EQ(slurp(file), "left alone");
    // The real bytes go back first, because get_bundle reads this same file and could not parse
    // the marker text.
    put(file, write_bundle(b));
    auto back = store->get_bundle("shop", b.version);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back->files, b.files);
    auto missing = store->get_bundle("shop", "0000");
    EXPECT_EQ(missing.error.kind, error_kind::not_found);
    EXPECT_EQ(missing.error.message, "shop has no version 0000");
    for (const std::string& bad : std::vector<std::string>{"a.b", "", std::string(65, 'x')}) {
        Error e = store->put_bundle(apphost_test::bundle_of({}, bad));
        EXPECT_EQ(e.message, "a bundle without a valid app name") << bad;
    }
    // Neither file is a version: the first has the .app ending with no version before it, the
    // second has another ending. The list must still hold only the bundle put above.
    put("apps/shop/versions/.app", "");
    put("apps/shop/versions/notes.txt", "");
    EXPECT_EQ(store->versions("shop"), std::vector<std::string>{b.version});
}

TEST_F(StoreTest, ListsOnlyAppsWithRecordsInByteOrder) {
    // Byte order puts capitals first: Z is 0x5A, a is 0x61 and b is 0x62. The apps are written in
    // another order, so the list cannot pass by following creation order.
    for (const char* app : {"b", "Z", "a"}) ASSERT_EQ(store->write_record(app, AppRecord{}).kind, 0);
    // This folder has a record, but its name is not a valid app name. The next one has a valid
    // name and no record. Both must be left out of the list.
    put("apps/with space/record.json", "{}");
    std::filesystem::create_directories(path("apps/norecord"));
    EXPECT_EQ(store->list_apps(), (std::vector<std::string>{"Z", "a", "b"}));
    ASSERT_EQ(store->remove_app("a").kind, 0);
    EXPECT_EQ(store->list_apps(), (std::vector<std::string>{"Z", "b"}));
    Error e = store->remove_app("nothing");
    EXPECT_EQ(e.kind, error_kind::not_found);
    EXPECT_EQ(e.message, "no app nothing");
}

TEST_F(StoreTest, RecordKeepsTheLastFifty) {
    AppRecord rec;
    rec.current = "v59";
    rec.running = true;
    rec.history = sixty_versions();
    ASSERT_EQ(store->write_record("shop", rec).kind, 0);
    AppRecord back = store->read_record("shop");
    // Sixty entries go in and the oldest ten, v0 to v9, are dropped, so the front is v10 and the
    // newest stays last.
    ASSERT_EQ(back.history.size(), 50u);
    EXPECT_EQ(back.history.front().version, "v10");
    EXPECT_EQ(back.history.back().version, "v59");
    EXPECT_TRUE(back.running);
    // Times are kept as JSON floating-point numbers. Near 1.77e18 neighbouring doubles are 256
    // apart, so a nanosecond count can come back changed by more than one; the tolerance of 1000
    // allows for that rounding.
    EXPECT_NEAR(static_cast<double>(back.history.back().at), 1766900000000000059.0, 1e3);
}

TEST_F(StoreTest, RecordReadByPythonOracle) {
    AppRecord rec;
    rec.history = sixty_versions();
    ASSERT_EQ(store->write_record("shop", rec).kind, 0);
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    // Python dicts keep the order of the file, so list(d) checks the order of the members as well
    // as their names. The type name shows that the time is written as a float, not as an integer.
    auto got = velth_test::run_oracle(
        "python3 -c 'import json,sys; d=json.load(sys.stdin); print(list(d), len(d[\"history\"]), "
        "d[\"history\"][0][0], type(d[\"history\"][0][1]).__name__)'",
        slurp("apps/shop/record.json"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "['current', 'running', 'history'] 50 v10 float\n");
}

TEST_F(StoreTest, OddRecordsReadAsEmptyFields) {
    // Each field has the wrong type in its own way: a number for current, a string for running,
    // and a history entry that holds just a number.
    put("apps/a/record.json", R"({"current":5,"running":"yes","history":[["v1",7],[3]]})");
    AppRecord r = store->read_record("a");
    EXPECT_EQ(r.current, "");
    EXPECT_FALSE(r.running);
    // The malformed entry [3] is kept with an empty version rather than dropped, so the count
    // stays at two and the positions of the other entries do not shift.
    ASSERT_EQ(r.history.size(), 2u);
    EXPECT_EQ(r.history[0].at, 7);
    EXPECT_EQ(r.history[1].version, "");
    // read_record has no way to report an error, so text that cannot be parsed comes back as an
    // empty record.
    put("apps/b/record.json", "not json");
    EXPECT_TRUE(store->read_record("b").history.empty());
}

TEST_F(StoreTest, RotatesAtExactlyOneByteOverTheLimit) {
    // 8388608 bytes is 8 MiB, exactly the limit. The appended line takes the file past it, yet
    // nothing rotates: the size that counts is the one found before the append.
    put("apps/a/log", std::string(8388608, 'x'));
    store->append_log_line("a", "kept");
    EXPECT_FALSE(std::filesystem::exists(path("apps/a/log.1")));
    std::string over(8388609, 'y');  // 8388609 bytes, the last a line end
    over.back() = '\n';
    put("apps/b/log", over);
    store->append_log_line("b", "new");
    EXPECT_EQ(slurp("apps/b/log"), "new\n");
    // The tail continues from log back into log.1, older lines first. Three lines are asked for
    // and two exist, so two come back.
    EXPECT_EQ(store->log_tail("b", 3), (std::vector<std::string>{std::string(8388608, 'y'), "new"}));
    // A blank line counts as a line, and so does a last line without a line end.
    put("apps/c/log", "a\n\nb");
    EXPECT_EQ(store->log_tail("c", 10), (std::vector<std::string>{"a", "", "b"}));
}

TEST_F(StoreTest, SettingsRoundTrip) {
    ASSERT_EQ(store->write_values("a", {{"A", "1"}, {"b", "2"}}, false).kind, 0);
    // The file is compact JSON with its keys in the map's byte order, so the whole text can be
    // compared.
    EXPECT_EQ(slurp("apps/a/settings.json"), R"({"A":"1","b":"2"})");
    EXPECT_EQ(store->read_values("a", false), (std::map<std::string, std::string>{{"A", "1"}, {"b", "2"}}));
    EXPECT_EQ(store->data_dir("a"), dir + "/apps/a/data");
    EXPECT_TRUE(std::filesystem::is_directory(path("apps/a/data")));
}

// A record or settings file of JSON larger than the store reads is called
// that, not damaged; it stays as it was. One just inside the bound is read.
TEST_F(StoreTest, RecordsAndSettingsOverTheBoundAreCalledThat) {
    // 64 << 20 is 67108864, the number the error messages below quote.
    const std::size_t bound = std::size_t(64) << 20;
    // A JSON object of `size` bytes: one member padded with spaces.
    auto object_of = [](std::size_t size) {
        std::string text = R"({"A":"1")";
        // The 1 taken off leaves room for the closing brace. For a size of 100 the opening text is
        // 8 bytes, the padding 91 and the brace 1. A size under 9 would wrap around, as the
        // subtraction is unsigned.
        text += std::string(size - text.size() - 1, ' ');
        return text + "}";
    };
    // 70 << 20 is 73400320, the size both messages must report.
    const std::string big = object_of(70u << 20);
    put("apps/shop/record.json", big);
    put("apps/shop/settings.json", big);
    const std::string record = path("apps/shop/record.json"), settings = path("apps/shop/settings.json");
    auto rec = store->open_record("shop");
    ASSERT_FALSE(rec.ok);
    EXPECT_EQ(rec.error.kind, error_kind::exhausted);
    EXPECT_EQ(rec.error.message, "the record of shop (" + record + ") is 73400320 bytes, over the 67108864 that can be read back");
    auto values = store->open_values("shop", false);
    ASSERT_FALSE(values.ok);
    EXPECT_EQ(values.error.kind, error_kind::exhausted);
    EXPECT_EQ(values.error.message, "the settings of shop (" + settings +
                                        ") are 73400320 bytes, over the 67108864 that can be read back: they are kept "
                                        "as they are; mend the file, or move it away to start again with no settings");
    EXPECT_EQ(std::filesystem::file_size(settings), big.size());
    // This file is exactly 67108864 bytes, so the bound itself can still be read.
    put("apps/shop/settings.json", object_of(bound));
    EXPECT_EQ(store->read_values("shop", false), (std::map<std::string, std::string>{{"A", "1"}}));
}

// A record or settings file that is there but damaged is an error that names
// it, never the empty record or map a first write would replace it with; the
// file stays as it was until a record is kept aside for a new one.
TEST_F(StoreTest, DamagedRecordsAndSettingsAreNamedAndKept) {
    const struct {
        const char* what;
        // A std::string and not a char pointer, because one row holds a zero byte that would end a
        // C string early.
        std::string content;
        // The start of the reason expected inside the parentheses; the checks below leave the text
        // after it free.
        const char* why;
    } rows[] = {
        {"cut", R"({"current":"00000000000000aa","running":tr)", "it is not JSON"},
        {"empty", "", "it is empty"},
        {"random", std::string("\x8f\x01{\"\xff\x00 q", 9), "it is not JSON"},
        {"not an object", R"(["00000000000000aa",true])", "it is not a JSON object"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        put("apps/shop/record.json", row.content);
        put("apps/shop/settings.json", row.content);
        const std::string record = path("apps/shop/record.json"), settings = path("apps/shop/settings.json");
        auto rec = store->open_record("shop");
        ASSERT_FALSE(rec.ok);
        EXPECT_EQ(rec.error.kind, error_kind::corrupt);
        // rfind with position 0 can match at the start alone, so this is a test for a prefix, and
        // the full message is printed when it fails.
        EXPECT_EQ(rec.error.message.rfind("the record of shop (" + record + ") is damaged (" + row.why, 0), 0u)
            << rec.error.message;
        // The same damaged file gives an empty record here. A caller that must not overwrite it
        // has to use open_record to tell damage from absence.
        EXPECT_TRUE(store->read_record("shop").current.empty());
        // Still an app of this store, so status can name what is wrong.
        EXPECT_EQ(store->list_apps(), std::vector<std::string>{"shop"});
        auto values = store->open_values("shop", false);
        ASSERT_FALSE(values.ok);
        EXPECT_EQ(values.error.kind, error_kind::corrupt);
        EXPECT_EQ(values.error.message.rfind("the settings of shop (" + settings + ") are damaged (" + row.why, 0), 0u)
            << values.error.message;
        EXPECT_TRUE(store->read_values("shop", false).empty());
        EXPECT_EQ(slurp("apps/shop/record.json"), row.content);
        EXPECT_EQ(slurp("apps/shop/settings.json"), row.content);

        // Kept aside under a name with the time; a second one the same
        // second does not replace the first.
        auto aside = store->keep_record_aside("shop");
        ASSERT_TRUE(aside.ok) << aside.error.message;
        EXPECT_EQ(aside->rfind(record + ".damaged-", 0), 0u) << *aside;
        // The search starts after the record's own path, so a colon in the temporary folder's name
        // cannot fail the check. The time in the suffix is written without colons.
        EXPECT_EQ(aside->find(':', record.size()), std::string::npos) << *aside;
        EXPECT_FALSE(std::filesystem::exists(record));
        // Different content lets the two files kept aside be told apart if the second had replaced
        // the first.
        put("apps/shop/record.json", "second");
        auto again = store->keep_record_aside("shop");
        ASSERT_TRUE(again.ok);
        EXPECT_NE(*again, *aside);
        // slurp takes a path relative to the folder, so the folder and the slash after it are cut
        // off: with dir /tmp/d, /tmp/d/apps/x becomes apps/x.
        EXPECT_EQ(slurp(aside->substr(dir.size() + 1)), row.content);
        EXPECT_EQ(slurp(again->substr(dir.size() + 1)), "second");
        // Both copies go, so the next row starts with no files kept aside by this one.
        std::filesystem::remove(*aside);
        std::filesystem::remove(*again);
    }
    // One that cannot be read at all (here a folder in its place) is an
    // error of its own kind; a missing one is no app yet, not an error.
    std::filesystem::create_directories(path("apps/shop/record.json"));
    auto unreadable = store->open_record("shop");
    ASSERT_FALSE(unreadable.ok);
    EXPECT_EQ(unreadable.error.kind, error_kind::io_error);
    EXPECT_NE(unreadable.error.message.find("record.json) cannot be read"), std::string::npos)
        << unreadable.error.message;
    auto missing = store->open_record("other");
    ASSERT_TRUE(missing.ok);
    EXPECT_TRUE(missing->current.empty());
    auto no_settings = store->open_values("other", false);
    ASSERT_TRUE(no_settings.ok);
    EXPECT_TRUE(no_settings->empty());
}
