// The code editor's model: open buffers, cursor and selection, undo history,
// the command line and the status message. It has no window; the editor
// pane turns pane events into calls on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/highlight.h"
#include "editor/paint.h"
#include "editor/patch_engine.h"

namespace ovex::hal {
class PlatformHost;
}

namespace ovex::userland {

// What a language server tells the editor; filled by the language client.
struct LspCompletionItem {
    std::string label;
    std::string insert_text;
    std::int32_t kind = 0;
    std::string detail;
    std::string documentation;
};
struct LspHoverInfo {
    std::string contents;
};
struct LspLocation {
    std::string uri;
    std::string path;
    std::int32_t start_line = 0, start_character = 0, end_line = 0, end_character = 0;
};
struct LspDiagnostic {
    std::int32_t start_line = 0, start_character = 0, end_line = 0, end_character = 0;
    std::int32_t severity = 1;  // 1 error, 2 warning, 3 information, 4 hint
    std::string source = "lsp";
    std::string message;
};
class LspClient;

struct EditorHost {
    hal::PlatformHost* host = nullptr;
    std::string root;
    bool use_ssh_config = false;
};

struct Document {
    std::string path;
    std::vector<std::string> lines;
    bool modified = false;
    std::int32_t cursor_line = 0, cursor_col = 0, scroll_line = 0, scroll_col = 0;
    std::string line_ending = "\n";
    bool final_newline = true;
    Language language = lang::Text;
    bool preview = false;
    std::uint64_t disk_hash = 0;
    bool changed_on_disk = false;
};

struct UndoSnapshot {
    std::vector<std::string> lines;
    std::int32_t cursor_line = 0, cursor_col = 0;
};

struct PointerState {
    bool known = false;
    std::int32_t x = 0, y = 0;
    bool inside(std::int32_t rx, std::int32_t ry, std::int32_t rw, std::int32_t rh) const {
        return known && rx <= x && x < rx + rw && ry <= y && y < ry + rh;
    }
};

struct EditorLayout {
    std::int32_t top = 0, height = 0, side_width = 0, area_x = 0, area_width = 0, gutter_x = 0,
                 text_x = 0, overview_width = 0, char_width = 0, visible_lines = 0,
                 visible_cols = 0;
};

// What one key asks the pane to do.
struct KeyAction {
    bool handled = false;
    std::string message;
    std::string command;
    std::string copy_text;
    bool cut = false;
    bool paste = false;
};

struct SelectionRange {
    std::int32_t start_line = 0, start_col = 0, end_line = 0, end_col = 0;
};

struct Cells {
    std::vector<std::string> cells;
    std::vector<std::int32_t> offsets;
};

// Monotonic milliseconds.
std::uint64_t editor_now_ms();
std::uint64_t content_hash(const std::uint8_t* bytes, std::size_t count);
inline std::uint64_t content_hash(const std::string& s) {
    return content_hash(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
Cells layout_cells(const std::string& line);
// Cells first .. first + count - 1 of a line, without making the others;
// offsets ends with the offset of the cell after the window (the line's
// length when there is none).
struct CellWindow {
    Cells cells;
    std::int32_t count = 0;  // the line's cells; only up to the window's end when more is set
    bool more = false;       // the line goes on past the window
};
// Where a long line's cells stand every so many bytes (byte offset of a
// character, the cell it begins), so that a walk to the view need not start
// from the line's beginning.
struct CellStop {
    std::int32_t offset;
    std::int32_t cell;
};
constexpr std::size_t kCellStopBytes = 65536;
std::vector<CellStop> cell_stops(const std::string& line);
CellWindow layout_cell_window(const std::string& line, std::int32_t first, std::int32_t count,
                              const std::vector<CellStop>* stops = nullptr);
// Cells of the line that start before byte `col` (past the end: all).
std::int32_t cells_before(const std::string& line, std::int32_t col, const std::vector<CellStop>* stops = nullptr);
// The byte offset of cell `cell`; the line's length past its last cell.
std::int32_t cell_offset(const std::string& line, std::int32_t cell);

// A named colour set: colour 0 the ground, colour 1 + k that of token kind k.
struct EditorTheme {
    const char* name;
    std::uint32_t colors[18];
    std::uint32_t token(TokenKind k) const { return colors[1 + static_cast<int>(k)]; }
};

// The process-wide editor theme; set by exact name, false for none.
bool set_editor_theme(const std::string& name);
const EditorTheme& editor_theme();

// The key under which a line's tokens are kept (with its length and the
// state it starts in).
std::uint64_t line_hash(const std::string& line);

struct HighlightCacheEntry {
    bool valid = false;
    std::uint64_t hash = 0;
    std::uint64_t length = 0;
    LineState state_in, state_out;
    std::vector<Token> tokens;
    // Cell stops of a long line, under their own key: the tokens also
    // depend on the state the line starts in, the stops do not.
    bool stops_valid = false;
    std::uint64_t stops_hash = 0, stops_length = 0;
    std::vector<CellStop> stops;
};

// What a press asks of the pane.
struct ClickResult {
    std::string message;
    std::string command;
    bool drag = false;
};

// One press target of the change-review pane (edges inclusive).
struct ReviewTarget {
    std::int32_t top = 0, bottom = 0, left = 0, right = 0;
    std::int32_t file = -1, hunk = -1;
    bool toggle_collapse = false, toggle_hunk = false, commit = false, abort = false;
};

namespace keys {
inline constexpr int backspace = 8, tab = 9, ret = 13, escape = 27, del = 127, up = 4096,
                     down = 4097, left = 4098, right = 4099, home = 4100, end = 4101,
                     page_up = 4102, page_down = 4103, f1 = 4112, f12 = 4123, ctrl_space = 4128;
constexpr int ctrl(char letter) { return letter - 'a' + 1; }
}  // namespace keys

class CodeEditor {
public:
    explicit CodeEditor(EditorHost host);
    ~CodeEditor();
    CodeEditor(const CodeEditor&) = delete;
    CodeEditor& operator=(const CodeEditor&) = delete;

    // The active buffer.
    std::vector<std::string> lines;
    std::string path;
    bool modified = false;
    std::int32_t cursor_line = 0, cursor_col = 0, scroll_line = 0, scroll_col = 0;
    std::string line_ending = "\n";
    bool final_newline = true;
    Language language = lang::Text;
    bool preview = false;
    std::uint64_t disk_hash = 0;
    bool changed_on_disk = false;
    std::uint64_t disk_checked_ms = 0;

    std::int32_t anchor_line = -1, anchor_col = -1;

    std::vector<UndoSnapshot> undo_stack, redo_stack;
    std::uint64_t last_edit_ms = 0;

    std::vector<Document> documents;
    std::int32_t active_document = -1;

    std::string status;
    bool prompt_open = false;
    std::string prompt;
    std::uint64_t prompt_cursor = 0;
    std::vector<std::string> prompt_history;
    std::int32_t history_pos = 0;
    std::string last_search, last_replace;
    std::string folder;
    std::vector<std::string> folder_entries;
    std::vector<bool> folder_is_dir;
    std::int32_t folder_scroll = 0;

    bool reviewing = false;
    TransactionManifest manifest;
    std::int32_t review_hunk = 0, review_file = 0, review_scroll = 0;
    std::vector<ReviewTarget> review_targets;

    std::vector<HighlightCacheEntry> highlight_cache;

    std::vector<LspDiagnostic> diagnostics;
    std::shared_ptr<LspClient> lsp;
    std::string lsp_path, lsp_tried_path;
    std::int32_t lsp_version = 0;
    std::uint64_t lsp_sent_hash = 0;
    std::uint64_t lsp_dirty_ms = 0;
    bool completion_open = false;
    std::int32_t completion_index = 0;
    std::vector<LspCompletionItem> completion_shown, completion_all;
    bool info_open = false;
    std::string info_text;
    bool references_open = false;
    std::int32_t reference_index = 0;
    std::vector<LspLocation> references;

    EditorHost editor_host;
    // The clock undo merging and the disk watch read; tests replace it.
    std::function<std::uint64_t()> now_ms = editor_now_ms;

    // Editing, selection, undo, buffers and hit tests (code_editor.cpp).
    bool edit_key(int key, bool shift, bool alt);
    void insert_text(const std::string& text);
    bool delete_selection();
    void delete_line();
    void indent_lines(bool outdent);
    void paste_text(const std::string& text);
    bool has_selection() const;
    void begin_selection();
    void clear_selection();

    void push_undo(bool merge_typing);
    bool undo();
    bool redo();

    void switch_document(int index);
    int find_document(const std::string& p) const;
    void park_document();

    EditorLayout layout(std::int32_t width, std::int32_t height) const;
    bool hit_test(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y,
                  std::int32_t& line, std::int32_t& col) const;
    void click_to(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y);

    // The view: painting a frame and where a press lands (editor_view.cpp;
    // draw_preview in markdown_preview.cpp).
    void draw(PixelTarget& target, const PointerState& pointer);
    ClickResult click(std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y,
                      bool shift);
    void scroll_wheel(std::int32_t steps, std::int32_t width, std::int32_t height, std::int32_t x,
                      std::int32_t y);
    void draw_preview(PixelTarget& target, std::int32_t y, std::int32_t height, std::int32_t x,
                      std::int32_t width);

    // Change review (review_pane.cpp).
    void draw_review(PixelTarget& target, std::int32_t y, std::int32_t height, std::int32_t x,
                     std::int32_t width);
    bool review_press(std::int32_t x, std::int32_t y);
    bool review_key(int code, bool shift);

    // The host, completion and hover replies (code_editor.cpp).
    hal::PlatformHost* require_host();
    void filter_completions(const std::vector<LspCompletionItem>& items, bool explicit_request);
    void on_hover_reply(const LspHoverInfo& info);

    // Command line and text operations (editor_text_ops.cpp).
    bool prompt_key(int key, bool word_wise);
    void prompt_insert(const std::string& text, std::size_t limit);
    bool prompt_kill_to_end();
    bool prompt_kill_to_start();
    bool prompt_home();
    bool prompt_end();
    bool prompt_word_left();
    SelectionRange selection_range() const;
    std::string selected_text() const;
    std::int32_t replace_all(const std::string& from, const std::string& to);
    static bool same_file(const std::string& a, const std::string& b);
    std::string resolve_path(const std::string& p) const;

    // Commands and keys (editor_commands.cpp).
    void execute_command(const std::string& line);
    KeyAction handle_key(int code, bool shift, bool alt);
    bool find(const std::string& text, bool forward);
    void close_document(int index);

    // Files (editor_files.cpp).
    bool open_file(const std::string& p);
    bool save(const std::string& p, bool force);
    void show_folder(const std::string& folder_path);
    void folder_up();
    void check_disk();

    // Per-frame work and typed text (editor_files.cpp).
    void tick();
    void on_text(const std::string& text);
    // The language server (editor_language.cpp).
    // Brings the server's copy of the active buffer up to date and returns
    // the client serving it, or none; force sends a pending change at once
    // and looks a client up again for a path already tried.
    std::shared_ptr<LspClient> lsp_sync(bool force);
    std::string lsp_unavailable_reason() const;
    // Ctrl+Space, F1, F12 and Shift+F12: ask the server at the cursor.
    void complete();
    void request_hover();
    void request_definition();
    void request_references();
    void on_definition_reply(const std::vector<LspLocation>& found, const std::string& asked_path);
    void on_references_reply(const std::vector<LspLocation>& found);

    std::weak_ptr<CodeEditor> self;

private:
    // Undo steps, completion and references (code_editor.cpp).
    bool step_history(std::vector<UndoSnapshot>& from, std::vector<UndoSnapshot>& to, const char* done,
                      const char* empty);
    void accept_completion();
    void jump_to_reference();
    void keep_active_buffer();
    // Command helpers (editor_commands.cpp).
    void new_buffer(const std::string& p);
    void reload();
    void run_prompt(KeyAction& action);
    void walk_history(bool up);
    // Folders and file bytes (editor_files.cpp).
    void list_folder_entries(std::vector<std::string>& dirs, std::vector<std::string>& files, bool up);
    void show_local_folder(const std::string& folder_path);
    void show_remote_folder(const std::string& folder_path);
    bool read_bytes(const std::string& p, std::string& bytes);
    bool write_bytes(const std::string& target, const std::string& content);
    void load_buffer(const std::string& p, const std::string& bytes);
    // Painting steps and the token cache (editor_view.cpp).
    void draw_text_area(PixelTarget& t, const EditorLayout& l, const PointerState& pointer,
                        std::int32_t dc);
    void draw_popups(PixelTarget& t, const EditorLayout& l, std::int32_t dc);
    void draw_bottom_bar(PixelTarget& t, const LspDiagnostic* cursor_diag);
    const std::vector<Token>& cached_tokens(std::size_t line, LineState& state);
    // The stops of a long line, kept while it is unchanged; null for a short one.
    const std::vector<CellStop>* line_stops(std::size_t line);
    // (review_pane.cpp)
    void commit_review(bool by_key);
};

std::shared_ptr<CodeEditor> make_code_editor(EditorHost host);
// The text a server is sent: every line followed by "\n".
std::string join_lines(const std::vector<std::string>& lines);
std::uint64_t lsp_text_hash(const std::string& text);
// Hands a server's diagnostics of one file to every editor showing it.
void deliver_diagnostics(const std::string& path, const std::vector<LspDiagnostic>& list);
// The editors alive in this process, for those that look at the others.
std::vector<std::weak_ptr<CodeEditor>>& live_editors();

}  // namespace ovex::userland
