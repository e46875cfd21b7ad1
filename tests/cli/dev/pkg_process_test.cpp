// velth pkg in a scratch folder: manifests, vendor copies and checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

const std::string kExe = VELTH_EXE;

// The package lives in a subfolder of the scratch root, so modules outside it, such as
// ../shared/geo.vl, are still inside what TearDown removes.
class PkgProcess : public ::testing::Test {
protected:
    void SetUp() override {
        root = velth_test::temp_path("velth-pkg");
        // The folder's name matters: init without an argument takes the package name from it, and
        // the expected texts say 'tools'.
        dir = root / "tools";
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(root); }
    void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string get(const fs::path& path) { return velth_test::slurp(path.string()); }
    // The arguments go to the shell unquoted, so callers quote paths and odd names themselves. The
    // command runs in the package folder, where velth.pkg and vendor/ are expected.
    velth_test::ProcessResult pkg(const std::string& args) {
        return run_shell(sh_quote(kExe) + " pkg " + args, {}, dir.string());
    }
    fs::path root, dir;
};

// The exact bytes that init writes in a folder called tools. The tests compare against them and
// also use them to put a whole manifest back.
const char* const kFresh =
    "{\n  \"name\": \"tools\",\n  \"version\": \"0.1.0\",\n  \"main\": \"main.vl\",\n  \"dependencies\": {}\n}\n";

}  // namespace

// The steps build on one another: each add works on the manifest left by the one before, so their
// order cannot be changed freely.
TEST_F(PkgProcess, InitAddList) {
    auto r = pkg("init");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "initialized package 'tools' in velth.pkg\n");
    EXPECT_EQ(get(dir / "velth.pkg"), kFresh);
    r = pkg("init other");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velth pkg: velth.pkg already exists in current directory\n");
    // The refused init was given another name, so an unchanged manifest shows that nothing was
    // overwritten.
    EXPECT_EQ(get(dir / "velth.pkg"), kFresh);

    put(dir / "lib/util.vl", "fn u() { return 1 }\n");
    r = pkg("add lib/util.vl a");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "added dependency 'a' -> 'vendor/a.vl'\n");
    EXPECT_EQ(pkg("add lib/util.vl b").status, 0);
    std::string after_two = get(dir / "velth.pkg");
    // The comma on a line of its own is what adding behind an existing entry produces. The layout
    // is compared byte by byte, and OracleManifestReadsAsJson shows that the result still parses.
    EXPECT_NE(after_two.find("\"dependencies\": {\n    \"a\": \"vendor/a.vl\"\n  ,\n    \"b\": \"vendor/b.vl\"\n  },\n"),
              std::string::npos)
        << after_two;
    r = pkg("add lib/util.vl b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get(dir / "velth.pkg"), after_two);  // the same entry is not added twice
    // Without a name the file's stem is used, so lib/util.vl becomes 'util'. The next line shows
    // that a given name loses its .vl, and so does not end up as vendor/shapes.vl.vl.
    EXPECT_EQ(pkg("add lib/util.vl").out, "added dependency 'util' -> 'vendor/util.vl'\n");
    EXPECT_EQ(pkg("add lib/util.vl shapes.vl").out, "added dependency 'shapes' -> 'vendor/shapes.vl'\n");
    EXPECT_EQ(get(dir / "vendor/shapes.vl"), "fn u() { return 1 }\n");

    r = pkg("list");
    EXPECT_EQ(r.status, 0);
    // The manifest is printed as it stands, followed by one more line feed after its own.
    EXPECT_EQ(r.out, "Package Manifest (velth.pkg):\n" + get(dir / "velth.pkg") + "\n");
}

TEST_F(PkgProcess, AddRefusesNamesOutsideVendor) {
    put(dir / "lib/util.vl", "let a = 1\n");
    // Each name holds a separator or climbs out of the folder. With "../escape" the copy would go
    // to vendor/../escape.vl, which is escape.vl in the package folder; the checks after the loop
    // look there and one folder higher.
    for (const char* name : {"../escape", "..", "a/b", "..\\\\up"}) {
        auto r = pkg("add lib/util.vl " + sh_quote(name));
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("cannot be a package name"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "escape.vl"));
    EXPECT_FALSE(fs::exists(root / "escape.vl"));
    // No init has run in this test, so these refusals come without a manifest being present.
    auto r = pkg("add");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velth pkg add <path-to-file.vl> [name]\n");
    r = pkg("add nowhere.vl");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velth pkg: file not found: nowhere.vl\n");
}

// A bare command prints its help on stdout with status 0, while an unknown word puts the help on
// stderr with status 1. Throughout these tests 1 stands for a misused command line and 2 for a
// problem with the files.
TEST_F(PkgProcess, DispatchAndUsage) {
    auto r = pkg("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("velth pkg: package and dependency management\n\nusage:\n", 0), 0u);
    r = pkg("frob");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("velth pkg: unknown subcommand 'frob'\nvelth pkg: package", 0), 0u);
    r = pkg("list");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velth pkg: cannot find velth.pkg in current directory (run 'velth pkg init')\n");
}

