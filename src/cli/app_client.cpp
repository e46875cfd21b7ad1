// `velth app` asking app hosts: one JSON request per host over the control
// port, and each answer printed as a table, log lines, versions or report.
#include <cstdio>
#include <string>
#include <vector>

#include "apphost/bundle.h"
#include "apphost/control.h"
#include "apphost/folder_bundle.h"
#include "apphost/things.h"
#include "cli/app_command.h"
#include "cli/tool.h"
#include "crypto/base64.h"
#include "hal/console_text.h"
#include "hal/json.h"
#include "hal/thread.h"

namespace velth_cli {

namespace {

using ovex::hal::PlatformHost;
using ovex::hal::JsonValue;

constexpr std::int32_t kAnswerWaitMs = 600000;
// Later passes of a followed log ask for this many lines in place of the -n count, so that the
// answer can reach back to the last line already printed.
constexpr int kFollowLines = 500;

// A missing word reads as an empty string, so callers test empty() instead of the word count.
std::string word_at(const AppArgs& a, std::size_t i) { return i < a.words.size() ? a.words[i] : std::string(); }

JsonValue empty_array() {
    JsonValue v;
    v.kind = JsonValue::kArray;
    return v;
}

std::uint16_t port_of(const std::string& text) { return static_cast<std::uint16_t>(read_word_number(text)); }

// The key option: key=@FILE reads the file, anything else is the key.
std::string key_from_option(PlatformHost& host, const std::string& option) {
    // A lone "@" names no file and is taken as the key itself.
    if (option.size() >= 2 && option[0] == '@') return read_trimmed(host, option.substr(1));
    return option;
}

// Returns false alike for a file that is missing, unreadable, not JSON or not an object, and
// leaves `doc` untouched then. Both callers treat this as having no named hosts.
bool hosts_document(PlatformHost& host, const std::string& home, JsonValue& doc) {
    auto bytes = host.read_file(home + "/hosts.json");
    if (!bytes.ok) return false;
    auto parsed = ovex::hal::parse_json(std::string(bytes->begin(), bytes->end()));
    if (!parsed.ok || parsed->kind != JsonValue::kObject) return false;
    doc = std::move(parsed.value());
    return true;
}

void print_string_lines(std::FILE* out, const JsonValue& array) {
    for (const JsonValue& line : array.elements) tool_print(out, "%s\n", line.as_string().c_str());
}

// The request for words[0], or an exit status when it cannot be made.
int build_request(PlatformHost& host, const AppArgs& a, std::FILE* in, std::FILE* err, JsonValue& request) {
    // Returns 0 with a complete request, 64 when the words are wrong, and 1 when the bundle cannot
    // be made. Any status but 0 ends the command before a host is contacted.
    const std::string cmd = word_at(a, 0), app = word_at(a, 1);
    request = JsonValue::object();
    request.set("op", JsonValue::from_string(cmd));
    if (cmd == "deploy") {
        // A placeholder error, since the result must hold something before a branch is chosen;
        // each path below overwrites it.
        ovex::Result<ovex::apps::Bundle> bundle = ovex::Error(ovex::error_kind::invalid, "");
        // The word is either a folder or, after the 8 characters of "@bundle:", a whole bundle in
        // base64. Both paths end in the same checks and are written out again by write_bundle, so
        // hosts receive one form.
        if (app.rfind("@bundle:", 0) == 0) {
            auto bytes = ovex::crypto::base64_decode(std::string_view(app).substr(8));
            if (!bytes.ok) bundle = ovex::Error(ovex::error_kind::invalid, "the bundle is not base64");
            else bundle = ovex::apps::read_bundle(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                   bytes->size()));
        } else {
            bundle = ovex::apps::bundle_app_folder(host, app.empty() ? std::string(".") : app);
        }
        if (!bundle.ok) {
            tool_print(err, "velth app: %s\n", bundle.error.message.c_str());
            return 1;
        }
        // Checked here, before sending, so a bundle that fails costs no request and changes
        // nothing on any host.
        if (ovex::Error e = ovex::apps::check_things(*bundle); e.kind) {
            tool_print(err, "velth app: %s\n", e.message.c_str());
            return 1;
        }
        const std::string bytes = ovex::apps::write_bundle(*bundle);
        // The bundle is raw bytes and a JSON string carries text, hence the base64.
        request.set("bundle", JsonValue::from_string(ovex::crypto::base64_encode(
                                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                bytes.size()))));
        return 0;
    }
    if (cmd == "set" || cmd == "unset" || cmd == "secret") {
        // Both members are sent for all three commands, with the one that does not apply left
        // empty.
        JsonValue values = JsonValue::object(), unset = empty_array();
        if (cmd == "set") {
            for (std::size_t i = 2; i < a.words.size(); ++i) {
                // The first '=' splits the word, so values may contain more of them: URL=a=b sets
                // URL to "a=b", and KEY= sets an empty value. One word without '=' refuses the
                // whole command, so no setting is sent from a half-good list.
                const std::size_t eq = a.words[i].find('=');
                if (eq == std::string::npos) {
                    std::fputs("velth app set APP KEY=VALUE...\n", err);
                    return 64;
                }
                values.set(a.words[i].substr(0, eq), JsonValue::from_string(a.words[i].substr(eq + 1)));
            }
        } else if (cmd == "unset") {
            // Removal has no operation of its own: it travels as a "set" with no values and the
            // names listed under "unset".
            request.set("op", JsonValue::from_string("set"));
            for (std::size_t i = 2; i < a.words.size(); ++i) unset.push(JsonValue::from_string(a.words[i]));
        } else {
            const std::string name = word_at(a, 2);
            if (name.empty()) {
                std::fputs("velth app secret APP NAME   (the value is read from stdin)\n", err);
                return 64;
            }
            // Reads one line and stops at the newline or at the end of input, so the secret is not
            // among the command words. A trailing carriage return is dropped; spaces are kept
            // because they may belong to the value.
            std::string line;
            int c;
            while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            values.set(name, JsonValue::from_string(line));
        }
        request.set("app", JsonValue::from_string(app));
        request.set("values", std::move(values));
        request.set("unset", std::move(unset));
        return 0;
    }
    request.set("app", JsonValue::from_string(app));
    request.set("n", JsonValue::from_int(a.lines));
    return 0;
}

