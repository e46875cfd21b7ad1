// import, module_file and reload against modules written to a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/compiler/compile.h"
#include "core/compiler/compiled_form.h"
#include "stdlib/modules.h"
#include "support/oracle.h"
#include "support/script.h"

namespace fs = std::filesystem;
using ovex::userland::velth::normalize_module_path;

namespace {

namespace velth = ovex::userland::velth;

// Trees encoded once and read back fresh at every find, as the user's cache
// of a pack's compiled modules gives them.
class ReadBackStore final : public velth::CompiledStore {
public:
    // As the process's own cache: the bytes outlive every tree read back.
    bool bytes_last() const override { return lasting; }
    // Tests set this to true to let a decoded tree go on using the stored bytes after find_form
    // returns.
    bool lasting = false;
    // The key joins name and source, so an edited module misses. Only hits are counted, and each
    // hit decodes from offset 0 into a new tree, so callers never share one.
    std::shared_ptr<velth::FnObj> find(const std::string& name, std::string_view source) override {
        auto it = bytes.find(name + '\n' + std::string(source));
        if (it == bytes.end()) return nullptr;
        finds++;
        size_t at = 0;
        return velth::decode_compiled(it->second, at);
    }
    void keep(const std::string& name, std::string_view source, const velth::FnObj& fn) override {
        std::string b;
        // A tree that cannot be encoded is not stored, and a later find simply misses.
        if (velth::encode_compiled(fn, b)) bytes[name + '\n' + std::string(source)] = b;
    }
    // The view points into the map's own string, so it holds until that entry is overwritten or
    // the store is destroyed. An empty view means nothing was kept.
    std::string_view find_form(const std::string& name, const std::string& form, std::string_view source) override {
        auto it = forms.find(name + '\0' + form + '\n' + std::string(source));
        return it == forms.end() ? std::string_view() : std::string_view(it->second);
    }
    // Keeping under an existing key replaces the bytes but still raises the count, so forms_kept
    // counts writes, not entries.
    void keep_form(const std::string& name, const std::string& form, std::string_view source, std::string b) override {
        forms[name + '\0' + form + '\n' + std::string(source)] = std::move(b);
        forms_kept++;
    }
    std::map<std::string, std::string> bytes, forms;
    int finds = 0, forms_kept = 0;
};

// Installs a process-wide store for one scope. Declare it after the store it points to: locals are
// destroyed in reverse order, so the pointer is cleared before the store goes away. It resets to
// null and does not restore an earlier store.
struct Installed {
    explicit Installed(velth::CompiledStore* s) { velth::set_compiled_store(s); }
    ~Installed() { velth::set_compiled_store(nullptr); }
};

// Its result differs from the script's own zz_probe, so the output tells which of the two a module
// reached.
velth::Value bi_probe(velth::Vm&, std::vector<velth::Value>&, std::string&) { return velth::make_string("builtin"); }

// Gives each test its own folder and a Vm whose relative imports start there. The Vm lives for the
// whole test, so globals and loaded modules carry over from one run() to the next; a test that
// needs a clean start makes another ScriptVm.
class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-mod");
        fs::create_directories(dir);
        s.vm->import_base_dir = dir;
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string& name, const std::string& text) {
        fs::path p = fs::path(dir) / name;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a script imports it. An existing file is overwritten, which the reload tests rely on.
        std::ofstream(p, std::ios::binary) << text;
    }
    // Gives the normalized full path, the form in which modules appear in global names, store keys
    // and error messages.
    std::string path(const std::string& name) const { return normalize_module_path(dir + "/" + name); }
    velth_test::ScriptRun run(const std::string& src) { return s.run(src); }
    std::string dir;
    velth_test::ScriptVm s;
};

}  // namespace

TEST(ModulePaths, Normalize) {
    struct Case {
        // A ".." cancels the part before it: in "a/../../y" the first removes "a" and the second
        // has nothing left to remove, so it stays. Under a leading "/" it is dropped instead. A
        // backslash is an ordinary character, not a separator.
        const char *in, *out;
    } cases[] = {{"a/./b/../c.vl", "a/c.vl"}, {"../x.vl", "../x.vl"}, {"/../x.vl", "/x.vl"},
                 {"a//b/", "a/b"},          {"../../y", "../../y"},  {"a/../../y", "../y"},
                 {"C:/x/y.vl", "C:/x/y.vl"}, {"a\\b", "a\\b"}};
    for (const auto& c : cases) EXPECT_EQ(normalize_module_path(c.in), c.out) << c.in;
}

