// app.vl read in its sandbox: defaults, every key's test, and the messages.
#include <gtest/gtest.h>

#include "apphost/manifest.h"
#include "apphost_fixture.h"

using namespace ovex;
using namespace ovex::apps;

namespace {

// `more` is taken by value, so the caller's map stays untouched. The `app_vl` text replaces any
// "app.vl" in it, while "main.vl" is filled in only when absent: a manifest that names no main
// still finds its default file, and a test can bring its own.
Result<Manifest> manifest_of(const std::string& app_vl, std::map<std::string, std::string> more = {}) {
    more["app.vl"] = app_vl;
    if (!more.count("main.vl")) more["main.vl"] = "print(1)";
    return read_manifest(apphost_test::bundle_of(more));
}

// Folds success and refusal into one string, so a single comparison also shows the message when an
// app.vl expected to pass is refused.
std::string failure(const std::string& app_vl, std::map<std::string, std::string> more = {}) {
    auto r = manifest_of(app_vl, std::move(more));
    return r.ok ? "ok" : r.error.message;
}

}  // namespace

TEST(Manifest, DefaultsAndKinds) {
    auto w = manifest_of(R"(let app = {"name": "w"})");
    ASSERT_TRUE(w.ok) << w.error.message;
    EXPECT_EQ(w->kind, "worker");
    EXPECT_EQ(w->main, "main.vl");
    EXPECT_EQ(w->listen, "local");
    EXPECT_EQ(w->restart, "always");
    EXPECT_EQ(w->health_path, "/");
    EXPECT_EQ(w->health_timeout, 30);
    EXPECT_EQ(w->max_steps, 200000000);
    EXPECT_EQ(w->max_body, 16777216);
    // No "kind" is given here: the port alone makes the app "web". A fractional port is cut, not
    // rounded, so 8080.9 gives 8080.
    auto web = manifest_of(R"(let app = {"name": "s", "port": 8080.9})");
    ASSERT_TRUE(web.ok);
    EXPECT_EQ(web->kind, "web");
    EXPECT_EQ(web->port, 8080);
    // A port given as text is not a port.
    EXPECT_EQ(manifest_of(R"(let app = {"name": "s", "port": "8080"})")->kind, "worker");
}

TEST(Manifest, ListsSettingsAndHealth) {
    // Entries of the wrong type are dropped one by one and the manifest still reads: 5 leaves the
    // secrets, "301" leaves the health codes. 204.0 goes too, so a fractional number isn't cut to
    // a whole one here as it is for a port.
    auto m = manifest_of(R"(
let app = {"name": "s", "settings": {"A": 1, "B": "x"}, "secrets": ["DB_USER", 5, "MAIL_FROM"],
           "requires": ["http"], "health": {"ok": [200, 204.0, "301"]}, "description": "d"}
)");
    ASSERT_TRUE(m.ok) << m.error.message;
    // Setting values end up as text whatever they were in app.vl: the number 1 becomes "1".
    EXPECT_EQ(m->settings, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "x"}}));
    EXPECT_EQ(m->secrets, (std::vector<std::string>{"DB_USER", "MAIL_FROM"}));
    EXPECT_EQ(m->requires_, std::vector<std::string>{"http"});
    EXPECT_EQ(m->health_ok, std::vector<std::int32_t>{200});
    // A "health" map that sets only "ok" keeps the defaults for path and timeout.
    EXPECT_EQ(m->health_path, "/");
    EXPECT_EQ(m->health_timeout, 30);
    // Settings given as a list count as none; the manifest isn't refused for it.
    EXPECT_TRUE(manifest_of(R"(let app = {"name": "s", "settings": [1, 2]})")->settings.empty());
}

