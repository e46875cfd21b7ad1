// A packed program's compiled modules kept between starts: read back only
// for the very source, pack and runtime they were made from, and a changed
// pack never runs what an older one compiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/cache_checksum.h"
#include "cli/compiled_cache.h"
#include "core/compiler/compile.h"
#include "core/vm/bytecode.h"
#include "core/vm/vm.h"
#include "hal/private_folder.h"
#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_cli::CompiledCache;
using namespace ovex::userland::velth;

namespace {

const std::string kDigest(32, '\x5a');
const std::string kSource = "fn twice(x) { return 2 * x }\nprint(twice(21))\n";

// Later starts read the kept code back: as machine code where it has some,
// in the interpreter only, and in the interpreter's slow path under the
// profiler (whose report follows what the first start wrote).
void expect_later_starts_alike(const std::string& env, const fs::path& dir, const velth_test::ProcessResult& first) {
    for (const char* way : {"", "", "VELTH_NOJIT=1 ", "VELTH_PROFILE=1 "}) {
        SCOPED_TRACE(way);
        auto again = velth_test::run_shell(env + way + "./app", {}, dir.string());
        EXPECT_EQ(again.status, first.status);
        EXPECT_EQ(again.out, first.out);
        if (std::string_view(way).starts_with("VELTH_PROFILE"))
            EXPECT_EQ(again.err.substr(0, first.err.size()), first.err);
        else
            EXPECT_EQ(again.err, first.err);
    }
}

std::shared_ptr<FnObj> compiled(const std::string& source) {
    CompileResult r = compile(source, "lib.vl", false);
    return r.fn;
}

class CompiledCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-compiled");
        ASSERT_EQ(ovex::hal::make_private_folder(dir.string()).kind, ovex::hal::error_kind::ok);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A cache as a new process would make it, reading the folder afresh.
    std::unique_ptr<CompiledCache> cache(const std::string& runtime = "runtime-1",
                                         const std::string& digest = kDigest) {
        return std::make_unique<CompiledCache>(dir.string(), digest, runtime);
    }
    fs::path dir;
};

TEST_F(CompiledCacheTest, KeptTreeIsFoundOnlyForTheSameSourcePackAndRuntime) {
    std::shared_ptr<FnObj> fn = compiled(kSource);
    ASSERT_TRUE(fn);
    cache()->keep("lib.vl", kSource, *fn);

    std::shared_ptr<FnObj> back = cache()->find("lib.vl", kSource);
    ASSERT_TRUE(back);
    EXPECT_EQ(disassemble(*back), disassemble(*fn));
    EXPECT_NE(back.get(), fn.get());
    // Each find is a tree of its own: an import rewrites what it gets.
    auto c = cache();
    EXPECT_NE(c->find("lib.vl", kSource).get(), c->find("lib.vl", kSource).get());

    std::string one_line_changed = kSource;
    one_line_changed.replace(one_line_changed.find("21"), 2, "22");
    EXPECT_FALSE(cache()->find("lib.vl", one_line_changed));
    EXPECT_FALSE(cache()->find("other.vl", kSource));
    EXPECT_FALSE(cache("runtime-2")->find("lib.vl", kSource));
    EXPECT_FALSE(cache("runtime-1", std::string(32, '\x01'))->find("lib.vl", kSource));
}

TEST_F(CompiledCacheTest, DamagedFileIsIgnoredAndWrittenAgain) {
    std::shared_ptr<FnObj> fn = compiled(kSource);
    ASSERT_TRUE(fn);
    const std::string path = cache()->path();
    cache()->keep("lib.vl", kSource, *fn);
    const std::string whole = velth_test::slurp(path);
    ASSERT_GT(whole.size(), 100u);
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 0x10;
    std::string check_changed = whole;
    check_changed.back() ^= 0x80;
    // Two 32-byte pieces trade places: a checksum that only adds up words,
    // or keeps lanes that ignore their order, would pass it.
    std::string moved = whole;
    ASSERT_GT(whole.size(), 100u);
    std::swap_ranges(moved.begin() + 8, moved.begin() + 40, moved.begin() + 40);
    const Damage cases[] = {
        {"cut short", whole.substr(0, whole.size() - 7)},
        {"one byte changed", flipped},
        {"its checksum changed", check_changed},
        {"two pieces moved", moved},
        {"a byte added", whole.substr(0, 20) + "x" + whole.substr(20)},
        {"empty", ""},
        {"another file", "not a cache file at all, but long enough to have a checksum's room"},
    };
    for (const Damage& d : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << d.bytes;
        EXPECT_FALSE(cache()->find("lib.vl", kSource)) << d.what;
        auto c = cache();
        c->keep("lib.vl", kSource, *fn);
        EXPECT_TRUE(cache()->find("lib.vl", kSource)) << d.what;
    }
}

