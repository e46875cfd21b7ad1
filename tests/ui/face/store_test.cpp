// Built-ins that reach the host: records of a kind and their caches, web
// and file content, queries, files and their missing bindings, record
// types, lists of records and the undo history.
#include <gtest/gtest.h>

#include "face_test_util.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;
using face_test::eval_text;

// An expression and its result as eval_text() prints it: texts inside single quotes, a missing
// value as nil.
struct Row {
    std::string src;
    std::string want;
};

// A host whose store, query, similar and file slots record their calls.
struct RecordingHost {
    // One line per call, in order. The tests compare the whole list, so an extra call fails just
    // like a missing one.
    std::vector<std::string> calls;
    std::string records = "[]";
    // A version of 0 means the store has none, which turns off reuse between frames.
    std::int64_t version = 0;
    // The two flags are read once, in bindings(), so set them before calling it. The version and
    // records are read at each call and may change later.
    bool with_version = false;
    bool with_web = false;

    // The slots capture this, so the host must outlive the runtime and stay in place; the tests
    // declare it first for that reason.
    face::HostBindings bindings() {
        face::HostBindings h;
        h.store_list = [this](const std::string& kind) {
            calls.push_back("list " + kind);
            return records;
        };
        if (with_version) {
            h.store_version = [this] {
                calls.push_back("version");
                return version;
            };
        }
        h.similar = [this](const std::string& text, int k) {
            calls.push_back("similar " + text + " " + std::to_string(k));
            return std::string("[{\"t\": 1}]");
        };
        h.query = [this](const std::string& q) {
            calls.push_back("query " + q);
            return std::string("[{\"n\": 2}]");
        };
        // Puts the path into its answer, so a result shows which address really reached the slot.
        h.read_text_file = [this](const std::string& path) {
            calls.push_back("read " + path);
            return std::string("{\"from\": \"") + path + "\"}";
        };
        h.write_file = [this](const std::string& path, const std::string& data) {
            calls.push_back("write " + path + " " + data);
            // Lets one path fail, so that a refused write can be told from a good one.
            return path != "/nope";
        };
        h.list_dir = [this](const std::string& path) {
            calls.push_back("dir " + path);
            return std::vector<std::string>{"a.txt", "b"};
        };
        if (with_web) {
            h.web_get = [this](const std::string& url) {
                calls.push_back("web " + url);
                return std::string("body of ") + url;
            };
        }
        return h;
    }
};

// The runtime's frame start, as far as records are concerned.
void next_frame(face::Runtime& rt) { rt.impl->records_cache.clear(); }

TEST(FaceStore, RecordsReadOncePerFrameAndNotAgainWhileTheVersionStays) {
    RecordingHost host;
    host.records = "[{\"id\": 1}, {\"id\": 2}]";
    host.with_version = true;
    host.version = 7;
    face::Runtime rt;
    rt.set_host(host.bindings());
    // The two built-ins share one cache: the second expression finds the kind already read in this
    // frame and does not even ask for the version.
    EXPECT_EQ(eval_text(rt, "count(records('task'))"), "2");
    EXPECT_EQ(eval_text(rt, "count(list('task'))"), "2");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"version", "list task"}));
    next_frame(rt);
    host.calls.clear();
    EXPECT_EQ(eval_text(rt, "records('task')"), "[{\"id\":1}, {\"id\":2}]");
    // In a new frame the version is asked once more. It is still 7, so the list kept from the last
    // frame serves.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"version"}));
    // A new version reads the store again.
    next_frame(rt);
    host.calls.clear();
    host.version = 8;
    host.records = "[{\"id\": 3}]";
    EXPECT_EQ(eval_text(rt, "records('task')"), "[{\"id\":3}]");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"version", "list task"}));
    // Without a version (0) every frame asks the store.
    next_frame(rt);
    host.calls.clear();
    host.version = 0;
    eval_text(rt, "records('task')");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"version", "list task"}));
    // Changing the answer must not change the cached list.
    next_frame(rt);
    face::Ev ev(rt);
    // Called directly and not through eval_text(), because the test needs the list itself to
    // change it.
    Value a = ev.call_builtin("records", {Value::make_text("task")});
    a.push(Value::make_number(9));
    // The store's answer holds one record. A count of 2 would mean that the pushed number had
    // ended up in the cache.
    EXPECT_EQ(eval_text(rt, "count(records('task'))"), "1");
}