// Prints a following pass's new lines: those after the last one printed.
void print_log_lines(std::FILE* out, JsonValue& request, const JsonValue& lines, bool first) {
    // The "last" member of the request is the memory between passes: it is written at the end of
    // each pass and read at the start of the next.
    const std::vector<JsonValue>& all = lines.elements;
    std::size_t from = 0;
    if (!first) {
        from = all.size();
        const std::string& last = request.get("last").as_string();
        // Searches from the end so that, when the same text occurs more than once, the newest one
        // counts. If the last printed line was "b" and the answer is a, b, c, d, the match at
        // index 1 sets `from` to 2, and c and d are printed.
        for (std::size_t i = all.size(); i-- > 0;)
            if (all[i].as_string() == last) {
                from = i + 1;
                break;
            }
    }
    for (std::size_t i = from; i < all.size(); ++i) tool_print(out, "%s\n", all[i].as_string().c_str());
    // An empty answer leaves the remembered line as it was, so the next pass can still find its
    // place.
    if (!all.empty()) request.set("last", JsonValue::from_string(all.back().as_string()));
    std::fflush(out);
}

}  // namespace

// Longer text is not cut, and one space always follows, so cells never run together: "ab" at width
// 4 becomes "ab" and three spaces. The width counts bytes.
std::string pad_cell(const std::string& text, std::size_t width) {
    std::string out = text;
    if (out.size() < width) out.append(width - out.size(), ' ');
    out += ' ';
    return out;
}

// Each unit is kept until two of the next are reached, so small ages stay precise: 119 gives
// "119s", 120 gives "2m", 7199 gives "119m", 7200 gives "2h" and 172800 gives "2d". Zero and
// negative values print "-".
std::string format_uptime(std::int64_t s) {
    if (s <= 0) return "-";
    if (s < 120) return std::to_string(s) + "s";
    if (s <= 7199) return std::to_string(s / 60) + "m";
    if (s <= 172799) return std::to_string(s / 3600) + "h";
    return std::to_string(s / 86400) + "d";
}

