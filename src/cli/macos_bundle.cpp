// velth build --app: a macOS application bundle around an unmodified
// runtime, with the program's pack as a resource file beside it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "cli/devtools.h"
#include "text/markup_escape.h"

namespace velth_cli {

namespace fs = std::filesystem;

namespace {

// Reverse-domain prefix of the bundle identifiers this tool writes.
const char* const kBundleIdPrefix = "org.velth.app.";

// Writes beside the target and renames over it, so a failed write never
// leaves a half-written file behind.
bool write_file_replacing(const fs::path& target, const std::string& bytes, std::string& error) {
    // Appending the suffix keeps the temporary file in the target's own directory, so the rename
    // does not have to cross file systems, where it would fail.
    fs::path temp = target;
    temp += ".velth-build-tmp";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        error = "cannot write " + target.generic_string();
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the test of `out` below catches a failed flush as
    // well as a failed write.
    out.close();
    std::error_code ec;
    if (!out) {
        fs::remove(temp, ec);
        error = "writing " + target.generic_string() + " failed";
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "writing " + target.generic_string() + " failed";
        return false;
    }
    return true;
}

// Key and value go in as they are, so a caller has to pass text that is already escaped.
void entry(std::string& out, const std::string& key, const std::string& value) {
    out += "  <key>" + key + "</key><string>" + value + "</string>\n";
}
void entry_true(std::string& out, const std::string& key) { out += "  <key>" + key + "</key><true/>\n"; }

}  // namespace

std::string xml_escape_text(const std::string& text) {
    return ovex::text::escaped_markup(text, ovex::text::MarkupQuotes::none);
}

// Works byte by byte: "My App_2" gives "My-App-2", and a letter that takes two bytes in UTF-8
// gives two dashes.
std::string bundle_id_name(const std::string& name) {
    if (name.empty()) return "app";
    std::string out = name;
    for (char& c : out) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!keep) c = '-';
    }
    return out;
}

std::string info_plist_text(const std::string& name, bool has_icon, bool no_dock) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    out += "<plist version=\"1.0\">\n<dict>\n";
    std::string escaped = xml_escape_text(name);
    entry(out, "CFBundleExecutable", escaped);
    // Takes the raw name, not `escaped`: the letters of an escape would end up in the identifier.
    // What bundle_id_name lets through needs no escaping.
    entry(out, "CFBundleIdentifier", kBundleIdPrefix + bundle_id_name(name));
    entry(out, "CFBundleName", escaped);
    entry(out, "CFBundleDisplayName", escaped);
    // Names the AppIcon.icns that write_macos_bundle puts in Resources; macOS supplies the
    // extension, so the two names must change together.
    if (has_icon) entry(out, "CFBundleIconFile", "AppIcon");
    entry(out, "CFBundlePackageType", "APPL");
    entry(out, "CFBundleInfoDictionaryVersion", "6.0");
    entry(out, "CFBundleShortVersionString", "1.0");
    entry(out, "CFBundleVersion", "1");
    entry(out, "LSMinimumSystemVersion", "11.0");
    entry_true(out, "NSHighResolutionCapable");
    // Keeps the app out of the Dock.
    if (no_dock) entry_true(out, "LSUIElement");
    // macOS shows this text when it asks for microphone permission, and ends an app that uses the
    // microphone without having one.
    entry(out, "NSMicrophoneUsageDescription", "Microphone access is used for audio recording.");
    out += "</dict>\n</plist>\n";
    return out;
}

// Returns 0, or 1 once a step has reported its failure on stderr. Files written before that step
// stay in place.
int write_macos_bundle(const std::string& bundle, const std::string& input_stem, const std::string& runtime,
                       const std::string& encoded_pack, std::size_t entry_count, const std::string& icns,
                       bool no_dock) {
    std::string b = bundle.empty() ? input_stem + ".app" : bundle;
    // A trailing separator would leave filename() empty: "out/Foo.app/" is cut to "out/Foo.app",
    // whose stem "Foo" names both the executable and the app. "My.Tool.app" gives "My.Tool", since
    // only the last extension goes.
    std::string trimmed = b;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    std::string n = fs::path(trimmed).filename().stem().string();
    fs::path root(b);
    fs::path macos = root / "Contents" / "MacOS";
    fs::path resources = root / "Contents" / "Resources";
    std::error_code ec;
    fs::create_directories(macos, ec);
    // Skipped after a failure so that `ec` still holds the first error for the message.
    // Directories that already exist are no error, so a bundle can be built over an earlier one.
    if (!ec) fs::create_directories(resources, ec);
    if (ec) {
        std::fprintf(stderr, "velth build: %s: %s\n", b.c_str(), ec.message().c_str());
        return 1;
    }
    std::string error;
    fs::path exe = macos / n;
    // The file name must equal CFBundleExecutable, which is why `n` also goes to info_plist_text.
    if (!write_file_replacing(exe, runtime, error) ||
        !write_file_replacing(resources / "program.velthpk", encoded_pack, error)) {
        std::fprintf(stderr, "velth build: %s\n", error.c_str());
        return 1;
    }
    // The runtime must stay runnable once unpacked on a system with mode bits.
    fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    if (!icns.empty()) {
        fs::path icon = resources / "AppIcon.icns";
        if (!write_file_replacing(icon, icns, error)) {
            std::fprintf(stderr, "velth build: cannot write %s\n", icon.generic_string().c_str());
            return 1;
        }
    }
    // Comes last, so a new Info.plist appears only after the files it names have been written.
    if (!write_file_replacing(root / "Contents" / "Info.plist", info_plist_text(n, !icns.empty(), no_dock), error)) {
        std::fprintf(stderr, "velth build: %s\n", error.c_str());
        return 1;
    }
    std::printf("built %s (%zu file(s); the runtime is unmodified, so the app can be signed)\n", b.c_str(),
                entry_count);
    std::fflush(stdout);
    return 0;
}

}  // namespace velth_cli
