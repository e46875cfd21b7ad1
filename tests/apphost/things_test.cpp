// The Thing check: pure names pass, other builtins and undefined names are
// found with their lines, imports are followed inside the bundle only.
#include <gtest/gtest.h>

#include "apphost/things.h"
#include "apphost_fixture.h"
#include "stdlib/pure_builtin_names.h"

using namespace ovex;
using namespace ovex::apps;

namespace {
// Each case builds an in-memory bundle from a map of paths to source text, runs check_things over
// it and compares the outcome as one string. A clean bundle gives "ok"; otherwise the string is
// the error message, with several findings joined by "; ". The remaining tests pin the sizes of
// the allowed name lists and exercise the two helpers for imports, one that finds the imported
// paths in source text and one that resolves them against the importing file.
std::string check(std::map<std::string, std::string> files) {
    Error e = check_things(apphost_test::bundle_of(std::move(files)));
    return e.kind ? e.message : "ok";
}
// It begins with the quote that closes the name, so a row writes "'read_file" + kNotAvailable and
// gets 'read_file' is not available and so on.
const std::string kNotAvailable = "' is not available in a Thing (pure builtins only: docs/things.md)";
}  // namespace

TEST(Things, ListsAreFixed) {
    EXPECT_EQ(ovex::userland::velth::pure_builtin_names().size(), 151u);
    EXPECT_EQ(ovex::userland::velth::pure_builtin_names().back(), "sat");
    // The allowed names are the 151 pure builtins and 8 more, 159 in all. A name added to or taken
    // from either list fails here until the count is changed too.
    EXPECT_EQ(thing_allowed_names().size(), 151u + 7u + 1u);
}

TEST(Things, FindingsOfOneBundle) {
    struct Row {
        const char* what;
        std::map<std::string, std::string> files;
        std::string result;
    } rows[] = {
        {"no things, files compile", {{"main.vl", "print(1)"}, {"notes.txt", "(((("}}, "ok"},
        {"pure and own names", {{"things/a.vl", "fn f(x) { return len(x) }\nprint(json_parse(\"1\"), f(\"ab\"))"}},
         "ok"},
        {"a builtin outside the set", {{"things/a.vl", "let a = 1\nlet b = 2\nprint(read_file(\"x\"))"}},
         "things/a.vl:3: 'read_file" + kNotAvailable},
        {"an undefined name", {{"things/a.vl", "frobnicate()"}}, "things/a.vl:1: 'frobnicate' is not defined"},
        {"a name an imported module defines",
         {{"things/a.vl", "import \"../lib/x.vl\"\nprint(helper())"}, {"lib/x.vl", "fn helper() { return 1 }"}},
         "ok"},
        {"a module imported by two Things, reported under each",
         {{"things/a.vl", "import \"../lib/x.vl\""},
          {"things/b.vl", "import \"../lib/x.vl\""},
          {"lib/x.vl", "let t = getenv(\"HOME\")"}},
         "lib/x.vl:1: 'getenv" + kNotAvailable + "; lib/x.vl:1: 'getenv" + kNotAvailable},
        {"a leading slash stays beside the importer",
         {{"things/a.vl", "import \"/lib/x.vl\""}, {"lib/x.vl", ""}},
         "things/a.vl: imports /lib/x.vl, which is not in the app"},
        {"commented imports are not followed", {{"things/a.vl", "# import \"gone.vl\"\n  // import \"gone.vl\""}},
         "ok"},
        {"a Thing that does not compile gives only its errors", {{"things/a.vl", "let = frobnicate("}}, "compile"},
        {"two Things in path order",
         {{"things/b.vl", "zzz()"}, {"things/a.vl", "yyy()"}},
         "things/a.vl:1: 'yyy' is not defined; things/b.vl:1: 'zzz' is not defined"},
        {"not Things", {{"things", "x"}, {"thingsx/a.vl", "frobnicate()"}}, "ok"},
        {"the first read of the top level wins",
         {{"things/a.vl", "fn f() {\n  return frob\n}\n\n\n\n\n\nfrob\n"}}, "things/a.vl:9: 'frob' is not defined"},
    };
    for (const auto& r : rows) {
        const std::string got = check(r.files);
        // The 14 characters compared are the length of "things/a.vl:1:". The compiler's own
        // wording after that is left free.
        if (r.result == "compile")
            EXPECT_EQ(got.substr(0, 14), "things/a.vl:1:") << r.what << ": " << got;
        else
            EXPECT_EQ(got, r.result) << r.what;
    }
}

TEST(Things, ImportsAndPaths) {
    // An import counts at the start of a line or after a semicolon, with a space or a tab before
    // the quote. The import inside foo_import and the form with a parenthesis are passed over.
    EXPECT_EQ(scan_imports("import \"a.vl\"\nx; import\t\"b\" \nfoo_import \"c\"\nimport(\"d\")\n"),
              (std::vector<std::string>{"a.vl", "b"}));
    EXPECT_EQ(resolve_import_path("things/a.vl", "../lib/x.vl"), "lib/x.vl");
    // A leading slash does not mean the bundle's root: the path is still taken from the importer's
    // folder, things/.
    EXPECT_EQ(resolve_import_path("things/a.vl", "/lib/x.vl"), "things/lib/x.vl");
    // An importer with no folder resolves from the root, and the b/.. pair cancels out.
    EXPECT_EQ(resolve_import_path("a.vl", "./b/../c.vl"), "c.vl");
}
