// Reading, saving and listing the editor's files, here and over SSH, and
// the watch over the active file on disk.
#include <algorithm>

#include "editor/code_editor.h"
#include "editor/lsp_client.h"
#include "editor/remote_files.h"
#include "hal/editor_paths.h"
#include "stdlib/system_builtins.h"
#include "hal/platform_host.h"
#include "net/ssh/ssh_session.h"

namespace ovex::userland {

namespace {

// Moves text between the editor's buffer and the local disk or an SSH host. read_bytes and
// write_bytes choose the route from the path and leave the reason for a failure in status, so
// open_file and save need not care where a file lives. load_buffer splits the bytes into lines and
// records the line ending, the final newline and disk_hash, and save rebuilds the content from
// them. save and check_disk, which tick runs, compare the file with disk_hash to notice a change
// made elsewhere.
constexpr std::uint64_t kDiskCheckMs = 1500;
constexpr int kSaveCloseMs = 5000;

std::string changed_message(const std::string& p) {
    return p + " changed on disk since you opened it - `reload` to take it, `save!` to write over it";
}

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Cuts at the last slash: "/home/u" gives "/home". With no slash, or only the leading one as in
// "/home", the result is "/", so going up from the top stays there.
std::string parent_of(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

}  // namespace

// bytes is assigned only on success, so a caller can drop out on false with its buffer untouched.
bool CodeEditor::read_bytes(const std::string& p, std::string& bytes) {
    if (is_remote_path(p)) {
        std::string remote, error;
        auto session = ssh_open(editor_host, p, remote, error);
        if (!session) {
            status = error;
            return false;
        }
        // The -- ends cat's options, so a file name that starts with a dash is still taken as a
        // name.
        RemoteRun run = run_remote(*session, "cat -- " + shell_quote(remote));
        if (!run.started) {
            status = "ssh exec failed: " + run.error;
            return false;
        }
        // A command that started can still fail: for a missing file cat exits with a non-zero
        // status, and its error text is what the user sees.
        if (run.exit_status != 0) {
            status = "ssh read failed (" + std::to_string(run.exit_status) + "): " + run.error_output;
            return false;
        }
        bytes = std::move(run.output);
        return true;
    }
    auto got = editor_host.host->read_file(p);
    if (!got.ok) {
        status = "cannot read " + p + ": " + got.error.to_text();
        return false;
    }
    bytes = as_text(got.value());
    return true;
}

// Replaces every per-buffer field, so the buffer that was active must have been kept first, as
// open_file does. "a\r\nb\n" becomes the lines "a" and "b", with line_ending "\r\n" and
// final_newline true.
void CodeEditor::load_buffer(const std::string& p, const std::string& bytes) {
    lines.clear();
    bool crlf = false;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t nl = bytes.find('\n', start);
        // The text after the last newline is a line of its own. When the bytes end in a newline
        // the loop stops at start == size instead, so no extra empty line is added.
        if (nl == std::string::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        std::size_t end = nl;
        // The end > start test keeps the look back inside this line. One CRLF anywhere makes
        // "\r\n" the ending for the whole buffer when it is saved.
        if (end > start && bytes[end - 1] == '\r') {
            --end;
            crlf = true;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = nl + 1;
    }
    // An empty file still gets one empty line, because the cursor needs a line to stand on.
    if (lines.empty()) lines.emplace_back();
    final_newline = !bytes.empty() && bytes.back() == '\n';
    line_ending = crlf ? "\r\n" : "\n";
    disk_hash = content_hash(bytes);
    changed_on_disk = false;
    // Zero means not checked yet, so the next check_disk reads the file at once instead of waiting
    // out the interval.
    disk_checked_ms = 0;
    path = p;
    modified = false;
    language = language_for_path(p);
    preview = is_markdown(language);
    cursor_line = cursor_col = scroll_line = scroll_col = 0;
    prompt_open = false;
    clear_selection();
    undo_stack.clear();
    redo_stack.clear();
    std::size_t counted = 0;
    for (const auto& l : lines) counted += l.size() + 1;
    status = "opened " + p + " (" + std::to_string(lines.size()) + " lines, " +
             std::to_string(counted) + " bytes)";
    // The new slot has to exist and be the active one before park_document runs.
    documents.emplace_back();
    active_document = static_cast<std::int32_t>(documents.size()) - 1;
    park_document();
}

// The file is read before anything else changes, so a failed read leaves the current buffer and
// tab as they were. For a file that already has a tab, the bytes just read are dropped and the
// tab's own text, with its edits, is shown.
bool CodeEditor::open_file(const std::string& p) {
    if (!require_host()) return false;
    std::string bytes;
    if (!read_bytes(p, bytes)) return false;
    // An unnamed buffer is kept only when it has edits; an untouched scratch buffer is simply
    // replaced.
    if (!path.empty() || modified) keep_active_buffer();
    int index = find_document(p);
    for (std::size_t i = 0; index < 0 && i < documents.size(); ++i)
        if (same_file(documents[i].path, p)) index = static_cast<int>(i);
    if (index >= 0) {
        switch_document(index);
        status = "switched to " + p;
        return true;
    }
    load_buffer(p, bytes);
    const std::size_t slash = p.rfind('/');
    show_folder(slash == std::string::npos ? folder : p.substr(0, slash));
    return true;
}

// Only the remote route is spelled out here: the script gets the byte count, the content follows
// on its input, and the exit status decides whether the save worked.
bool CodeEditor::write_bytes(const std::string& target, const std::string& content) {
    if (!is_remote_path(target)) {
        // The way write_file goes: a link's target replaced, its owner,
        // mode and ACL kept (or the file written in place), a read-only
        // file refused, a pipe or device written into.
        std::string reason;
        if (!userland::velth::replace_machine_file(target, content, reason)) {
            status = "cannot write " + target + ": " + reason;
            return false;
        }
        return true;
    }
    std::string remote, error;
    auto session = ssh_open(editor_host, target, remote, error);
    if (!session) {
        status = error;
        return false;
    }
    Error e = session->exec(remote_save_script(remote, content.size()), {});
    if (e.kind != error_kind::ok) {
        status = "ssh exec failed: " + e.to_text();
        return false;
    }
    // Empty content sends no data, but the end of input below is still sent, so saving an empty
    // file takes the same path.
    if (!content.empty()) {
        e = session->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        if (e.kind != error_kind::ok) {
            status = "ssh send failed: " + e.to_text();
            return false;
        }
    }
    session->send_eof();
    session->wait_closed(kSaveCloseMs);
    // The exit status means something only after the channel has closed, hence the wait before it.
    if (session->channel.exit_status != 0) {
        const auto& err = session->channel.error_output;
        status = "ssh write failed (" + std::to_string(session->channel.exit_status) +
                 "): " + std::string(err.begin(), err.end());
        return false;
    }
    return true;
}

// An empty p saves to the buffer's own path, and force skips the comparison with the disk. The
// buffer's state changes only after write_bytes succeeds, so a failed save leaves it marked as
// modified.
bool CodeEditor::save(const std::string& p, bool force) {
    hal::PlatformHost* host = require_host();
    if (!host) return false;
    const std::string target = p.empty() ? path : p;
    if (target.empty()) {
        status = "this buffer has no file - use: save <path>";
        return false;
    }
    // Applies only when a local file is written back to where it came from. A disk_hash of 0 means
    // there is no known content to compare with, and a file that can no longer be read does not
    // stop the save.
    if (!force && target == path && disk_hash != 0 && !is_remote_path(target)) {
        auto now = host->read_file(target);
        if (now.ok && content_hash(now.value().data(), now.value().size()) != disk_hash) {
            changed_on_disk = true;
            status = changed_message(target);
            return false;
        }
    }
    std::string content;
    // The ending goes between lines, and the last one is added only if the file had it. "a" and
    // "b" with "\n" and final_newline give "a\nb\n", so an unedited file with uniform endings is
    // written back byte for byte.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) content += line_ending;
        content += lines[i];
    }
    if (final_newline && !content.empty()) content += line_ending;
    if (!write_bytes(target, content)) return false;
    if (target != path) language = language_for_path(target);
    path = target;
    modified = false;
    // Hashes what was just written; with the old hash the editor's own save would look like a
    // change from outside.
    disk_hash = content_hash(content);
    changed_on_disk = false;
    disk_checked_ms = 0;
    park_document();
    status = "wrote " + std::to_string(content.size()) + " bytes to " + target;
    return true;
}

void CodeEditor::show_local_folder(const std::string& folder_path) {
    auto names = editor_host.host->list_dir(folder_path);
    if (!names.ok) {
        status = "cannot list " + folder_path + ": " + names.error.to_text();
        return;
    }
    folder = folder_path;
    std::vector<std::string> dirs, files;
    // For "/" the prefix is empty, so entries become "/etc" and not "//etc".
    const std::string prefix = folder_path == "/" ? std::string() : folder_path;
    for (const auto& name : names.value()) {
        if (name == "." || name == "..") continue;
        // An entry whose stat fails is listed as a file.
        auto info = editor_host.host->stat(prefix + "/" + name);
        (info.ok && info.value().is_directory ? dirs : files).push_back(name);
    }
    list_folder_entries(dirs, files, folder_path != "/");
}

// The side panel's order: ".." unless at the top, then folders, then files,
// each group by name.
void CodeEditor::list_folder_entries(std::vector<std::string>& dirs, std::vector<std::string>& files, bool up) {
    // Appends to both vectors in step, so folder_is_dir[i] belongs to folder_entries[i]. It does
    // not clear them; show_folder has done so.
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    if (up) {
        folder_entries.push_back("..");
        folder_is_dir.push_back(true);
    }
    for (auto& d : dirs) {
        folder_entries.push_back(d);
        folder_is_dir.push_back(true);
    }
    for (auto& f : files) {
        folder_entries.push_back(f);
        folder_is_dir.push_back(false);
    }
}

void CodeEditor::show_remote_folder(const std::string& folder_path) {
    std::string remote, error;
    auto session = ssh_open(editor_host, folder_path, remote, error);
    if (!session) {
        status = error;
        return;
    }
    // With -p, ls marks directories with a trailing slash, so one command gives names and kinds
    // without a query for each entry. "src/" goes to dirs as "src", and "main.c" goes to files.
    RemoteRun run = run_remote(*session, "ls -1p -a -- " + shell_quote(remote));
    if (!run.started) {
        status = "ssh ls failed: " + run.error;
        return;
    }
    std::vector<std::string> dirs, files;
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t nl = run.output.find('\n', start);
        if (nl == std::string::npos) nl = run.output.size();
        std::string line = run.output.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // -a also lists the directory itself and its parent. They are dropped because
        // list_folder_entries adds its own ".." row.
        if (line.empty() || line == "." || line == ".." || line == "./" || line == "../") continue;
        if (line.back() == '/')
            dirs.push_back(line.substr(0, line.size() - 1));
        else
            files.push_back(line);
    }
    folder = folder_path;
    // "." is treated as a top as well, since it has no parent that could be cut from its text.
    list_folder_entries(dirs, files, remote != "/" && remote != ".");
    status = "listed remote " + folder_path;
}

// Empties the panel and resets its scroll before either listing fills it. An empty path returns
// first and leaves the panel as it is.
void CodeEditor::show_folder(const std::string& folder_path) {
    if (!require_host() || folder_path.empty()) return;
    folder_entries.clear();
    folder_is_dir.clear();
    folder_scroll = 0;
    if (is_remote_path(folder_path))
        show_remote_folder(folder_path);
    else
        show_local_folder(folder_path);
}

void CodeEditor::folder_up() {
    if (is_remote_path(folder)) {
        net::SshAddress dest;
        std::string remote;
        if (!parse_ssh_path(folder, dest, remote)) {
            status = "invalid ssh dir: " + folder;
            return;
        }
        // Only the remote part is shortened; the address is put back in front so that the result
        // is again a path show_folder takes as remote.
        show_folder("ssh://" + net::describe_ssh_address(dest) + parent_of(remote));
        return;
    }
    show_folder(parent_of(folder));
}

// Compares content, not time stamps, so a file rewritten with the same bytes does not count as
// changed.
void CodeEditor::check_disk() {
    hal::PlatformHost* host = editor_host.host;
    if (path.empty() || disk_hash == 0 || !host || is_remote_path(path)) return;
    const std::uint64_t now = now_ms();
    // With the last check at 10000 ms, a call at 11200 returns and one at 11500 reads the file.
    if (disk_checked_ms != 0 && now - disk_checked_ms < kDiskCheckMs) return;
    // Set before the read, so that a file that cannot be read is also retried only once per
    // interval.
    disk_checked_ms = now;
    auto got = host->read_file(path);
    if (!got.ok) return;
    if (content_hash(got.value().data(), got.value().size()) == disk_hash) {
        changed_on_disk = false;
    } else if (!changed_on_disk) {
        // The message is set only when the flag turns on; otherwise each check would overwrite
        // newer status text.
        changed_on_disk = true;
        status = changed_message(path);
    }
}

// The disk check runs even during a review, while the folder panel and the language server wait
// until it is over.
void CodeEditor::tick() {
    check_disk();
    if (reviewing) return;
    if (folder.empty() && folder_entries.empty() && editor_host.host && !editor_host.root.empty())
        show_folder(editor_host.root);
    if (lines.empty()) lines.emplace_back();
    if (auto client = lsp_sync(false)) client->poll();
}

// Typed text goes to one place only: the review, then the prompt, then the buffer. A preview takes
// none.
void CodeEditor::on_text(const std::string& text) {
    if (text.empty()) return;
    if (reviewing) {
        for (char c : text)
            if (c == ' ') review_key(' ', false);
        return;
    }
    if (prompt_open) {
        prompt_insert(text, 4096);
        return;
    }
    if (preview) return;
    insert_text(text);
    if (completion_open) {
        // A word character narrows the open list from the items already held; anything else, such
        // as a space or a bracket, ends the word and closes the list.
        const bool word = std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (word)
            filter_completions(completion_all, false);
        else
            completion_open = false;
    }
}

}  // namespace ovex::userland
