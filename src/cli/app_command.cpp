/*
 * Parses the words of a command line and either does the work on this machine or passes it on to
 * the app hosts. Checking, packing, running a folder and keeping the list of known hosts are done
 * locally, and so are settings given with a folder; the rest goes to ask_app_hosts. The home
 * folder is settled first during parsing, because the paths of hosts.json, the local port and the
 * run lock are built from it. Output goes to the streams passed in, and the local commands here
 * return 0 for done, 1 for failed and 64 for misuse.
 */
#include "cli/app_command.h"

#include "cli/app_run.h"

#include "apphost/folder_bundle.h"
#include "apphost/manifest.h"
#include "apphost/store.h"
#include "apphost/things.h"
#include "cli/tool.h"
#include "hal/file_lock.h"
#include "hal/json.h"

namespace velth_cli {

namespace {

using ovex::hal::PlatformHost;
using ovex::hal::JsonValue;

const char* const kAppUsage[] = {
    "velth app check <dir>                  the manifest and every file compile",
    "velth app run <dir>                    run it here, in the foreground, with its log on the screen",
    "velth app deploy <dir> [at HOST]       a new version: kept, started, health-asked, checked; rolled back if it fails",
    "velth app status [APP] [at HOST|--all] what runs, which version, since when, restarts, requests",
    "velth app start|stop|restart|remove APP [at HOST]",
    "velth app rollback APP [at HOST]       the version before this one",
    "velth app versions APP [at HOST]       the versions it has run, newest last",
    "velth app logs APP [-n N] [-f] [at HOST]",
    "velth app set APP KEY=VALUE... | unset APP KEY... [at HOST]   this machine's settings for it",
    "velth app secret APP NAME [at HOST]    reads the value from stdin; kept sealed on that machine only",
    "  ... --dir DIR                       set/unset/secret for an app run with `velth app run DIR`",
    "velth app settings|secrets APP [at HOST]",
    "velth app hosts                        the hosts `at NAME` knows (<home>/hosts.json)",
    "velth app add-host NAME ADDRESS[:PORT] key=<key|@file>",
    "HOST is `local` (default), a name from hosts.json, or ADDRESS:PORT with key=<key|@file>.",
};

constexpr const char* kAddHostUsage = "velth app add-host NAME ADDRESS[:PORT] key=<key|@file>\n";

void write_usage(std::FILE* to) {
    for (const char* line : kAppUsage) tool_print(to, "%s\n", line);
}

std::string word_at(const AppArgs& a, std::size_t i) { return i < a.words.size() ? a.words[i] : std::string(); }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The local host's port: host.port when it says one, else the default.
std::string local_port_text(PlatformHost& host, const std::string& home) {
    const std::string port = read_trimmed(host, home + "/host.port");
    return port.empty() ? "7480" : port;
}

// The steps run in order, bundle, manifest, then the check of its contents, and the first failure
// ends with status 1. Packing therefore writes nothing unless the whole check has passed.
int check_or_pack(PlatformHost& host, const AppArgs& a, bool pack, std::FILE* out, std::FILE* err) {
    const std::string word = word_at(a, 1);
    const std::string folder = word.empty() ? std::string(".") : word;
    auto bundle = ovex::apps::bundle_app_folder(host, folder);
    if (!bundle.ok) {
        tool_print(err, "velth app: %s\n", bundle.error.message.c_str());
        return 1;
    }
    auto manifest = ovex::apps::read_manifest(*bundle);
    if (!manifest.ok) {
        tool_print(err, "velth app: %s\n", manifest.error.message.c_str());
        return 1;
    }
    if (ovex::Error e = ovex::apps::check_things(*bundle); e.kind) {
        tool_print(err, "velth app: %s\n", e.message.c_str());
        return 1;
    }
    tool_print(out, "%s: %zu file(s), version %s, %s", manifest->name.c_str(), bundle->files.size(),
                 bundle->version.c_str(), manifest->kind.c_str());
    if (manifest->port != 0) tool_print(out, " on port %d", static_cast<int>(manifest->port));
    tool_print(out, "; everything compiles\n");
    if (!pack) return 0;
    // The name has no folder part, so the file lands in the current directory, not in the app's:
    // name "shop" and version "12" give "shop-12.app".
    std::string file = manifest->name;
    file += '-';
    file += bundle->version;
    file += ".app";
    auto w = host.write_file_atomic(file, ovex::hal::ByteSpan(ovex::apps::write_bundle(*bundle)));
    if (w.kind) {
        tool_print(err, "%s\n", w.message.c_str());
        return 1;
    }
    tool_print(out, "wrote %s\n", file.c_str());
    return 0;
}

// Returns 0 in all cases: a hosts.json that is missing or cannot be parsed just leaves the local
// line alone. Keys are not printed.
int list_hosts(PlatformHost& host, const AppArgs& a, std::FILE* out) {
    tool_print(out, "local  127.0.0.1:%s\n", local_port_text(host, a.home).c_str());
    auto bytes = host.read_file(a.home + "/hosts.json");
    if (!bytes.ok) return 0;
    auto doc = ovex::hal::parse_json(text_of(bytes.value()));
    if (!doc.ok) return 0;
    for (const auto& [name, entry] : doc->members) {
        const JsonValue& port = entry.get("port");
        const std::int64_t p = port.kind == JsonValue::kNumber ? port.as_int(7480) : 7480;
        tool_print(out, "%s  %s:%lld\n", name.c_str(), entry.get("address").as_string().c_str(),
                     static_cast<long long>(p));
    }
    return 0;
}

// Reads the existing document, adds one entry and writes the whole back, so the other entries
// survive. No host is contacted, and a wrong address or key shows only on first use.
int add_host(PlatformHost& host, const AppArgs& a, std::FILE* out, std::FILE* err) {
    const std::string name = word_at(a, 1), address = word_at(a, 2);
    if (name.empty() || address.empty() || a.key.empty()) {
        std::fputs(kAddHostUsage, err);
        return 64;
    }
    const std::string path = a.home + "/hosts.json";
    // Starts as an empty object, so the first add-host works without a file.
    JsonValue doc = JsonValue::object();
    // A file that is there but cannot be read back as hosts is never
    // overwritten: the entries it holds would be lost without notice.
    if (host.exists(path)) {
        // A read error is wrapped in the same result type as a parse error, so both take the one
        // refusal below.
        auto bytes = host.read_file(path);
        auto parsed = bytes.ok ? ovex::hal::parse_json(text_of(bytes.value()))
                               : ovex::Result<JsonValue>(bytes.error);
        if (!parsed.ok || parsed->kind != JsonValue::kObject) {
            tool_print(err, "velth app add-host: %s is not a JSON object of hosts (%s); fix or move it first\n",
                         path.c_str(), parsed.ok ? "its top level is not an object" : parsed.error.message.c_str());
            return 1;
        }
        doc = std::move(parsed.value());
    }
    JsonValue entry = JsonValue::object();
    // "box:9000" is stored as address "box" and port 9000; "box" alone gets 7480.
    const std::size_t colon = address.rfind(':');
    const std::string where = colon == std::string::npos ? address : address.substr(0, colon);
    entry.set("address", JsonValue::from_string(where));
    const std::int64_t port = colon == std::string::npos ? 7480 : read_word_number(address.substr(colon + 1));
    entry.set("port", JsonValue::from_int(port));
    // For key=@FILE only the path is stored, and resolve_target reads the file each time it needs
    // the key, so a replaced key file takes effect without another add-host. The index is valid
    // because an empty key was refused above.
    if (a.key[0] == '@') entry.set("key_file", JsonValue::from_string(a.key.substr(1)));
    else entry.set("key", JsonValue::from_string(a.key));
    doc.set(name, std::move(entry));
    (void)host.create_dirs(a.home);
    // The entry may hold the key itself, so this goes through the private writer, not a plain
    // write.
    auto w = write_private_file(host, path, doc.write());
    if (w.kind) {
        tool_print(err, "%s\n", w.message.c_str());
        return 1;
    }
    tool_print(out, "host %s is %s:%lld\n", name.c_str(), where.c_str(), static_cast<long long>(port));
    return 0;
}

}  // namespace

// The first variable that is set and not empty wins: VELTH_HOME as it stands, then a folder under
// LOCALAPPDATA, then .velth under HOME. With none of them, .velth in the current directory is
// used.
std::string default_home(PlatformHost& host) {
    const std::string home = host.get_env("VELTH_HOME");
    if (!home.empty()) return home;
    const std::string local = host.get_env("LOCALAPPDATA");
    if (!local.empty()) return local + "\\velth";
    const std::string user = host.get_env("HOME");
    return (user.empty() ? std::string(".") : user) + "/.velth";
}

// Reads a leading decimal number and reports no error: " -5" gives -5, "80x" gives 80 and "abc"
// gives 0. Callers that must tell 0 from bad text have to look at the word themselves.
std::int64_t read_word_number(const std::string& word) {
    std::size_t i = 0;
    while (i < word.size() && (word[i] == ' ' || (word[i] >= '\t' && word[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    std::int64_t v = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
        // Tested before multiplying, since signed overflow is undefined. INT64_MAX ends in 7, so
        // after 922337203685477580 a digit 7 still fits, while an 8 lowers the limit to ...579 and
        // saturates.
        if (v > (INT64_MAX - (word[i] - '0')) / 10) {
            v = INT64_MAX;  // past the range: saturate, as strtoll does
            break;
        }
        v = v * 10 + (word[i] - '0');
    }
    // Negating is always in range, because v is never below 0; a saturated negative number becomes
    // -INT64_MAX.
    return negative ? -v : v;
}

// A file that cannot be read and an empty one look the same to the caller. Only trailing newlines,
// carriage returns and spaces are removed; leading ones stay.
std::string read_trimmed(PlatformHost& host, const std::string& path) {
    auto bytes = host.read_file(path);
    if (!bytes.ok) return {};
    std::string text = text_of(bytes.value());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string host_run_lock(const std::string& home) { return home + "/host"; }

// Asks by trying to take the host's lock without waiting. Only "busy" counts as running; any other
// error, like getting the lock, gives false.
bool host_runs(const std::string& home) {
    auto got = ovex::hal::lock_file_beside(host_run_lock(home), 0);
    return !got.ok && got.error.kind == ovex::error_kind::busy;
}

namespace {

// One grammar for both commands; "--dir" only where there is a dir.
void parse_words(PlatformHost& host, const std::vector<std::string>& words, HostArgs& a, std::string* dir) {
    // Set before the loop so that a --home among the words replaces it.
    a.home = default_home(host);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An option that needs a value but stands last is not an option: in "logs shop -n" the -n
        // ends up among the plain words.
        const bool has_next = i + 1 < words.size();
        // The extra ++i steps over the value so that it is not read as a word. When an option is
        // repeated, the later one wins.
        if (w == "--home" && has_next) a.home = words[++i];
        else if ((w == "at" || w == "on" || w == "to") && has_next) a.target = words[++i];
        else if (w.size() > 3 && w.rfind("key=", 0) == 0) a.key = w.substr(4);
        else if (w == "--all" || w == "--all-hosts") a.all = true;
        else if (w == "--all-ips") a.all_ips = true;
        else if (w == "-f" || w == "--follow") a.follow = true;
        else if (w == "-n" && has_next) a.lines = static_cast<std::int32_t>(read_word_number(words[++i]));
        else if (w == "--port" && has_next) a.port = static_cast<std::uint16_t>(read_word_number(words[++i]));
        else if (dir && w == "--dir" && has_next) *dir = words[++i];
        else a.words.push_back(w);
    }
}

}  // namespace

// The folder is handed over separately because the shared parser sees only the HostArgs part.
AppArgs parse_app_args(PlatformHost& host, const std::vector<std::string>& words) {
    AppArgs a;
    parse_words(host, words, a, &a.dir);
    return a;
}

HostArgs parse_host_args(PlatformHost& host, const std::vector<std::string>& words) {
    HostArgs a;
    // With a null pointer "--dir" is not recognized and stays an ordinary word, as does the word
    // after it.
    parse_words(host, words, a, nullptr);
    return a;
}

ovex::Result<void> write_private_file(PlatformHost& host, const std::string& path, const std::string& text) {
    return ovex::apps::write_owner_only(host, path, ovex::hal::ByteSpan(text));
}

int run_app_client(PlatformHost& host, const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    return run_app_client(host, words, stdin, out, err);
}

int run_app_client(PlatformHost& host, const std::vector<std::string>& words, std::FILE* in, std::FILE* out,
                   std::FILE* err) {
    const AppArgs a = parse_app_args(host, words);
    const std::string cmd = word_at(a, 0);
    // No command is misuse: the usage goes to the error stream with status 64. Asking for help
    // prints the same text to `out` with status 0.
    if (cmd.empty()) {
        write_usage(err);
        return 64;
    }
    if (cmd == "help" || cmd == "--help") {
        write_usage(out);
        return 0;
    }
    if (cmd == "check" || cmd == "pack") return check_or_pack(host, a, cmd == "pack", out, err);
    if (cmd == "hosts") return list_hosts(host, a, out);
    if (cmd == "add-host") return add_host(host, a, out, err);
    if (cmd == "run") return run_app_here(host, a, default_app_run_options(), out, err);
    // A folder given with --dir keeps these three on this machine; without it they fall through to
    // the hosts like the rest.
    if ((cmd == "set" || cmd == "unset" || cmd == "secret") && !a.dir.empty())
        return app_values_here(host, a, cmd, in, out, err);
    // Words not matched above are sent on as they are, so there is no list of valid host commands
    // to keep here.
    return ask_app_hosts(host, a, in, out, err);
}

int app_command(const std::vector<std::string>& words) {
    return run_app_client(ovex::hal::platform_host(), words, stdout, stderr);
}

}  // namespace velth_cli