// Finds address, port and key in one of three places: the home folder for the local host, an entry
// in hosts.json, or the name itself read as ADDRESS[:PORT]. On false, `error` says what is
// lacking; `target` may then be partly filled.
bool resolve_target(PlatformHost& host, const std::string& home, const std::string& name, const std::string& key_option,
                    AppTarget& target, std::string& error) {
    // Clears what an earlier call left. The port keeps its default wherever no source below gives
    // one.
    target = AppTarget{};
    if (name.empty() || name == "local") {
        target.name = "local";
        target.address = "127.0.0.1";
        const std::string port = read_trimmed(host, home + "/host.port");
        if (!port.empty()) target.port = port_of(port);
        target.key = read_trimmed(host, home + "/host.key");
        if (target.key.empty()) {
            const std::string shut = read_trimmed(host, home + "/host.shut");
            // Without a key the local host cannot be asked, but there are two reasons to tell
            // apart. If the host holds its lock, it runs with its control port shut, and host.shut
            // may say why; otherwise none has been started.
            if (host_runs(home))
                error = "the app host on this machine runs (" + home + "), but its control port is shut: " +
                        (shut.empty() ? "the host key " + home + "/host.key cannot be read" : shut);
            else
                error = "no app host on this machine yet (" + home + "): start one (`velth host`; in ovex, `serve`)";
            return false;
        }
        return true;
    }
    target.name = name;
    JsonValue doc;
    // A name found in hosts.json wins over reading it as an address, and the key option is not
    // consulted in this case.
    if (hosts_document(host, home, doc) && doc.has(name)) {
        const JsonValue& entry = doc.get(name);
        target.address = entry.get("address").as_string();
        const JsonValue& port = entry.get("port");
        if (port.kind == JsonValue::kNumber) target.port = static_cast<std::uint16_t>(port.as_int(7480));
        target.key = entry.get("key").as_string();
        const JsonValue& key_file = entry.get("key_file");
        // A key written in the entry comes first; key_file is read only when that key is empty.
        if (target.key.empty() && key_file.kind == JsonValue::kString)
            target.key = read_trimmed(host, key_file.as_string());
        if (target.key.empty()) {
            error = "hosts.json has no key for " + name;
            return false;
        }
        return true;
    }
    // The text after the last colon is the port: "box:8000" gives address "box" and port 8000,
    // while "box" keeps the default port.
    const std::size_t colon = name.rfind(':');
    target.address = colon == std::string::npos ? name : name.substr(0, colon);
    if (colon != std::string::npos) target.port = port_of(name.substr(colon + 1));
    target.key = key_from_option(host, key_option);
    if (target.key.empty()) {
        error = "no host called " + name + " in " + home + "/hosts.json, and no key=<key|@file> for it";
        return false;
    }
    return true;
}

// True means only that the host answered with JSON. Whether it did what was asked is in the
// answer's "ok" member, which the caller must test.
bool ask_host(PlatformHost& host, const AppTarget& target, const JsonValue& request, JsonValue& answer, std::string& error) {
    auto text = ovex::apps::send_control_request(host, target.address, target.port, target.key, request.write(),
                                                 kAnswerWaitMs);
    if (!text.ok) {
        error = text.error.message;
        return false;
    }
    auto parsed = ovex::hal::parse_json(*text, ovex::apps::kMaxControlRequest);
    if (!parsed.ok) {
        error = "the host answered something that is not JSON";
        return false;
    }
    answer = std::move(parsed.value());
    return true;
}

void print_status_table(std::FILE* out, const AppTarget& target, const JsonValue& answer, bool header) {
    std::string label = target.name;
    const JsonValue& machine = answer.get("machine");
    // Only the local host is shown under the machine name it reports; others keep the name the
    // user gave, which can be typed again after `at`.
    if (label == "local" && machine.kind == JsonValue::kString && !machine.text.empty()) label = machine.text;
    std::string text;
    // These widths must match the ones used for the rows below, or the titles drift away from
    // their columns.
    if (header)
        text += pad_cell("HOST", 12) + pad_cell("APP", 18) + pad_cell("STATE", 10) + pad_cell("VERSION", 17) +
                pad_cell("PORT", 6) + pad_cell("UP", 6) + pad_cell("RESTARTS", 8) + pad_cell("REQUESTS", 9) +
                "ERRORS\n";
    const std::vector<JsonValue>& apps = answer.get("apps").elements;
    if (apps.empty()) text += pad_cell(label, 12) + "(no apps)\n";
    for (const JsonValue& app : apps) {
        const std::int64_t port = app.get("port").as_int(0);
        text += pad_cell(label, 12) + pad_cell(app.get("name").as_string(), 18) +
                pad_cell(app.get("state").as_string(), 10) + pad_cell(app.get("version").as_string(), 17) +
                pad_cell(port == 0 ? "-" : std::to_string(port), 6) +
                pad_cell(format_uptime(app.get("uptime_s").as_int(0)), 6) +
                pad_cell(std::to_string(app.get("restarts").as_int(0)), 8) +
                pad_cell(std::to_string(app.get("requests").as_int(0)), 9) +
                std::to_string(app.get("failures").as_int(0)) + "\n";
        const std::string& note = app.get("error").as_string();
        // The error goes on an indented line of its own, and is left out for a running app even if
        // one is recorded.
        if (!note.empty() && app.get("state").as_string() != "running") text += "    " + note + "\n";
    }
    ovex::hal::write_console_text(out, text);
}