TEST(FaceStore, UniqueKeyKeepsTheNewestVersionWhereTheIdFirstAppeared) {
    RecordingHost host;
    // The two records with id "a" become one: the later _t of 7 wins, but it takes the first one's
    // place ahead of "b".
    host.records = R"([{"id": "a", "_t": 5, "v": 1}, {"id": "b"}, {"id": "a", "_t": 7, "v": 2}])";
    face::FaceSpec spec;
    spec.unique_keys.push_back({"task", "id"});
    face::Runtime rt(std::move(spec));
    rt.load(std::move(rt.spec));
    rt.set_host(host.bindings());
    EXPECT_EQ(eval_text(rt, "records('task')"), "[{\"id\":\"a\",\"_t\":7,\"v\":2}, {\"id\":\"b\"}]");
}

TEST(FaceStore, FetchRoutesAndCachesEveryAddress) {
    RecordingHost host;
    face::Runtime rt;
    rt.set_host(host.bindings());
    // With no web slot bound, a web address goes to the file reader as it stands, query string
    // included.
    EXPECT_EQ(eval_text(rt, "fetch('https://example.test/a?b=1')"),
              "'{\"from\": \"https://example.test/a?b=1\"}'");
    EXPECT_EQ(eval_text(rt, "fetch_json('file:///tmp/a.json')"), "{\"from\":\"/tmp/a.json\"}");
    EXPECT_EQ(eval_text(rt, "fetch('plain/path')"), "'{\"from\": \"plain/path\"}'");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"read https://example.test/a?b=1", "read /tmp/a.json",
                                                    "read plain/path"}));
    host.calls.clear();
    eval_text(rt, "fetch('https://example.test/a?b=1')");
    eval_text(rt, "fetch_json('file:///tmp/a.json')");
    // Both addresses were fetched above, so they come from the cache and the host hears nothing.
    EXPECT_TRUE(host.calls.empty());
    // An empty address never reaches the host: it gives an empty record from fetch_json() and an
    // empty text from fetch().
    EXPECT_EQ(eval_text(rt, "fetch_json('')"), "{}");
    EXPECT_EQ(eval_text(rt, "fetch('')"), "''");
    EXPECT_TRUE(host.calls.empty());

    // With the web slot bound, web addresses go there and files do not.
    RecordingHost web;
    web.with_web = true;
    face::Runtime rt2;
    rt2.set_host(web.bindings());
    EXPECT_EQ(eval_text(rt2, "fetch('http://x.test/')"), "'body of http://x.test/'");
    // Only the prefix is removed, so a relative name stays relative.
    eval_text(rt2, "fetch('file://notes.txt')");
    EXPECT_EQ(web.calls, (std::vector<std::string>{"web http://x.test/", "read notes.txt"}));

    // Nothing bound: an empty body, cached like any other.
    face::Runtime bare;
    EXPECT_EQ(eval_text(bare, "fetch('https://x.test/')"), "''");
    // A failed fetch is kept under its address too, so drawing every frame does not try it again
    // and again.
    EXPECT_EQ(bare.impl->fetched.count("https://x.test/"), 1u);
}

TEST(FaceStore, HostSlotsAndTheirFallbacks) {
    RecordingHost host;
    face::Runtime rt;
    rt.set_host(host.bindings());
    // The order of the rows matters, since the call list below is compared in the same order.
    std::vector<Row> bound = {
            {"query('select 1')", "[{\"n\":2}]"},
            {"fetch_query('q')", "[{\"n\":2}]"},
            {"similar('cat')", "[{\"t\":1}]"},
            {"similar('cat', 2.9)", "[{\"t\":1}]"},
            {"read_file('/a')", "'{\"from\": \"/a\"}'"},
            {"write_file('/b', 12)", "true"},
            {"file_write('/nope', 'x')", "false"},
            {"list_dir('/d')", "['a.txt', 'b']"},
    };
    for (const Row& r : bound) EXPECT_EQ(eval_text(rt, r.src), r.want) << r.src;
    // similar() asks for 5 matches by default and cuts 2.9 down to 2. The number 12 is written to
    // the file as text.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"query select 1", "query q", "similar cat 5", "similar cat 2", "read /a",
                                        "write /b 12", "write /nope x", "dir /d"}));
    EXPECT_TRUE(rt.messages.empty());

    face::Runtime bare;
    std::vector<Row> unbound = {
            {"records('task')", "[]"},  {"query('q')", "[]"},        {"similar('x')", "[]"},
            {"read_file('/a')", "''"},  {"write_file('/a', 'x')", "false"}, {"list_dir('/')", "[]"},
    };
    for (const Row& r : unbound) EXPECT_EQ(eval_text(bare, r.src), r.want) << r.src;
    // Three of the rows need files, yet the message appears once per runtime. The unbound store,
    // query and similar slots say nothing.
    EXPECT_EQ(bare.messages, (std::vector<std::string>{"no file system is bound to this face"}));

    face::Runtime usage;
    EXPECT_EQ(eval_text(usage, "write_file('/a')"), "false");
    EXPECT_EQ(eval_text(usage, "read_file()"), "''");
    // Arguments are checked before the binding. Otherwise this unbound runtime would also complain
    // about its file system.
    EXPECT_EQ(usage.messages, (std::vector<std::string>{"write_file(\xE2\x80\xA6) expects path, data",
                                                        "read_file(\xE2\x80\xA6) expects path"}));

    // Answers that are not lists give empty lists.
    face::Runtime odd;
    face::HostBindings h;
    // Valid JSON that is a record, and below it text that is not JSON at all; neither may reach a
    // face as something other than a list.
    h.query = [](const std::string&) { return std::string("{\"a\": 1}"); };
    h.store_list = [](const std::string&) { return std::string("not json"); };
    odd.set_host(std::move(h));
    EXPECT_EQ(eval_text(odd, "query('q')"), "[]");
    EXPECT_EQ(eval_text(odd, "records('k')"), "[]");
}