TEST_F(Modules, WholeAliasAndChosenImports) {
    put("lib/m.vl", "let x = 10\nfn f(n) { return n * x }\nfn g() { return 1 }\nfn h() { return 2 }\nfn bump() { x = x + 1 }\n");
    put("util.vl", "let u = \"util\"\nprint(\"util ran\", is_main(), module_file() != \"\")\n");
    // A whole import puts u among the script's own names and returns a map, while repeating it
    // returns nil without running the file again. The aliases m and mm share one module, so bump()
    // through m shows as 11 in mm.x. The chosen import has its own state: f(1) gives 10, from an x
    // still at 10. h2 is the new name for g, hence 1 and not the 2 of the file's h.
    auto r = run(
        "let a = import(\"util.vl\")\nprint(a, u)\nprint(import(\"util.vl\"))\n"
        "let m = import(\"lib/m.vl\", \"m\")\nprint(m.x, m.f(2))\nm.bump()\nprint(m.x)\n"
        "let again = import(\"lib/m.vl\", \"mm\")\nprint(mm.x)\n"
        "let c = import(\"lib/m.vl\", [\"f\", [\"g\", \"h2\"]])\nprint(f(1), h2())\n"
        "print(import(\"lib/m.vl\", [\"f\"]))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "util ran false true\n{} util\nnil\n10 20\n11\n11\n10 1\nnil\n");
    // An aliased module's globals live in the Vm under its path, "::" and the name; the function's
    // own name below uses a single colon.
    EXPECT_NE(s.vm->get_global(path("lib/m.vl") + "::x"), nullptr);
    // Functions of a module carry its path in their names.
    auto* f = s.vm->get_global(path("lib/m.vl") + "::f");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->closure_obj(), nullptr);
    EXPECT_EQ(f->closure_obj()->function->name, path("lib/m.vl") + ":f");
    EXPECT_EQ(f->closure_obj()->function->source_name, path("lib/m.vl"));

    r = run("import(\"lib/m.vl\", [\"q\"])");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "import(\"" + path("lib/m.vl") + "\") defines no 'q'");
}

