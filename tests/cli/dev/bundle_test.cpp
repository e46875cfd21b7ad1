// velth build --app from a stand-in Mach-O runtime: the bundle's layout,
// its Info.plist and the texts it is made of.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/devtools.h"
#include "cli/pack.h"
#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

// Builds macOS application bundles with the real command-line program and checks the files, plist
// text and messages that result. The fixture writes a small script with one import and a fake
// runtime into a temporary folder, and its tests run the build there through a shell, then read
// the bundle back from disk. BundleTexts skips the process and calls the text functions directly.
// The last test has Python's plistlib parse the plist, so its syntax is judged by an independent
// reader.
const std::string kExe = VELTH_EXE;
// The length 22 is given because the text holds a zero byte, where a plain C string would end: 16
// characters, the zero, then 5 more. A copy that stopped at the zero would fail the comparisons
// below.
const std::string kMachO = std::string("\xcf\xfa\xed\xfe", 4) + std::string("stand-in runtime\0bytes", 22);

class BundleProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-bundle");
        fs::create_directories(dir);
        put("rt", kMachO);
        // The import gives the pack a second file, which the "2 file(s)" message and the pack's
        // size both count.
        put("viewer.vl", "import \"lib/x.vl\" as x\nprint(x.v)\n");
        put("lib/x.vl", "let v = 1\n");
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::string get(const fs::path& p) { return velth_test::slurp((dir / p).string()); }
    // The arguments go into the shell line as they are, after --app, so a caller must quote
    // anything special in them. File names resolve against the fixture's folder.
    velth_test::ProcessResult build(const std::string& args) {
        return run_shell(sh_quote(kExe) + " build viewer.vl --runtime rt --app " + args, {}, dir.string());
    }
    fs::path dir;
};

}  // namespace

TEST_F(BundleProcess, LayoutAndPack) {
    auto r = build("");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "built viewer.app (2 file(s); the runtime is unmodified, so the app can be signed)\n");
    // The runtime must arrive byte for byte; the program's pack is a separate file under
    // Resources.
    EXPECT_EQ(get("viewer.app/Contents/MacOS/viewer"), kMachO);
    std::string pack_bytes = get("viewer.app/Contents/Resources/program.velthpk");
    velth_cli::Pack pack;
    std::string error;
    ASSERT_TRUE(velth_cli::find_pack(pack_bytes, pack, error)) << error;
    EXPECT_EQ(pack.files.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "viewer.app/Contents/Resources/AppIcon.icns"));
    std::string plist = get("viewer.app/Contents/Info.plist");
    EXPECT_EQ(plist.find("CFBundleIconFile"), std::string::npos);
    EXPECT_EQ(plist.find("LSUIElement"), std::string::npos);
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(dir / "viewer.app"); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) files++;
    // The three are the executable, the pack and Info.plist.
    EXPECT_EQ(files, 3u);  // no temporary files left beside them
}

TEST_F(BundleProcess, OutputNamesTheBundle) {
    auto r = build("-o Out --no-dock");
    ASSERT_EQ(r.status, 0) << r.err;
    // The name after -o is used as given: no .app is added to the folder, and the executable
    // inside takes the same name.
    EXPECT_EQ(get("Out/Contents/MacOS/Out"), kMachO);
    std::string plist = get("Out/Contents/Info.plist");
    EXPECT_NE(plist.find("  <key>NSHighResolutionCapable</key><true/>\n  <key>LSUIElement</key><true/>\n"),
              std::string::npos);

    put("win.exe", "MZ not a mac program");
    r = run_shell(sh_quote(kExe) + " build viewer.vl --runtime win.exe --app", {}, dir.string());
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "velth build --app makes a macOS application, and the runtime is not a macOS executable\n");
    // The earlier build went to Out, so a viewer.app here could only come from the refused one.
    EXPECT_FALSE(fs::exists(dir / "viewer.app"));
}

TEST(BundleTexts, NamesAndEscaping) {
    // Each character outside letters, digits, dots and hyphens becomes its own hyphen, with no
    // merging: "_&" gives "--". An empty name falls back to "app".
    EXPECT_EQ(velth_cli::bundle_id_name("My App!"), "My-App-");
    EXPECT_EQ(velth_cli::bundle_id_name("a.b-C9_&"), "a.b-C9--");
    EXPECT_EQ(velth_cli::bundle_id_name(""), "app");
    EXPECT_EQ(velth_cli::xml_escape_text("a&b<c>\"d'"), "a&amp;b&lt;c&gt;\"d'");
    std::string plist = velth_cli::info_plist_text("R&D", true, false);
    EXPECT_EQ(plist.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                          "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n"
                          "<dict>\n  <key>CFBundleExecutable</key><string>R&amp;D</string>\n",
                          0),
              0u)
        << plist;
    EXPECT_NE(plist.find("<key>CFBundleName</key><string>R&amp;D</string>\n  <key>CFBundleDisplayName</key><string>"
                         "R&amp;D</string>\n  <key>CFBundleIconFile</key><string>AppIcon</string>\n"),
              std::string::npos);
    // The identifier replaces the ampersand with a hyphen, while the name keys above keep it as an
    // escaped character.
    EXPECT_NE(plist.find("R-D</string>"), std::string::npos);
    // 17 is the length of the expected ending: 8 characters for the dict line and 9 for the plist
    // line, newlines included.
    EXPECT_EQ(plist.substr(plist.size() - 17), "</dict>\n</plist>\n");
}

TEST_F(BundleProcess, OraclePlistlibReadsInfoPlist) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import plistlib'");
    put("rt", kMachO);
    // A space and an ampersand in the name test shell quoting, XML escaping and the identifier
    // together. The script stays in the same folder, so its import still resolves.
    fs::rename(dir / "viewer.vl", dir / "R&D x.vl");
    auto r = run_shell(sh_quote(kExe) + " build 'R&D x.vl' --runtime rt --app -o 'R&D x.app' --no-dock", {},
                       dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell("/usr/bin/python3 -c " +
                      sh_quote("import plistlib; d = plistlib.load(open('R&D x.app/Contents/Info.plist', 'rb')); "
                               "print(list(d.items()))"),
                  {}, dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The items print in file order, so this fixes the order of the keys as well as their values.
    EXPECT_EQ(r.out,
              "[('CFBundleExecutable', 'R&D x'), ('CFBundleIdentifier', 'org.velth.app.R-D-x'), ('CFBundleName', "
              "'R&D x'), ('CFBundleDisplayName', 'R&D x'), ('CFBundlePackageType', 'APPL'), "
              "('CFBundleInfoDictionaryVersion', '6.0'), ('CFBundleShortVersionString', '1.0'), ('CFBundleVersion', "
              "'1'), ('LSMinimumSystemVersion', '11.0'), ('NSHighResolutionCapable', True), ('LSUIElement', True), "
              "('NSMicrophoneUsageDescription', 'Microphone access is used for audio recording.')]\n");
    EXPECT_TRUE(fs::exists(dir / "R&D x.app/Contents/MacOS/R&D x"));
}
