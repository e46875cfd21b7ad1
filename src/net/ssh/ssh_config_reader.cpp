// Reading ssh_config text: pattern matching (globs and pattern lists), the
// splitting of a line into arguments, ~ and Include globs.
#include <algorithm>

#include "net/ssh/ssh_config.h"

namespace ovex::net {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char fold(char c, bool fold_case) {
    return (fold_case && c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// One class starting at p[i] == '['; on success sets next to the byte after
// the closing ']' and matched to the class's answer for c.
bool match_class(const std::string& p, std::size_t i, char c, bool fold_case, std::size_t& next, bool& matched) {
    std::size_t j = i + 1;
    bool negate = false;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negate = true;
        ++j;
    }
    bool found = false;
    // A ']' right after the opening, or after its '!' or '^', is a member and does not close the
    // class: "[]a]" matches ']' or 'a'.
    bool first = true;
    char s = fold(c, fold_case);
    while (j < p.size()) {
        if (p[j] == ']' && !first) {
            matched = found != negate;
            next = j + 1;
            return true;
        }
        first = false;
        char lo = fold(p[j], fold_case);
        // A '-' makes a range only with a member on both sides; in "[a-]" it is a member like the
        // others.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            char hi = fold(p[j + 2], fold_case);
            if (s >= lo && s <= hi) found = true;
            j += 3;
        } else {
            if (s == lo) found = true;
            ++j;
        }
    }
    return false;
}

// Only the latest '*' is ever retried: whatever an earlier one matched, the
// later one can take up as well, so time stays bounded by pattern x subject.
// classes: '[' opens a character class, as in file-name globbing; without
// it '[' is a byte like any other.
bool glob_at(const std::string& p, const std::string& s, bool fold_case, bool classes) {
    // pi and si walk pattern and subject; star is the pattern place after the latest '*', star_si
    // the subject place from which the rest is tried. For "a*c" on "abcbc" the c at index 2
    // matches, but subject is left over, so the search resumes at index 3 and succeeds with the
    // last c.
    std::size_t pi = 0, si = 0;
    std::size_t star = std::string::npos, star_si = 0;
    while (si < s.size() || pi < p.size()) {
        if (pi < p.size()) {
            char pc = p[pi];
            if (pc == '*') {
                while (pi < p.size() && p[pi] == '*') ++pi;
                if (pi == p.size()) return true;
                star = pi;
                star_si = si;
                continue;
            }
            if (si < s.size()) {
                bool step = false;
                std::size_t next = pi + 1;
                if (pc == '?') {
                    step = true;
                } else if (pc == '[' && classes) {
                    bool matched = false;
                    if (match_class(p, pi, s[si], fold_case, next, matched)) step = matched;
                    else step = fold(s[si], fold_case) == '[';  // an unclosed '[' is a literal
                } else {
                    step = fold(pc, fold_case) == fold(s[si], fold_case);
                }
                if (step) {
                    pi = next;
                    ++si;
                    continue;
                }
            }
        }
        // Without a '*' there is nothing to retry; with one, the retries end when the '*' has
        // taken the whole subject.
        if (star == std::string::npos || star_si >= s.size()) return false;
        pi = star;
        si = ++star_si;
    }
    return true;
}

bool has_glob(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

Error read_lines(SshConfig& config, const std::string& path, const std::string& text, bool user_file, bool skip,
                 bool& active, int depth);

}  // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text) c = fold(c, true);
    return text;
}

std::string config_position(const std::string& path, int line) { return path + " line " + std::to_string(line); }