TEST(Manifest, EachKeyRefusesWithItsMessage) {
    const std::string must_map = "app.vl must set `app` to a map: let app = {\"name\": ..., \"main\": ...}";
    // Each row breaks one key, save the one with both a bad name and a missing main: it pins the
    // order, name first. An out-of-range port such as 70000 gets the same message as no port at
    // all.
    struct Row {
        std::string app_vl, message;
    } rows[] = {
        {"let app = [1]", must_map},
        {"let x = 1", must_map},
        {R"(let app = {"name": "a b"})", "app.vl: \"name\" is letters, digits, - and _ (got \"a b\")"},
        {R"(let app = {"name": ""})", "app.vl: \"name\" is letters, digits, - and _ (got \"\")"},
        {R"(let app = {"name": "a b", "main": "gone.vl"})",
         "app.vl: \"name\" is letters, digits, - and _ (got \"a b\")"},
        {R"(let app = {"name": "s", "main": "./main.vl"})",
         "app.vl names \"./main.vl\" as its main, and the app has no such file"},
        {R"(let app = {"name": "s", "kind": "Web", "port": 80})", "app.vl: \"kind\" is \"web\" or \"worker\""},
        {R"(let app = {"name": "s", "kind": "web"})", "app.vl: a web app needs a \"port\""},
        {R"(let app = {"name": "s", "kind": "web", "port": -1})", "app.vl: a web app needs a \"port\""},
        {R"(let app = {"name": "s", "kind": "web", "port": 70000})", "app.vl: a web app needs a \"port\""},
        {R"(let app = {"name": "s", "listen": "All"})", "app.vl: \"listen\" is \"local\" or \"all\""},
        {R"(let app = {"name": "s", "restart": "sometimes"})",
         "app.vl: \"restart\" is \"always\", \"on-failure\" or \"never\""},
        {R"(let app = {"name": "s", "check": "hooks/check.vl"})",
         "app.vl names \"hooks/check.vl\" as its check, and the app has no such file"},
        {R"(let app = {"name": "s", "deployed": "d.vl"})",
         "app.vl names \"d.vl\" as its deployed hook, and the app has no such file"},
    };
    for (const auto& r : rows) EXPECT_EQ(failure(r.app_vl), r.message) << r.app_vl;
    // The same app.vl is refused in the table above; the file only has to exist, and may be empty.
    EXPECT_EQ(failure(R"(let app = {"name": "s", "check": "hooks/check.vl"})", {{"hooks/check.vl", ""}}), "ok");
    // An empty "check" means no check, so no file is looked for.
    EXPECT_EQ(failure(R"(let app = {"name": "s", "check": ""})"), "ok");
    // All 65 characters are permitted letters, so it is the length that is refused.
    EXPECT_EQ(failure(std::string(R"(let app = {"name": ")") + std::string(65, 'a') + "\"}").substr(0, 20),
              "app.vl: \"name\" is le");
}

TEST(Manifest, RunsSandboxedWithABudget) {
    // Calls read_manifest directly, since manifest_of would add an "app.vl". File names are
    // matched by case: "App.vl" doesn't count.
    auto missing = read_manifest(apphost_test::bundle_of({{"App.vl", "let app = {}"}}));
    EXPECT_EQ(missing.error.kind, error_kind::not_found);
    EXPECT_EQ(missing.error.message, "the app has no app.vl");
    EXPECT_EQ(failure("let app = {").substr(0, 31), "app.vl does not compile; line 1");
    // This loop never ends by itself, so only the step limit brings the read back. The budget of
    // 2000000 is a hundredth of the default max_steps.
    EXPECT_EQ(failure("let n = 0 while true { n = n + 1 }\n"),
              "app.vl: line 1: step limit of 2000000 reached");
    // No file storage: reading a file fails the run.
    EXPECT_EQ(failure("let t = read_file(\"main.vl\")\n").substr(0, 16), "app.vl: line 1: ");
    // Imports come from the bundle and nowhere else.
    EXPECT_EQ(failure("import \"lib/name.vl\"\nlet app = {\"name\": app_name}\n",
                      {{"lib/name.vl", "let app_name = \"lib\"\n"}}),
              "ok");
    EXPECT_EQ(failure("import \"lib/name.vl\"\nlet app = {\"name\": app_name}\n").substr(0, 16),
              "app.vl: line 1: ");
}