TEST(FaceStore, RecordTypes) {
    face::FaceSpec spec;
    face::TypeDef person{"Person", {{"name", "Str", {}}, {"age", "Int", {}}}};
    // An Enum with no options, like x, takes any value, but the field must still be there.
    face::TypeDef flag{"Flag", {{"on", "Bool", {}}, {"c", "Enum", {"red", "blue"}}, {"x", "Enum", {}}}};
    spec.types = {person, flag};
    face::Runtime rt;
    rt.load(std::move(spec));
    // A type that is not declared accepts everything. Int takes any number, 7.5 included, but not
    // the text '7', and Bool does not take 1. validate() returns the record itself when it fits
    // and nil when it does not.
    std::vector<Row> rows = {
            {"is_valid({a: 1}, 'Nobody')", "true"},
            {"is_valid(5, 'Nobody')", "true"},
            {"is_valid({name: 'x', age: 7.5}, 'Person')", "true"},
            {"is_valid({name: 'x', age: '7'}, 'Person')", "false"},
            {"is_valid({age: 7}, 'Person')", "false"},
            {"is_valid(3, 'Person')", "false"},
            {"is_valid({on: true, c: 'blue', x: 1}, 'Flag')", "true"},
            {"is_valid({on: true, c: 'green', x: 1}, 'Flag')", "false"},
            {"is_valid({on: 1, c: 'red', x: 1}, 'Flag')", "false"},
            {"is_valid({on: true, c: 'red'}, 'Flag')", "false"},
            {"validate({name: 'x', age: 1}, 'Person')", "{\"name\":\"x\",\"age\":1}"},
            {"validate({name: 1, age: 1}, 'Person')", "nil"},
            {"validate({a: 1})", "nil"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval_text(rt, r.src), r.want) << r.src;
    // Only the call without a type name leaves a message; a record that does not fit is turned
    // down silently.
    EXPECT_EQ(rt.messages, (std::vector<std::string>{"validate(\xE2\x80\xA6) expects record, type_name"}));
}

TEST(FaceStore, ListsOfRecords) {
    // Missing fields are handled by each built-in in its own way. avg_by() counts them as 0 and
    // still divides by all records, so 3, nothing and 6 give 9 / 3 = 3. group_by() files them
    // under "default", and unique() treats the records without the key as one group.
    face::Runtime rt;
    // where() compares numbers with a small tolerance and skips entries that are not records.
    // sort() orders numbers by value but texts by character, so '10' comes before '2', and it
    // keeps equal records in their order. Where two records share a key, the later _t wins.
    std::vector<Row> rows = {
            {"map(where([{n: 1, i: 0}, {n: 1.0000000001, i: 1}, {m: 1}, {n: 2}, 5], 'n', 1), 'i')", "[0, 1]"},
            {"filter([{n: 'a'}], n, 'a')", "[{\"n\":\"a\"}]"},
            {"find([{n: 1, i: 0}, {n: 1, i: 1}], 'n', 1)", "{\"n\":1,\"i\":0}"},
            {"find([{n: 1}], 'n', 2)", "nil"},
            {"unique([{k: 'a'}, {}, {k: 'a', _t: 1}, {}], 'k')", "[{\"k\":\"a\",\"_t\":1}, {}]"},
            {"latest([{k: 1, _t: 9}, {k: 1, _t: 3}, {k: 1}], 'k')", "[{\"k\":1,\"_t\":9}]"},
            {"sort([{n: 2}, {n: 10}], 'n')", "[{\"n\":2}, {\"n\":10}]"},
            {"sort([{n: '2'}, {n: '10'}], 'n')", "[{\"n\":\"10\"}, {\"n\":\"2\"}]"},
            {"sort([{n: 1}, {n: 3}, {n: 2}], 'n', 'asc')", "[{\"n\":3}, {\"n\":2}, {\"n\":1}]"},
            {"sort([{n: 1, i: 0}, {n: 1, i: 1}, {n: 0}], 'n', true)", "[{\"n\":1,\"i\":0}, {\"n\":1,\"i\":1}, {\"n\":0}]"},
            {"min_by([{n: 3}, {n: 1, i: 0}, {n: 1, i: 1}], 'n')", "{\"n\":1,\"i\":0}"},
            {"max_by([{n: 3}, {}, {n: 5}], 'n')", "{\"n\":5}"},
            {"min_by([], 'n')", "nil"},
            {"sum_by([{n: 3}, {}, {n: 5}], 'n')", "8"},
            {"avg_by([{n: 3}, {}, {n: 6}], 'n')", "3"},
            {"avg_by([], 'n')", "0"},
            {"group_by([{c: 'x'}, {}, {c: 'x'}], 'c')", "{\"x\":[{\"c\":\"x\"},{\"c\":\"x\"}],\"default\":[{}]}"},
            {"group_by(5, 'c')", "{}"},
            {"where(5, 'n', 1)", "[]"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval_text(rt, r.src), r.want) << r.src;
    // The message is built only if the check fails, so there is a first entry to print.
    EXPECT_TRUE(rt.messages.empty()) << rt.messages[0];
}

TEST(FaceStore, HistoryKeepsAHundredSnapshots) {
    face::Runtime rt;
    rt.impl->states["n"] = Value::make_number(0);
    rt.impl->fields["f"] = "field 0";
    face::Ev ev(rt);
    // With nothing to go back to, undo() reports false and changes nothing.
    EXPECT_EQ(eval_text(rt, "undo()"), "false");
    EXPECT_EQ(eval_text(rt, "history()"), "{\"can_undo\":false,\"can_redo\":false,\"depth\":0}");
    // One more than the limit: s0 is dropped by the last call, which leaves s1 to s100.
    for (int i = 0; i < 101; ++i) {
        rt.impl->states["n"] = Value::make_number(i);
        rt.impl->fields["f"] = "field " + std::to_string(i);
        EXPECT_EQ(eval_text(rt, "snapshot('s" + std::to_string(i) + "')"), "true");
    }
    ASSERT_EQ(rt.impl->undo.size(), 100u);
    EXPECT_EQ(rt.impl->undo.front().label, "s1");
    EXPECT_EQ(rt.impl->undo.back().label, "s100");

    rt.impl->states["n"] = Value::make_number(500);
    // This state is newer than the last snapshot. Going back must remove it, so the saved states
    // replace the whole map and are not merged into it.
    rt.impl->states["extra"] = Value::make_number(1);
    rt.impl->fields["f"] = "edited";
    // Set by hand so the test can see that going back marks the layout as out of date; otherwise
    // the old picture would stay.
    rt.impl->layout_valid = 1;
    EXPECT_EQ(eval_text(rt, "revert()"), "true");
    EXPECT_EQ(eval_text(rt, "n"), "100");
    EXPECT_EQ(rt.impl->states.count("extra"), 0u);
    EXPECT_EQ(rt.impl->fields["f"], "field 100");
    EXPECT_EQ(rt.impl->layout_valid, 0);
    // The snapshot used has left the undo list, 100 down to 99, and the edited state now waits for
    // a redo.
    EXPECT_EQ(eval_text(rt, "history()"), "{\"can_undo\":true,\"can_redo\":true,\"depth\":99}");
    EXPECT_EQ(eval_text(rt, "history_redo()"), "true");
    // Redo brings back the state as it was just before the undo, edits without a snapshot
    // included, and puts an entry back on the undo list.
    EXPECT_EQ(eval_text(rt, "n"), "500");
    EXPECT_EQ(rt.impl->fields["f"], "edited");
    EXPECT_EQ(rt.impl->undo.size(), 100u);
    EXPECT_EQ(eval_text(rt, "redo()"), "false");
    // Redo pushes past the limit; a new snapshot then drops the oldest and
    // empties the redo history.
    eval_text(rt, "undo()");
    eval_text(rt, "undo()");
    eval_text(rt, "redo()");
    // Two undos put two entries on the redo list and one redo takes one off, which leaves 1.
    EXPECT_EQ(rt.impl->redo.size(), 1u);
    eval_text(rt, "history_snapshot()");
    EXPECT_EQ(rt.impl->redo.size(), 0u);
    // A snapshot taken without an argument has an empty label.
    EXPECT_EQ(rt.impl->undo.back().label, "");
}

}  // namespace