// Empty text gives one empty piece and "a,,b" gives three, so the result is never empty; callers
// that do not want empty pieces must skip them.
std::vector<std::string> split_text(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Host and Match patterns, like the other ssh_config pattern lists, know only
// '*' and '?': a '[' in a host name or user is matched as itself.
bool glob_match(const std::string& pattern, const std::string& subject, bool fold_case) {
    return glob_at(pattern, subject, fold_case, false);
}

// A negated pattern that matches decides at once, wherever it stands: with "*.org,!a.org" the
// subject a.org is refused although the first pattern matches. A list with only negated patterns
// therefore never matches, and neither does an empty one.
bool match_pattern_list(const std::string& subject, const std::string& list, bool fold_case) {
    bool answer = false;
    for (std::string item : split_text(list, ',')) {
        std::size_t b = 0, e = item.size();
        while (b < e && is_blank(item[b])) ++b;
        while (e > b && is_blank(item[e - 1])) --e;
        item = item.substr(b, e - b);
        if (item.empty()) continue;
        bool negated = item[0] == '!';
        if (negated) item.erase(0, 1);
        if (glob_match(item, subject, fold_case)) {
            if (negated) return false;
            answer = true;
        }
    }
    return answer;
}

namespace {

// With `equals_split` (Match lines) an unquoted '=' ends an argument as a
// blank does, as ssh reads its Match criteria: "user=bob" is the criterion
// and its argument. Between two arguments stand blanks and at most one '=';
// a second one leaves an empty argument ("host==x").
bool split_args(const std::string& rest, std::vector<std::string>& args, bool equals_split) {
    std::size_t i = 0, n = rest.size();
    for (bool first = true;; first = false) {
        bool equals_seen = false;
        while (i < n) {
            if (is_blank(rest[i])) {
                ++i;
            } else if (equals_split && !first && !equals_seen && rest[i] == '=') {
                equals_seen = true;
                ++i;
            } else {
                break;
            }
        }
        // A '#' starts a comment only where an argument would begin; in "a#b" it is part of the
        // argument.
        if (i >= n || rest[i] == '#') return true;
        std::string arg;
        // Quotes may open and close inside an argument, so a"b c"d is the one argument ab cd, and
        // a pair with nothing between gives an empty argument.
        char quote = 0;
        while (i < n) {
            char c = rest[i];
            if (quote) {
                // Within quotes a backslash escapes only the open quote or another backslash;
                // before other bytes it stays in the argument.
                if (c == '\\' && i + 1 < n && (rest[i + 1] == quote || rest[i + 1] == '\\')) {
                    arg += rest[i + 1];
                    i += 2;
                } else if (c == quote) {
                    quote = 0;
                    ++i;
                } else {
                    arg += c;
                    ++i;
                }
                continue;
            }
            if (is_blank(c) || (equals_split && c == '=')) break;
            if (c == '"' || c == '\'') {
                quote = c;
                ++i;
            } else if (c == '\\' && i + 1 < n) {
                // Outside quotes the byte after a backslash is taken as it is, so an argument can
                // hold a blank or, with "\#", begin with '#'.
                arg += rest[i + 1];
                i += 2;
            } else {
                arg += c;
                ++i;
            }
        }
        if (quote) return false;
        args.push_back(std::move(arg));
    }
}

}  // namespace

bool split_config_args(const std::string& rest, std::vector<std::string>& args) {
    return split_args(rest, args, false);
}

std::string expand_tilde(const SshConfig& config, const std::string& path) {
    if (path == "~") return config.home;
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') return config.home + path.substr(1);
    return path;
}

std::vector<std::string> expand_config_glob(SshConfig& config, const std::string& pattern) {
    std::vector<std::string> prefixes{(!pattern.empty() && pattern[0] == '/') ? "/" : ""};
    for (const std::string& component : split_text(pattern, '/')) {
        if (component.empty()) continue;
        std::vector<std::string> next;
        if (!has_glob(component)) {
            for (const auto& p : prefixes) next.push_back(join_path(p, component));
        } else {
            for (const auto& p : prefixes) {
                auto names = config.platform_host->list_dir(p.empty() ? "." : p);
                if (!names.ok) continue;
                std::vector<std::string> sorted = names.value();
                std::sort(sorted.begin(), sorted.end());
                for (const auto& name : sorted) {
                    if (name == "." || name == "..") continue;
                    // As in a shell, names with a leading dot are found only by a component that
                    // starts with a dot itself.
                    if (name[0] == '.' && component[0] != '.') continue;
                    if (glob_at(component, name, false, true)) next.push_back(join_path(p, name));
                }
            }
        }
        prefixes = std::move(next);
    }
    // Components without wildcards were joined unchecked, so existence is tested once at the end.
    // Sorting fixes the order in which Include reads the files, and with it which value comes
    // first and wins.
    std::vector<std::string> out;
    for (auto& p : prefixes)
        if (config.platform_host->exists(p)) out.push_back(std::move(p));
    std::sort(out.begin(), out.end());
    return out;
}

Error read_ssh_config_file(SshConfig& config, const std::string& path, bool user_file, bool skip, bool& active,
                           int depth) {
    // Stops a file that includes itself, directly or through others, since each Include adds one
    // to depth.
    if (depth > 16) return Error(error_kind::invalid, path + ": Include nested too deeply");
    auto bytes = config.platform_host->read_file(path);
    // The message is the bare path: read_include compares it with the path it asked for to tell
    // this case from other errors.
    if (!bytes.ok) return Error(error_kind::not_found, path);
    std::string text(bytes.value().begin(), bytes.value().end());
    return read_lines(config, path, text, user_file, skip, active, depth);
}

namespace {

Error read_include(SshConfig& config, const std::vector<std::string>& args, const std::string& position,
                   bool user_file, bool skip, bool& active, int depth) {
    if (args.empty()) return Error(error_kind::invalid, position + ": Missing argument.");
    // Host and Match lines in an included file change active, so the value is kept here and put
    // back; the lines after the Include then belong to the block it stands in.
    const bool saved = active;
    for (const auto& arg : args) {
        std::string path = expand_tilde(config, arg);
        if (path.empty()) continue;
        // A drive letter and a colon name a Windows path directly too.
        bool drive = path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
        // The '~' is looked for in arg because path has it already replaced, and the home folder
        // need not begin with '/'.
        bool direct = arg == "~" || (arg.size() >= 2 && arg[0] == '~' && arg[1] == '/') || path[0] == '/' || drive;
        if (!direct) path = join_path(user_file ? config.home + "/.ssh" : config.system_folder, path);
        for (const auto& found : expand_config_glob(config, path)) {
            auto info = config.platform_host->stat(found);
            if (info.ok && info.value().is_directory) continue;
            // Under a block that does not match, the file is still read and its options checked,
            // but with skip set its own Host and Match lines cannot make anything apply.
            Error e = read_ssh_config_file(config, found, user_file, skip || !saved, active, depth + 1);
            if (e.kind == error_kind::not_found && e.message == found) continue;
            if (e.kind != error_kind::ok) return e;
        }
        active = saved;
    }
    return Error();
}

// Handles one line: Host, Match and Include steer what applies, other keywords go to
// apply_ssh_config_option. Host and Match set active for the lines that follow, until the next of
// them.
Error read_line(SshConfig& config, const std::string& path, const std::string& line, int number, bool user_file,
                bool skip, bool& active, int depth) {
    std::size_t i = 0, n = line.size();
    while (i < n && is_blank(line[i])) ++i;
    if (i == n || line[i] == '#') return Error();
    std::size_t k = i;
    while (k < n && !is_blank(line[k]) && line[k] != '=') ++k;
    std::string keyword = ascii_lower(line.substr(i, k - i));
    while (k < n && is_blank(line[k])) ++k;
    // One '=' may stand between keyword and value, so "Port 22", "Port=22" and "Port = 22" read
    // alike.
    if (k < n && line[k] == '=') ++k;
    while (k < n && is_blank(line[k])) ++k;
    std::size_t e = n;
    while (e > k && is_blank(line[e - 1])) --e;
    std::string rest = line.substr(k, e - k);
    const std::string position = config_position(path, number);
    std::vector<std::string> args;
    if (!split_args(rest, args, keyword == "match"))
        return Error(error_kind::invalid, position + ": unterminated quote");
    if (keyword == "host") {
        if (args.empty()) return Error(error_kind::invalid, position + ": Missing argument.");
        // The line matches if at least one plain pattern does and no negated one: "Host * !web1"
        // covers all names but web1, and "Host !web1" alone covers none.
        bool plain = false, negated = false;
        for (const auto& a : args) {
            if (!a.empty() && a[0] == '!') {
                if (glob_match(a.substr(1), config.match_host, false)) negated = true;
            } else if (glob_match(a, config.match_host, false)) {
                plain = true;
            }
        }
        active = !skip && plain && !negated;
        return Error();
    }
    if (keyword == "match") {
        if (skip) {
            active = false;
            return Error();
        }
        auto r = evaluate_match(config, args, position);
        if (!r.ok) return r.error;
        active = r.value();
        return Error();
    }
    if (keyword == "include") return read_include(config, args, position, user_file, skip, active, depth);
    if (args.empty() && keyword != "proxycommand")
        return Error(error_kind::invalid, position + ": missing argument");
    // Passed on even when inactive, so that mistakes are reported from blocks that do not match
    // too.
    return apply_ssh_config_option(config, keyword, args, rest, active && !skip, position);
}

// Line numbers start at 1 for the messages. The last line needs no newline, and the first error
// ends the reading, with the options set before it left in place.
Error read_lines(SshConfig& config, const std::string& path, const std::string& text, bool user_file, bool skip,
                 bool& active, int depth) {
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        Error e = read_line(config, path, text.substr(start, end - start), number, user_file, skip, active, depth);
        if (e.kind != error_kind::ok) return e;
        start = end + 1;
    }
    return Error();
}

}  // namespace

}  // namespace ovex::net
