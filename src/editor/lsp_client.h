// The language-server client: one server process per language and root
// folder, spoken to in framed JSON-RPC over its standard input and output.
// The reader thread only cuts frames; every message is handled, and every
// callback runs, inside poll on the editor's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/code_editor.h"
#include "editor/highlight.h"
#include "hal/server_pipe.h"
#include "hal/thread.h"
#include "text/json_tree.h"

namespace ovex::userland {

enum class LspServerKind : std::int32_t {
    Clangd = 0,
    TypeScriptServer = 1,
    Pylsp = 2,
    Gopls = 3,
    RustAnalyzer = 4,
    VelthServer = 5,
    NoServer = 6,
};

LspServerKind server_kind_for(Language language);
std::string default_server_command(LspServerKind kind);
// An empty command erases the language's override.
void set_server_command(Language language, const std::string& command);
std::string server_command_override(Language language);
// The override, else the kind's default; empty for a language without one.
std::string server_command_for(Language language);
bool server_available(const std::string& command);

// Document names on the wire. Bytes other than unreserved ones, "/" and a
// drive's ":" are percent-encoded, so "#", "%" and spaces name the file.
std::string path_to_uri(const std::string& path);
std::string uri_to_path(const std::string& uri);
std::string hover_text(const text::JsonTree& item);

// The protocol counts a line's characters in UTF-16 units; the editor in
// bytes. Columns past the line's end keep their excess.
std::int32_t utf16_column(const std::string& line, std::int32_t byte_column);
std::int32_t byte_column(const std::string& line, std::int32_t utf16_column);

// A server column on line `line` of `lines` in bytes; lines the buffer does
// not have keep the column as sent.
std::int32_t to_byte_column(const std::vector<std::string>& lines, std::int32_t line,
                            std::int32_t units);

// Replies turned into the editor's records.
std::vector<LspCompletionItem> completion_items(const text::JsonTree& result);
// A single location object counts only for a definition.
std::vector<LspLocation> reply_locations(const text::JsonTree& result, bool single_object);
LspHoverInfo hover_info(const text::JsonTree& result);
std::vector<LspDiagnostic> diagnostics_of(const text::JsonTree& params);

// Cuts Content-Length frames out of the server's output as it arrives.
class FrameReader {
  public:
    // A frame announcing more than this is skipped without being held.
    static constexpr std::uint64_t max_body = 64u << 20;
    // Appends the bodies completed by these bytes to out.
    void feed(const char* bytes, std::size_t count, std::vector<std::string>& out);

  private:
    std::string buffer_;
    std::uint64_t skip_ = 0;  // bytes of a dropped body still to come
};

using CompletionCallback = std::function<void(const std::vector<LspCompletionItem>&)>;
using LocationsCallback = std::function<void(const std::vector<LspLocation>&)>;
using HoverCallback = std::function<void(const LspHoverInfo&)>;
using DiagnosticsCallback =
    std::function<void(const std::string& path, const std::vector<LspDiagnostic>&)>;

class LspClient {
  public:
    LspClient(LspServerKind kind, const std::string& command, const std::string& root);
    ~LspClient();
    LspClient(const LspClient&) = delete;
    LspClient& operator=(const LspClient&) = delete;

    LspServerKind server_kind;
    std::string command;
    std::string root;
    std::atomic<bool> running{false};
    std::int32_t pid = -1;
    // Open markers of the two pipes: -1 closed, 0 open.
    std::atomic<std::int32_t> stdin_fd{-1}, stdout_fd{-1};
    DiagnosticsCallback on_diagnostics;
    bool initialized = false;

    bool start();
    void stop();
    void poll();
    void send(const std::string& body);

    void did_open(const std::string& path, Language language, const std::string& text);
    void did_change(const std::string& path, const std::string& text, std::int32_t version);
    void did_close(const std::string& path);
    // line and character go out as given.
    std::int64_t completion(const std::string& path, std::int32_t line, std::int32_t character,
                            CompletionCallback cb);
    std::int64_t definition(const std::string& path, std::int32_t line, std::int32_t character,
                            LocationsCallback cb);
    std::int64_t hover(const std::string& path, std::int32_t line, std::int32_t character,
                       HoverCallback cb);
    std::int64_t references(const std::string& path, std::int32_t line, std::int32_t character,
                            LocationsCallback cb);

  private:
    void read_loop();
    void handle_message(const std::string& body);
    void queue_or_send(const text::JsonTree& message);
    // Draws an id, files the callback under it, then sends or queues.
    template <class Table, class Callback>
    std::int64_t ask(Table& table, Callback cb, const char* method, const std::string& path,
                     std::int32_t line, std::int32_t character);
    text::JsonTree request(std::int64_t id, const char* method, const std::string& path,
                              std::int32_t line, std::int32_t character);

    std::unique_ptr<hal::ServerPipe> process_;
    hal::Thread reader_;
    std::atomic<std::int64_t> next_id_{1};
    hal::Mutex lock_;
    std::vector<std::string> incoming_;
    std::map<std::int64_t, CompletionCallback> pending_completion_;
    std::map<std::int64_t, LocationsCallback> pending_definition_;
    std::map<std::int64_t, HoverCallback> pending_hover_;
    std::map<std::int64_t, LocationsCallback> pending_references_;
    std::vector<std::string> outbox_;
};

class LspRegistry {
  public:
    LspRegistry() = default;
    // The process is ending: every server still registered is ended as stop
    // ends it, also those an editor pane still holds.
    ~LspRegistry();
    LspRegistry(const LspRegistry&) = delete;
    LspRegistry& operator=(const LspRegistry&) = delete;
    std::shared_ptr<LspClient> get_or_start(Language language, const std::string& root);
    void stop_all();
    std::size_t size();

  private:
    hal::Mutex lock_;
    std::map<std::pair<Language, std::string>, std::shared_ptr<LspClient>> clients_;
};

LspRegistry& lsp_registry();

}  // namespace ovex::userland
