/*
 * Finds the file for a program name through PATH and PATHEXT, picks the system's cmd.exe and
 * builds the command line that runs a batch file through it. The code makes no system call itself:
 * PATH, COMSPEC and the system folder come in as text, and whether a file exists is asked through
 * the caller's callback. Case is folded for ASCII letters alone, whatever the locale.
 */
#include "hal/windows_launch.h"

#include "hal/process.h"

namespace ovex::hal {

namespace {

// "C:\bin" and "\\srv" pass; "bin", "C:bin", "\bin" and an empty entry do not.
bool absolute_windows_folder(std::string_view dir) {
    if (dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) return true;
    return dir.size() >= 2 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/');
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One argument as the batch file's own parameter splitting reads it back.
std::string batch_quoted(const std::string& arg) {
    // Doubling the inner quotes turns a"b into "a""b".
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Every character the interpreter would act on, escaped with a caret. A
// quote is escaped too, so that no argument opens or closes a quoted run.
std::string caret_escaped(const std::string& text) {
    // "a&b" with its quotes becomes ^"a^&b^". With the quotes escaped the interpreter sees no
    // quoted run, inside which a caret would be an ordinary character.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '(': case ')': case '!': case '^': case '"': case '<': case '>': case '&': case '|':
                out.push_back('^');
                break;
            default: break;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::vector<std::string> pathext_suffixes(std::string_view pathext) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= pathext.size()) {
        std::size_t end = pathext.find(';', start);
        if (end == std::string_view::npos) end = pathext.size();
        std::string_view ext = pathext.substr(start, end - start);
        while (!ext.empty() && ext.front() == ' ') ext.remove_prefix(1);
        while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
        // ".EXE" is kept; "EXE", "." and ".tar.gz" are dropped. If no entry is left, the default
        // list below stands in.
        if (ext.size() >= 2 && ext[0] == '.' && ext.find_first_of("/\\:.", 1) == std::string_view::npos)
            out.emplace_back(ext);
        start = end + 1;
    }
    if (out.empty()) out = {".COM", ".EXE", ".BAT", ".CMD"};
    return out;
}

bool names_command_interpreter(std::string_view name) {
    std::string low;
    for (char c : name) low.push_back(lower(c));
    return low == "cmd" || low == "cmd.exe";
}

std::string system_command_interpreter(const std::string& comspec, const std::string& system_dir,
                                       const std::function<bool(const std::string&)>& exists) {
    std::string dir = system_dir;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    const std::size_t cut = comspec.find_last_of("/\\");
    // Equal lengths let the loop index both texts by the same i. With system_dir
    // "C:\Windows\System32\", trimmed to 19 characters, "c:/windows/system32/cmd.exe" has its last
    // separator at 19 and matches, as either slash and either case will do.
    if (!dir.empty() && cut != std::string::npos && cut + 1 < comspec.size() && cut == dir.size()) {
        bool same = true;
        for (std::size_t i = 0; i < dir.size() && same; ++i) {
            const char a = lower(comspec[i]), b = lower(dir[i]);
            same = a == b || ((a == '/' || a == '\\') && (b == '/' || b == '\\'));
        }
        if (same && exists(comspec)) return comspec;
    }
    // This fallback is returned without asking exists.
    return dir + "\\cmd.exe";
}

std::string find_windows_program(const std::string& name, std::string_view path_value, std::string_view pathext,
                                 const std::function<bool(const std::string&)>& is_program) {
    std::string folders;
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(';', start);
        if (end == std::string_view::npos) end = path_value.size();
        std::string_view dir = path_value.substr(start, end - start);
        // Quoted entries are allowed in PATH; "." and other relative entries
        // would name the current folder.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        // Only whole folders are joined into the list that find_on_path_in gets, so an empty or
        // relative PATH entry adds nothing to the search.
        if (absolute_windows_folder(dir)) {
            if (!folders.empty()) folders.push_back(';');
            folders += dir;
        }
        start = end + 1;
    }
    const PathSearch rules{';', '\\', pathext_suffixes(pathext), true, true};
    return find_on_path_in({name}, folders, rules, is_program);
}

// "run.BAT. " counts: the trailing dot and space go first, and the tail then folds to ".bat".
bool is_batch_file(std::string_view path) {
    while (!path.empty() && (path.back() == '.' || path.back() == ' ')) path.remove_suffix(1);
    if (path.size() < 4) return false;
    std::string tail;
    for (char c : path.substr(path.size() - 4)) tail.push_back(lower(c));
    return tail == ".cmd" || tail == ".bat";
}

bool batch_command_line(const std::string& cmd_exe, const std::string& batch_path,
                        const std::vector<std::string>& arguments, std::string& line, std::string& reason) {
    // The script path is quoted like an argument, so one with spaces stays one word.
    std::string body = batch_quoted(batch_path);
    for (const auto& arg : arguments) {
        // No escape stops the interpreter from expanding %NAME% (and the
        // value of a variable would then be read as commands), and a line
        // break ends its command line: such arguments are refused.
        if (arg.find_first_of(std::string_view("\r\n\0%", 4)) != std::string::npos) {
            reason = "an argument for a batch file cannot hold a line break, a NUL or a percent sign";
            return false;
        }
        body.push_back(' ');
        body += batch_quoted(arg);
    }
    // For C:\a.cmd and x&y the part after /c is "^"C:\a.cmd^" ^"x^&y^"". With /s the interpreter
    // strips just the outermost pair of quotes, /d skips AutoRun commands and /v:off leaves "!"
    // without meaning.
    line = "\"" + cmd_exe + "\" /d /v:off /s /c \"" + caret_escaped(body) + "\"";
    return true;
}

}  // namespace ovex::hal