TEST_F(PkgProcess, VendorAndCheck) {
    put(root / "shared/geo.vl", "fn area(w, h) { return w * h }\n");
    // This import is resolved from the folder of more.vl and not from the package, so it reaches
    // the same geo.vl that main.vl imports.
    put(root / "shared/more.vl", "import \"geo.vl\" as g\n");
    // The commented import names a file that does not exist, so following it would make the check
    // fail.
    put(dir / "main.vl",
        "import \"../shared/geo.vl\" as geo\n"
        "# import \"not/followed.vl\"\n"
        "import \"lib/local.vl\" as l  import \"second.vl\"\n"
        "import \"../shared/more.vl\" as m\n");
    put(dir / "lib/local.vl", "let x = 1\n");
    ASSERT_EQ(pkg("init").status, 0);
    auto r = pkg("vendor");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vendored ../shared/geo.vl -> vendor/geo.vl   (in main.vl, import \"vendor/geo.vl\")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("vendoring complete: 3 module(s) copied into vendor/"), std::string::npos) << r.out;
    // A module that already lies inside the package needs no copy, so it must not turn up in the
    // output.
    EXPECT_EQ(r.out.find("local.vl"), std::string::npos);
    EXPECT_EQ(get(dir / "vendor/geo.vl"), "fn area(w, h) { return w * h }\n");

    r = pkg("check");
    EXPECT_EQ(r.status, 0) << r.err;
    // The four files are main.vl, lib/local.vl and the two shared modules. geo.vl is counted once,
    // although both main.vl and more.vl import it.
    EXPECT_EQ(r.out, "package check passed: 4 file(s) from main.vl compile and every import resolves\n");

    // One module is given syntax errors and another is missing, to show that a single run reports
    // both. The missing one is listed under the file and line that import it, here main.vl:2.
    put(dir / "lib/local.vl", "let x = (1 +\nlet y = ]\nfn (\n");
    put(dir / "main.vl", "import \"lib/local.vl\" as l\nimport \"gone.vl\" as g\n");
    r = pkg("check");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("  main.vl:2: gone.vl: no such file\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  lib/local.vl:"), std::string::npos) << r.err;
    // 24 is the length of the expected last line with its line feed, so the number has to follow
    // any change to that text.
    EXPECT_EQ(r.err.substr(r.err.size() - 24), "velth pkg check: failed\n");

    put(dir / "velth.pkg", "{\"main\": \"app/start.vl\"}\n");
    r = pkg("vendor");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velth pkg vendor: main entry point 'app/start.vl' does not exist\n");
    r = pkg("check");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velth pkg check: main entry point 'app/start.vl' does not exist\n");
    // The key must match as a whole, so "mainx" is passed over, and blanks before the colon or a
    // line break after it must not hide the value.
    put(dir / "velth.pkg", "{\"mainx\": 1, \"main\"  :\n \"start.vl\"}\n");
    EXPECT_EQ(pkg("check").err, "velth pkg check: main entry point 'start.vl' does not exist\n");
    put(dir / "velth.pkg", "{\"name\": \"x\", \"main\": \"\"}\n");  // no usable main member: main.vl
    put(dir / "main.vl", "let ok = 1\n");
    r = pkg("check");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "package check passed: 1 file(s) from main.vl compile and every import resolves\n");
}

// Vendored modules are stored under their file name alone, so ../shared/geo.vl would land on the
// vendor/geo.vl that is already there. Since the contents differ, the command stops and the
// existing copy stays as it was.
TEST_F(PkgProcess, VendorRefusesADifferentCopy) {
    put(root / "shared/geo.vl", "let a = 1\n");
    put(dir / "vendor/geo.vl", "let a = 2\n");
    put(dir / "main.vl", "import \"../shared/geo.vl\" as geo\n");
    auto r = pkg("vendor");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "velth pkg vendor: vendor/geo.vl is already a different file; rename one of them (`velth pkg add <path> "
              "<name>`)\n");
    EXPECT_EQ(get(dir / "vendor/geo.vl"), "let a = 2\n");
}

TEST_F(PkgProcess, OracleManifestReadsAsJson) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import json'");
    put(dir / "lib/util.vl", "let a = 1\n");
    // The quote and the backslash have to be escaped when init writes the name. Python's parser
    // then gives back the original characters, which the last line compares.
    ASSERT_EQ(pkg("init " + sh_quote("we\"ird\\name")).status, 0);
    ASSERT_EQ(pkg("add lib/util.vl a").status, 0);
    ASSERT_EQ(pkg("add lib/util.vl b").status, 0);
    // The script opens velth.pkg by its relative name, so it has to run in the package folder.
    // Sorting the dependencies keeps the expected text free of their order.
    auto r = run_shell("/usr/bin/python3 -c " +
                           sh_quote("import json; m = json.load(open('velth.pkg')); "
                                    "print(m['name'], m['version'], m['main'], sorted(m['dependencies'].items()))"),
                       {}, dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "we\"ird\\name 0.1.0 main.vl [('a', 'vendor/a.vl'), ('b', 'vendor/b.vl')]\n");
}