// Another pack's file (same runtime, same module names) put under this
// pack's name must not run: its trees are of other sources.
TEST_F(CompiledCacheTest, AnotherPacksFileInItsPlaceIsRefused) {
    const std::string other_digest(32, '\x33');
    const std::map<std::string, velth_cli::PackBytes> own = {{"lib.vl", kSource}};
    auto mine = std::make_unique<CompiledCache>(dir.string(), kDigest, "runtime-1", &own);
    auto theirs = std::make_unique<CompiledCache>(dir.string(), other_digest, "runtime-1", &own);
    theirs->keep("lib.vl", kSource, *compiled(kSource));
    fs::copy_file(theirs->path(), mine->path());
    EXPECT_FALSE(mine->find("lib.vl", kSource));
    EXPECT_TRUE(std::make_unique<CompiledCache>(dir.string(), other_digest, "runtime-1", &own)->find("lib.vl", kSource));
}

// In a folder other accounts may write in, the fast checksum is not all
// that is asked of the file: a change with the checksum made again to match
// is refused there by the file's digest, as before.
TEST_F(CompiledCacheTest, InAFolderOthersMayWriteInTheDigestIsCheckedToo) {
    const std::map<std::string, velth_cli::PackBytes> own = {{"lib.vl", kSource}};
    auto mine = [&] { return std::make_unique<CompiledCache>(dir.string(), kDigest, "runtime-1", &own); };
    mine()->keep("lib.vl", kSource, *compiled(kSource));
    ASSERT_TRUE(mine()->find("lib.vl", kSource));
    std::error_code ec;
    fs::permissions(dir, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add, ec);
    if (ec || ovex::hal::private_folder_problem(dir.string()).empty())
        GTEST_SKIP() << "this file system cannot open the folder to other accounts";
    EXPECT_TRUE(mine()->find("lib.vl", kSource)) << "an unchanged file is still used";
    std::string whole = velth_test::slurp(mine()->path());
    const size_t at = whole.find("twice");
    ASSERT_NE(at, std::string::npos);
    whole[at + 4] = 'E';  // still a tree, only a name in it changed
    const std::uint64_t sum = velth_cli::cache_checksum(std::string_view(whole).substr(0, whole.size() - 8));
    for (int i = 0; i < 8; i++) whole[whole.size() - 8 + i] = static_cast<char>(sum >> (8 * i));
    std::ofstream(mine()->path(), std::ios::binary | std::ios::trunc) << whole;
    EXPECT_FALSE(mine()->find("lib.vl", kSource));
}

TEST_F(CompiledCacheTest, ModulesOfOnePackShareTheFile) {
    const std::string other = "let k = 7\n";
    auto c = cache();
    c->keep("lib.vl", kSource, *compiled(kSource));
    c->keep("other.vl", other, *compiled(other));
    auto later = cache();
    EXPECT_TRUE(later->find("lib.vl", kSource));
    EXPECT_TRUE(later->find("other.vl", other));
}

TEST_F(CompiledCacheTest, OnlyThePacksOwnModulesAreKept) {
    const std::map<std::string, velth_cli::PackBytes> own = {{"lib.vl", kSource}};
    const std::string made = "print(\"made by the program\")\n";
    auto c = std::make_unique<CompiledCache>(dir.string(), kDigest, "runtime-1", &own);
    c->keep("lib.vl", made, *compiled(made));  // a packed name, another text
    c->keep("snippet", made, *compiled(made));
    EXPECT_FALSE(fs::exists(c->path()));
    c->keep("lib.vl", kSource, *compiled(kSource));
    EXPECT_TRUE(fs::exists(c->path()));
    auto later = std::make_unique<CompiledCache>(dir.string(), kDigest, "runtime-1", &own);
    EXPECT_TRUE(later->find("lib.vl", kSource));
    EXPECT_FALSE(later->find("snippet", made));
    // The pack pins its own modules' texts: a packed name with another text
    // is not answered with the packed one's tree.
    EXPECT_FALSE(later->find("lib.vl", made));
}