TEST_F(Modules, NamespacedModuleKeepsTheBuiltins) {
    put("p.vl", "fn shout(s) { print(s) }\n");
    // The script's empty print must not replace the builtin inside the module, or shout would
    // print nothing.
    auto r = run("fn print(x) { }\nlet p = import(\"p.vl\", \"p\")\np.shout(\"still printed\")\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "still printed\n");
}

// Each import renames the tree it was given for its own namespace: a tree
// read back from the store is neither shared with nor kept for another.
TEST_F(Modules, TreesReadBackFromTheStoreAreRenamedForEachImportAlone) {
    const std::string text = "let base = 40\nfn add(n) { return base + n }\nfn up() { base = base + 1\n return add(0) }\n";
    put("lib/s.vl", text);
    ReadBackStore store;
    // The store is filled by hand under the same name and text the import will look up; any
    // difference in either would make find miss.
    velth::CompileResult made = velth::compile(text, path("lib/s.vl"), false);
    ASSERT_TRUE(made.fn);
    store.keep(path("lib/s.vl"), text, *made.fn);
    Installed installed(&store);

    // Arguments run left to right: add(2) is 40 + 2, then up() raises base to 41 and returns it,
    // and m.base reads 41.
    auto r = run("let m = import(\"lib/s.vl\", \"m\")\nprint(m.add(2), m.up(), m.base)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "42 41 41\n");
    velth_test::ScriptVm chosen;
    chosen.vm->import_base_dir = dir;
    // A new Vm must start from base 40 again. The 41 from add(1) shows that the first Vm's up()
    // did not leak into the stored tree.
    r = chosen.run("import(\"lib/s.vl\", [\"add\", \"up\"])\nprint(add(1), up(), up())\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "41 41 42\n");
    velth_test::ScriptVm whole;
    whole.vm->import_base_dir = dir;
    r = whole.run("import(\"lib/s.vl\")\nprint(add(5), base)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "45 40\n");
    // Back in the first Vm, m2 joins the module already loaded as m, so base is still 41 and the
    // store is not asked again.
    r = run("let m2 = import(\"lib/s.vl\", \"m2\")\nprint(m2.base, m.add(1))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "41 42\n");
    // Each Vm's first import read the module back; a second in one Vm does not.
    EXPECT_EQ(store.finds, 3);
}

// A module renamed at an earlier start is used as it is only while every
// builtin its renaming looked for is there, or absent, as it was then; one
// that does not read back is renamed afresh.
TEST_F(Modules, RenamedFormIsUsedOnlyWhileItsBuiltinsAreAsTheyWere) {
    // f names something that may or may not be a builtin, while g names len, which is one. The
    // kept form therefore depends on both an absent and a present builtin.
    put("lib/r.vl", "fn f() { return zz_probe() }\nfn g(x) { return len(x) + 1 }\n");
    ReadBackStore store;
    Installed installed(&store);
    const std::string script =
        "fn zz_probe() { return \"script\" }\nlet r = import(\"lib/r.vl\", \"r\")\nprint(r.f(), r.g(\"ab\"))\n";
    auto r = run(script);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "script 3\n");
    // The first import found no form, so it renamed the tree and kept the result once.
    ASSERT_EQ(store.forms_kept, 1);

    // Each run is a fresh Vm, as a new start is.
    auto fresh_run = [&](bool probe_is_builtin) {
        velth_test::ScriptVm vm;
        vm.vm->import_base_dir = dir;
        // The builtin has to be registered before the script runs, because the import looks for it
        // while deciding whether the kept form still fits.
        if (probe_is_builtin) vm.vm->register_native("zz_probe", 0, 0, bi_probe);
        return vm.run(script);
    };
    r = fresh_run(false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "script 3\n");
    EXPECT_EQ(store.forms_kept, 1) << "the kept form was not used";

    // Here zz_probe is a builtin, which the module reaches whatever the
    // script calls its own.
    r = fresh_run(true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "builtin 3\n");
    // The form kept when zz_probe was absent no longer fits, so the module was renamed and kept a
    // second time.
    EXPECT_EQ(store.forms_kept, 2);

    // Half of its bytes cannot give back a whole form, so the import has to fall back to renaming.
    // The count of 3 below proves it did, and the output stays right.
    for (auto& [key, bytes] : store.forms) bytes.resize(bytes.size() / 2);
    r = fresh_run(true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "builtin 3\n");
    EXPECT_EQ(store.forms_kept, 3);
}

// A renamed tree read back from bytes that stay leaves each function's
// string constants until it first runs: every way a function starts (the
// interpreter, machine code for a loop, a parallel lane's copy, an error
// naming a global) must see its texts, never the nils holding their places.
TEST_F(Modules, StringsOfAReadBackTreeAreThereAtEveryFunctionsFirstRun) {
    // Each function reaches its strings in another way: shout by concatenation, fields by map
    // keys, looped in a loop, tagged inside parallel lanes, and missing only through the name in
    // its error.
    put("lib/w.vl",
        "let greeting = \"hello\"\n"
        "fn shout(who) { return greeting + \", \" + who + \"!\" }\n"
        "fn fields() {\n  let p = {name: \"pt\", x: 1}\n  p.x = p.x + 41\n  return p.name + \" \" + str(p.x)\n}\n"
        "fn looped(n) {\n  let out = \"\"\n  let i = 0\n  while i < n {\n    out = out + \"k\" + str(i)\n    i += 1\n  }\n"
        "  return out\n}\n"
        "fn tagged(x) { return \"t\" + str(x) }\n"
        "fn lanes() { return parallel_map([1, 2, 3], tagged) }\n"
        "fn missing() { return not_there_at_all }\n");
    ReadBackStore store;
    // Makes bytes_last() true, the case in which string constants may wait in the stored bytes
    // until a function first runs.
    store.lasting = true;
    Installed installed(&store);
    const std::string script =
        "let w = import(\"lib/w.vl\", \"w\")\n"
        "print(w.shout(\"you\"), w.fields(), w.looped(3), w.lanes(), w.shout(\"again\"))\n"
        "print(w.missing())\n";
    const std::string expected = "hello, you! pt 42 k0k1k2 [\"t1\", \"t2\", \"t3\"] hello, again!\n";
    // The script ends in an error on purpose, at w.missing(), so this run is judged by its output
    // and its error is kept for comparison.
    auto first = run(script);
    EXPECT_EQ(first.out(), expected);
    ASSERT_EQ(store.forms_kept, 1);
    // A fresh Vm, as a new start is, runs the tree read back.
    velth_test::ScriptVm later;
    later.vm->import_base_dir = dir;
    auto again = later.run(script);
    EXPECT_EQ(store.forms_kept, 1) << "the kept form was not used";
    EXPECT_EQ(again.out(), expected);
    EXPECT_FALSE(again.ok);
    // The tree read back must fail with the same words as the freshly renamed one, including the
    // name of the missing global.
    EXPECT_EQ(again.error, first.error);
    EXPECT_NE(again.error.find("not_there_at_all"), std::string::npos) << again.error;
    EXPECT_NE(again.error.find("is not defined"), std::string::npos) << again.error;
}

TEST_F(Modules, CyclesAndFailures) {
    put("a.vl", "print(\"a start\")\nprint(\"b gave\", import(\"b.vl\"))\nlet late = 1\n");
    put("b.vl", "print(\"b sees a:\", import(\"a.vl\"))\n");
    put("bad.vl", "let = 1\nlet also = \n");
    put("boom.vl", "let z = nil + 1\n");
    // While a.vl is still running, b.vl's import of it gives nil instead of running it again. b.vl
    // then finishes, so a.vl receives the ordinary empty map.
    auto r = run("import(\"a.vl\")\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "a start\nb sees a: nil\nb gave {}\n");

    r = run("import(\"bad.vl\")");
    EXPECT_FALSE(r.ok);
    // rfind with position 0 matches only at the start, so this is a prefix check that leaves the
    // compiler's own wording open.
    EXPECT_EQ(r.error.rfind("import(\"" + path("bad.vl") + "\") does not compile:\n  " + path("bad.vl") + ":1: ", 0), 0u)
        << r.error;
    // A failed import is tried again, and a fixed module then loads.
    r = run("import(\"bad.vl\")");
    EXPECT_EQ(r.error.rfind("import(\"" + path("bad.vl") + "\") does not compile:", 0), 0u) << r.error;
    put("bad.vl", "let fixed = 1\n");
    r = run("import(\"bad.vl\")\nprint(fixed)");
    EXPECT_EQ(r.out(), "1\n") << r.error;
    // This module compiles but fails when its top level runs, so the message has the import prefix
    // without "does not compile".
    r = run("import(\"boom.vl\")");
    EXPECT_EQ(r.error.rfind("import(\"" + path("boom.vl") + "\"): ", 0), 0u) << r.error;
    r = run("import(\"missing.vl\")");
    EXPECT_EQ(r.error.rfind("import(\"" + path("missing.vl") + "\"): no such file", 0), 0u) << r.error;
    EXPECT_EQ(run("import(\"\")").error, "import(): an empty path");
    EXPECT_EQ(run("import(3)").error, "import() wants a string, got a int");
    velth_test::ScriptVm bare;
    // Without file storage an import fails before any path is resolved in the message, which
    // quotes the name as the script wrote it.
    bare.vm->files = nullptr;
    EXPECT_EQ(bare.run("import(\"x.vl\")").error, "import(): this program has no file storage to import \"x.vl\" from");
}

TEST_F(Modules, SourceHookIsTheOnlySourceWhenSet) {
    put("h.vl", "print(\"from disk\")\n");
    put("other.vl", "print(\"must not run\")\n");
    // The hook receives the normalized path. Returning true supplies the source in place of the
    // file on disk; returning false ends the import with an error, even though other.vl exists in
    // the folder.
    s.vm->import_source_hook = [this](const std::string& p, std::string& src) {
        if (p != path("h.vl")) return false;
        src = "print(\"from hook\")\n";
        return true;
    };
    auto r = run("import(\"h.vl\")");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "from hook\n");
    r = run("import(\"other.vl\")");
    EXPECT_EQ(r.error, "import(\"" + path("other.vl") + "\"): not packed into this program");
}

TEST_F(Modules, ReloadPutsNewFunctionsIntoEffect) {
    put("lib/m.vl", "fn f(a) { return a + 1 }\nlet limit = 10\n");
    // keep holds the function value itself, while m.f is looked up at each call; the next step
    // tells the two apart.
    ASSERT_TRUE(run("let m = import(\"lib/m.vl\", \"m\")\nlet keep = m.f\n").ok);
    put("lib/m.vl", "fn f(a) { return a + 100 }\nlet limit = 20\nfn g() { return limit }\n");
    auto r = run("let rep = reload(\"lib/m.vl\")\nprint(rep)\nprint(m.f(1), keep(1), m.g(), m.limit)\n");
    ASSERT_TRUE(r.ok) << r.error;
    // Reload replaces functions but does not run existing top-level lets again. m.f(1) is 1 + 100,
    // keep(1) still runs the old body and gives 2, and the new g() reads limit as 10, not 20. The
    // count of 2 covers f and g, of which only g is added.
    EXPECT_EQ(r.out(), "{ok: true, functions: 2, added: [\"g\"], error: nil}\n101 2 10 10\n");

    // A changed parameter count refuses the whole reload, so m.f(1) still gives 101 from the
    // previous version.
    put("lib/m.vl", "fn f(a, b) { return a }\n");
    r = run("print(reload(\"lib/m.vl\").error)\nprint(m.f(1))\n");
    EXPECT_EQ(r.out(), path("lib/m.vl") +
                           ": functions the running program calls now take a different number of arguments (" +
                           path("lib/m.vl") + "::f (1 -> 2)); a running caller would fail. Nothing was replaced.\n101\n");

    // cfg is computed, not a plain value, so reload does not create it, and a function that reads
    // it would find no such name. The reload is refused before anything changes.
    put("lib/m.vl", "fn f(a) { return cfg }\nlet cfg = 1 + 1\n");
    r = run("print(reload(\"lib/m.vl\").error)\n");
    EXPECT_EQ(r.out(), path("lib/m.vl") + ": its functions use names the running program does not have (" +
                           path("lib/m.vl") +
                           "::cfg); a new top-level let that is not a plain value needs a restart. Nothing was replaced.\n");

    put("lib/m.vl", "fn f(a) {\n");
    // Source that does not compile is reported in the returned map, with ok false and 0 functions,
    // and the calling script goes on.
    r = run("let e = reload(\"lib/m.vl\")\nprint(e.ok, e.functions)\n");
    EXPECT_EQ(r.out(), "false 0\n");

    put("c.vl", "fn pick() { return 1 }\n");
    ASSERT_TRUE(run("import(\"c.vl\", [\"pick\"])").ok);
    // Unlike the refusals above, asking for a file that cannot be reloaded at all raises an error
    // in the script.
    EXPECT_EQ(run("reload(\"c.vl\")").error,
              "reload(\"" + path("c.vl") + "\"): a file imported for chosen names only cannot be reloaded");
    EXPECT_EQ(run("reload(\"never.vl\")").error, "reload(\"" + path("never.vl") + "\"): this program has not loaded that file");
}

TEST_F(Modules, ReloadOfTheMainScriptAndWholeImports) {
    put("w.vl", "fn hello() { return \"old\" }\n");
    ASSERT_TRUE(run("import(\"w.vl\")").ok);
    put("w.vl", "fn hello() { return \"new\" }\nfn extra() { return hello() }\n");
    // After a whole import the functions are the script's own globals, so both the replaced hello
    // and the added extra are reached by bare name, within the same script that reloads them.
    auto r = run("let rep = reload(\"w.vl\")\nprint(rep.added, hello(), extra())\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "[\"extra\"] new new\n");

    put("main.vl", "fn tick() { return 1 }\n");
    // Setting module_path makes this file the running program's main script, so reload accepts it
    // although nothing imported it.
    s.vm->module_path = dir + "/main.vl";
    ASSERT_TRUE(run("fn tick() { return 0 }").ok);
    put("main.vl", "fn tick() { return 2 }\n");
    // tick started as 0 from the text given to run, and the file first said 1. The 2 shows that
    // reload reads the file as it is at the time of the call.
    r = run("print(reload(\"" + dir + "/main.vl\").ok, tick())\n");
    EXPECT_EQ(r.out(), "true 2\n");
}