int ask_app_hosts(PlatformHost& host, const AppArgs& a, std::FILE* in, std::FILE* out, std::FILE* err) {
    JsonValue request;
    // Built once, before the loop over hosts. For a secret this matters: stdin can be read only
    // once, and every host must get the same value.
    if (int status = build_request(host, a, in, err, request); status != 0) return status;
    const std::string cmd = word_at(a, 0), app = word_at(a, 1);
    std::vector<std::string> names;
    // The local host comes first, then the members of hosts.json. If that file cannot be read, the
    // local host alone is asked.
    if (a.all) {
        names.push_back("local");
        JsonValue doc;
        if (hosts_document(host, a.home, doc))
            for (const auto& member : doc.members) names.push_back(member.first);
    } else {
        names.push_back(a.target);
    }
    // True for commands that act rather than list. For these, an empty report still prints a
    // "done" line, so success is never silent.
    const bool reports = cmd != "status" && cmd != "logs" && cmd != "versions" && cmd != "settings" &&
                         cmd != "secrets";
    bool header = true;
    int failures = 0;
    for (const std::string& name : names) {
        AppTarget target;
        std::string error;
        if (!resolve_target(host, a.home, name, a.key, target, error)) {
            tool_print(err, "velth app: %s\n", error.c_str());
            ++failures;
            continue;
        }
        // With --all, the hosts after the first resolved one print their rows without titles, so
        // the output reads as one table.
        const bool first_table = header;
        header = false;
        for (bool first_pass = true;; first_pass = false) {
            JsonValue answer;
            if (!ask_host(host, target, request, answer, error)) {
                tool_print(err, "velth app: %s: %s\n", target.name.c_str(), error.c_str());
                ++failures;
                break;
            }
            if (cmd == "status") {
                // The name is filtered here, on the answer. If no app matches, the list becomes
                // empty and the table says "(no apps)".
                if (!app.empty()) {
                    JsonValue kept = empty_array();
                    for (const JsonValue& one : answer.get("apps").elements)
                        if (one.get("name").as_string() == app) kept.push(one);
                    answer.set("apps", std::move(kept));
                }
                print_status_table(out, target, answer, first_table);
            } else if (cmd == "logs") {
                print_log_lines(out, request, answer.get("lines"), first_pass);
            } else if (cmd == "versions") {
                tool_print(out, "current %s\n", answer.get("current").as_string().c_str());
                for (const JsonValue& h : answer.get("history").elements)
                    tool_print(out, "  %s  %s\n", h.get("at").as_string().c_str(),
                                 h.get("version").as_string().c_str());
            } else if (cmd == "settings" || cmd == "secrets") {
                print_string_lines(out, answer.get("names"));
            } else {
                print_string_lines(out, answer.get("report"));
            }
            std::fflush(out);
            // Tested after printing, so the report of a failed deploy is seen before its error. A
            // missing "ok", or one that is not a boolean, counts as failure.
            const JsonValue& ok = answer.get("ok");
            if (ok.kind != JsonValue::kBool || !ok.bool_value) {
                tool_print(err, "velth app: %s: %s\n", target.name.c_str(), answer.get("error").as_string().c_str());
                ++failures;
                break;
            }
            if (reports && answer.get("report").elements.empty())
                tool_print(out, "%s: %s %s: done\n", target.name.c_str(), cmd.c_str(), app.c_str());
            // Only followed logs go round again. That loop has no end of its own: it stops when a
            // request fails or the host answers without a true "ok".
            if (cmd != "logs" || !a.follow) break;
            request.set("n", JsonValue::from_int(kFollowLines));
            std::fflush(out);
            ovex::hal::sleep_ms(1000);
        }
    }
    // A failing host does not stop the others, but one failure is enough for status 1.
    return failures ? 1 : 0;
}

}  // namespace velth_cli