// A manifest cut short (a write that ran out of disk, an edit gone wrong)
// is no manifest to read a main module from or to add to: every word that
// reads one refuses it, naming it and where it breaks, and leaves it alone.
TEST_F(PkgProcess, ManifestThatIsNotWholeJsonIsRefusedByEveryWord) {
    put(dir / "lib/util.vl", "let a = 1\n");
    put(dir / "main.vl", "let ok = 1\n");
    // The text breaks off inside a string on its fifth line. Four blanks, the quote and "h3f1"
    // fill columns 1 to 9, so the reported place, column 10, is just past the last byte.
    const std::string cut = "{\n  \"name\": \"tools\",\n  \"main\": \"main.vl\",\n  \"dependencies\": {\n    \"h3f1";
    // This is valid JSON with an array at the top, so there is no place where it breaks and the
    // message gives the kind of problem instead.
    const std::string not_object = "[\"main.vl\"]\n";
    const struct {
        const char* word;
        std::string manifest;
        const char* where;
    } cases[] = {
        {"check", cut, "line 5, column 10"},  {"list", cut, "line 5, column 10"},
        {"add lib/util.vl", cut, "line 5, column 10"}, {"vendor", cut, "line 5, column 10"},
        {"check", not_object, "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        put(dir / "velth.pkg", c.manifest);
        auto r = pkg(c.word);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // Reduces "add lib/util.vl" to "add". For a word without a blank, find returns npos and
        // substr keeps the whole string.
        const std::string word = std::string(c.word).substr(0, std::string(c.word).find(' '));
        EXPECT_EQ(r.err.rfind("velth pkg " + word + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find((dir / "velth.pkg").lexically_normal().generic_string() + " is not a whole manifest"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
        EXPECT_EQ(get(dir / "velth.pkg"), c.manifest);
    }
    EXPECT_FALSE(fs::exists(dir / "vendor"));  // add refused before copying
    // With a whole manifest back in place the check passes, so the refusals left nothing behind
    // that would disturb a later run.
    put(dir / "velth.pkg", kFresh);
    auto r = pkg("check");
    EXPECT_EQ(r.status, 0) << r.err;
}

// `pkg add` over a vendored module replaces it (on every system), and
// `pkg check` holds each vendored copy to what was added: a copy cut short
// or changed since fails the check with its name and what differs.
TEST_F(PkgProcess, AddReplacesAVendoredModuleAndCheckRefusesOneCutOrChanged) {
    ASSERT_EQ(pkg("init").status, 0);
    // The main module imports the vendored copy, which brings that file into what check reads and
    // compiles.
    put(dir / "main.vl", "import \"vendor/m.vl\" as m\nprint(m.v())\n");
    put(root / "m.vl", "fn v() { return 1 }\n");
    ASSERT_EQ(pkg("add " + sh_quote((root / "m.vl").string())).status, 0);
    // The second text is longer than the first and has a comment at its end, which the cut case
    // below relies on.
    put(root / "m.vl", "fn v() { return 2 } # the second release\n");
    auto r = pkg("add " + sh_quote((root / "m.vl").string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get(dir / "vendor/m.vl"), "fn v() { return 2 } # the second release\n");
    r = pkg("check");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string whole = get(dir / "vendor/m.vl");
    // Both altered copies are still valid code, so compiling them would reveal nothing. The first
    // 20 of 41 bytes are "fn v() { return 2 } ", a complete function, and the size gives that one
    // away. The changed copy has the same length and one other digit, so there the content itself
    // has to be compared.
    const struct {
        const char* what;
        std::string copy;
        std::string says;
    } cases[] = {
        {"cut", whole.substr(0, 20), "  vendor/m.vl: 20 bytes, but " + std::to_string(whole.size()) + " were vendored"},
        {"changed", "fn v() { return 3 } # the second release\n", "  vendor/m.vl: differs from what was vendored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(dir / "vendor/m.vl", c.copy);
        r = pkg("check");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 24), "velth pkg check: failed\n");
    }
    // Added again, the copy is whole and what the manifest holds.
    EXPECT_EQ(pkg("add " + sh_quote((root / "m.vl").string())).status, 0);
    EXPECT_EQ(pkg("check").status, 0);
    // After three adds the folder holds the module alone, so replacing a copy leaves no temporary
    // or backup file beside it.
    for (const auto& e : fs::directory_iterator(dir / "vendor")) EXPECT_EQ(e.path().filename(), "m.vl");
}

// A module whose name is not ASCII is found, copied and recorded.
TEST_F(PkgProcess, AddOpensNonAsciiPaths) {
    ASSERT_EQ(pkg("init").status, 0);
    put(dir / "m\xc3\xbc.vl", "print(1)\n");  // mü.vl
    auto r = pkg("add " + sh_quote("m\xc3\xbc.vl"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added dependency 'm\xc3\xbc' -> 'vendor/m\xc3\xbc.vl'\n");
    EXPECT_EQ(get(dir / "vendor" / "m\xc3\xbc.vl"), "print(1)\n");
    EXPECT_NE(get(dir / "velth.pkg").find("\"m\xc3\xbc\": \"vendor/m\xc3\xbc.vl\""), std::string::npos);
}