// An import's text is answered from the pack, uncopied, only for a Vm whose
// imports read this very pack's files and only for a file the pack holds.
TEST_F(CompiledCacheTest, ImportTextsComeFromTheSamePackOnly) {
    velth_cli::Pack pack, other;
    pack.files = {{"lib.vl", kSource}};
    other.files = pack.files;
    CompiledCache c(dir.string(), kDigest, "runtime-1", &pack.files);
    const struct {
        const char* what;
        std::function<bool(const std::string&, std::string&)> hook;
        const char* path;
        bool answered;
    } cases[] = {
        {"this pack", velth_cli::PackImports{&pack}, "lib.vl", true},
        {"a file it lacks", velth_cli::PackImports{&pack}, "other.vl", false},
        {"another pack of the same files", velth_cli::PackImports{&other}, "lib.vl", false},
        {"another reader", [](const std::string&, std::string& out) { return out = kSource, true; }, "lib.vl", false},
        {"no reader", nullptr, "lib.vl", false},
    };
    for (const auto& k : cases) {
        Vm vm;
        vm.import_source_hook = k.hook;
        std::string_view text;
        EXPECT_EQ(c.import_text(vm, k.path, text), k.answered) << k.what;
        if (k.answered) {
            EXPECT_EQ(text.data(), pack.files.at("lib.vl").data()) << k.what;
        }
    }
    std::string read;
    EXPECT_TRUE(velth_cli::PackImports{&pack}("lib.vl", read));
    EXPECT_EQ(read, kSource);
    EXPECT_FALSE(velth_cli::PackImports{&pack}("other.vl", read));
}

// A form stands in for its source's plain tree, and like it is answered
// only for that text and only from an undamaged file.
TEST_F(CompiledCacheTest, FormsReplaceThePlainTreeAndAreChecked) {
    const std::map<std::string, velth_cli::PackBytes> own = {{"lib.vl", kSource}};
    auto c = std::make_unique<CompiledCache>(dir.string(), kDigest, "runtime-1", &own);
    c->keep("lib.vl", kSource, *compiled(kSource));
    c->keep_form("lib.vl", "lib", kSource, "renamed bytes");
    auto later = std::make_unique<CompiledCache>(dir.string(), kDigest, "runtime-1", &own);
    EXPECT_EQ(later->find_form("lib.vl", "lib", kSource), "renamed bytes");
    EXPECT_EQ(later->find_form("lib.vl", "other", kSource), "");
    EXPECT_EQ(later->find_form("lib.vl", "lib", "let changed = 1\n"), "");
    EXPECT_FALSE(later->find("lib.vl", kSource));

    std::string whole = velth_test::slurp(c->path());
    whole[whole.size() / 2] ^= 0x01;
    std::ofstream(c->path(), std::ios::binary | std::ios::trunc) << whole;
    EXPECT_EQ(std::make_unique<CompiledCache>(dir.string(), kDigest, "runtime-1", &own)->find_form("lib.vl", "lib", kSource),
              "");
}

// The whole path: a packed program with a module, started twice, then its
// module changed by one line and packed again.
TEST(CompiledCacheRun, RepackedProgramRunsItsNewCode) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const fs::path dir = velth_test::temp_path("velth-repack");
    fs::create_directories(dir / "lib");
    const std::string exe = VELTH_EXE;
    std::ofstream(dir / "main.vl") << "let lib = import(\"lib/greet.vl\", \"lib\")\nprint(lib.greet(\"you\"))\n";
    auto write_lib = [&](const std::string& word) {
        std::ofstream(dir / "lib" / "greet.vl", std::ios::trunc)
            << "// greetings\nfn greet(who) {\n  return \"" << word << ", \" + who + str(1.50)\n}\n";
    };
    const std::string env = "XDG_CACHE_HOME=" + velth_test::sh_quote((dir / "cache").string()) + " ";
    auto build_and_run = [&]() {
        auto b = velth_test::run_shell(velth_test::sh_quote(exe) + " build main.vl -o app", {}, dir.string());
        EXPECT_EQ(b.status, 0) << b.err;
        return velth_test::run_shell(env + "./app", {}, dir.string());
    };
    write_lib("hello");
    auto first = build_and_run();
    EXPECT_EQ(first.out, "hello, you1.50\n") << first.err;
    auto again = velth_test::run_shell(env + "./app", {}, dir.string());
    EXPECT_EQ(again.out, "hello, you1.50\n") << again.err;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "cache" / "velth" / "compiled")) files += e.path().extension() == ".bin";
    EXPECT_EQ(files, 1u);

    write_lib("goodbye");
    auto changed = build_and_run();
    EXPECT_EQ(changed.out, "goodbye, you1.50\n") << changed.err;
    fs::remove_all(dir);
}

// A packed main module read back leaves its functions' texts, and the
// bodies of those inside its top level, to their first run: a start that
// reads the kept code prints and fails as the first did, whichever way each
// function first runs (interpreted, as machine code for its loop, copied to
// parallel lanes, a capturing function inside another).
TEST(CompiledCacheRun, MainModuleReadBackHasItsTextsAtEveryFirstRun) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const fs::path dir = velth_test::temp_path("velth-kept-main");
    fs::create_directories(dir);
    const std::string exe = VELTH_EXE;
    std::ofstream(dir / "main.vl")
        << "fn card(name) {\n  fn shout(s) {\n    return s + \"!\" + name\n  }\n  let p = {name: name, seen: 0}\n"
           "  p.seen = p.seen + 1\n  return shout(p.name) + \"/\" + str(p.seen)\n}\n"
           "fn keys(n) {\n  let out = \"\"\n  let i = 0\n  while i < n {\n    out = out + \"k\" + str(i)\n    i += 1\n  }\n"
           "  return out\n}\n"
           "fn tag(x) { return \"t\" + str(x) }\n"
           "fn broken() { return no_such_name }\n"
           "print(card(\"ann\"), keys(3), parallel_map([1, 2], tag))\n"
           "print(broken())\n";
    const std::string env = "XDG_CACHE_HOME=" + velth_test::sh_quote((dir / "cache").string()) + " ";
    auto b = velth_test::run_shell(velth_test::sh_quote(exe) + " build main.vl -o app", {}, dir.string());
    ASSERT_EQ(b.status, 0) << b.err;
    auto first = velth_test::run_shell(env + "./app", {}, dir.string());
    EXPECT_EQ(first.out, "ann!ann/1 k0k1k2 [\"t1\", \"t2\"]\n") << first.err;
    EXPECT_NE(first.err.find("'no_such_name' is not defined"), std::string::npos) << first.err;
    expect_later_starts_alike(env, dir, first);
    fs::remove_all(dir);
}

// An error inside a kept module reads that module's positions only then:
// the message and traceback of a start that reads the kept code are those
// of the start that compiled it.
TEST(CompiledCacheRun, ErrorsInKeptCodeGiveTheSamePositions) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const fs::path dir = velth_test::temp_path("velth-kept-error");
    fs::create_directories(dir / "lib");
    const std::string exe = VELTH_EXE;
    std::ofstream(dir / "main.vl") << "let lib = import(\"lib/calc.vl\", \"lib\")\nprint(lib.outer(1))\n";
    std::ofstream(dir / "lib" / "calc.vl") << "fn inner(v) {\n  let w = v * 3\n  return w + nil\n}\n"
                                               "fn outer(v) {\n  return   inner(v) * 2\n}\n";
    const std::string env = "XDG_CACHE_HOME=" + velth_test::sh_quote((dir / "cache").string()) + " ";
    auto b = velth_test::run_shell(velth_test::sh_quote(exe) + " build main.vl -o app", {}, dir.string());
    ASSERT_EQ(b.status, 0) << b.err;
    auto first = velth_test::run_shell(env + "./app", {}, dir.string());
    EXPECT_NE(first.status, 0);
    EXPECT_NE(first.err.find("calc.vl:3:12: cannot add"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("calc.vl:outer (line 6:12)"), std::string::npos) << first.err;
    ASSERT_TRUE(fs::exists(dir / "cache" / "velth" / "compiled"));
    expect_later_starts_alike(env, dir, first);
    fs::remove_all(dir);
}

}  // namespace
