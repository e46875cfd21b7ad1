/*
 * Runs language servers as child processes and talks JSON-RPC with them over their standard input
 * and output. A reader thread cuts the byte stream into message bodies and queues them under the
 * client's lock; poll() takes them out and runs the diagnostics and reply callbacks on its
 * caller's thread. Requests and document notifications are held back until the server has answered
 * "initialize", then go out in their original order. Free functions convert between paths and
 * URIs, between byte and UTF-16 columns, and from JSON results to plain structs. A registry keeps
 * one client per language and root folder and replaces a client whose server has ended.
 */
#include "editor/lsp_client.h"

#include <cstring>

#include "hal/editor_paths.h"
#include "hal/process.h"
#include "hal/self.h"

namespace ovex::userland {

using text::JsonKind;
using text::JsonTree;

namespace {

// ---------------------------------------------------------------------------
// Server table

struct LockGuard {
    // Holds the mutex for the guard's scope, so early returns also release it. Copying is deleted
    // because a second guard on the same mutex would unlock it twice.
    explicit LockGuard(hal::Mutex& m) : m_(m) { m_.lock(); }
    ~LockGuard() { m_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    hal::Mutex& m_;
};

hal::Mutex& server_command_lock() {
    static hal::Mutex* m = new hal::Mutex;  // lives until the process ends
    return *m;
}

// Read or changed only while server_command_lock() is held; the function itself takes no lock.
// Like the mutex it is never destroyed, so it can still be used while other statics are being torn
// down.
std::map<Language, std::string>& server_command_overrides() {
    static auto* m = new std::map<Language, std::string>;
    return *m;
}

// Plain range tests give the same answer in every locale and accept negative char values, which
// the <cctype> functions do not.
bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Returns 0 to 15, or -1 when c is no hex digit, which lets uri_to_path test and decode with one
// function: 'f' gives 5 + 10 = 15.
int hex_value(char c) {
    if (ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// C and C++ map to the same kind. NoServer makes LspRegistry::get_or_start return null without
// trying to launch anything.
LspServerKind server_kind_for(Language language) {
    switch (language) {
        case lang::C:
        case lang::Cpp:
            return LspServerKind::Clangd;
        case lang::JavaScript:
        case lang::TypeScript:
            return LspServerKind::TypeScriptServer;
        case lang::Python:
            return LspServerKind::Pylsp;
        case lang::Go:
            return LspServerKind::Gopls;
        case lang::Rust:
            return LspServerKind::RustAnalyzer;
        case lang::Velth:
            return LspServerKind::VelthServer;
        default:
            return LspServerKind::NoServer;
    }
}

// Gives the program name alone; start() appends the arguments that some kinds need to speak over
// standard input and output.
std::string default_server_command(LspServerKind kind) {
    switch (kind) {
        case LspServerKind::Clangd:
            return "clangd";
        case LspServerKind::TypeScriptServer:
            return "typescript-language-server";
        case LspServerKind::Pylsp:
            return "pylsp";
        case LspServerKind::Gopls:
            return "gopls";
        case LspServerKind::RustAnalyzer:
            return "rust-analyzer";
        case LspServerKind::VelthServer:
            return "velth";
        case LspServerKind::NoServer:
            break;
    }
    return "";
}

// An empty command removes the override and so brings the default back. Clients that already exist
// keep the command they were constructed with.
void set_server_command(Language language, const std::string& command) {
    LockGuard hold(server_command_lock());
    if (command.empty())
        server_command_overrides().erase(language);
    else
        server_command_overrides()[language] = command;
}

// Returns a copy made under the lock, so the caller never holds a reference into the shared map.
// Empty can only mean "no override", since set_server_command never stores an empty string.
std::string server_command_override(Language language) {
    LockGuard hold(server_command_lock());
    auto it = server_command_overrides().find(language);
    return it == server_command_overrides().end() ? std::string() : it->second;
}

std::string server_command_for(Language language) {
    std::string cmd = server_command_override(language);
    return cmd.empty() ? default_server_command(server_kind_for(language)) : cmd;
}

// The whole string is looked up as one program name; it is not split into a program and arguments
// here.
bool server_available(const std::string& command) {
    return !command.empty() && !hal::find_on_path({command}).empty();
}

// ---------------------------------------------------------------------------
// URIs and columns

std::string path_to_uri(const std::string& path) {
    // A string that is already a file URI passes through untouched, which keeps its percent signs
    // from being encoded a second time.
    if (path.size() >= 7 && path.starts_with("file://")) return path;
    const auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    const bool drive = path.size() >= 2 && ascii_alpha(path[0]) && path[1] == ':';
    const bool network = path.size() >= 2 && is_sep(path[0]) && is_sep(path[1]);
    // A leading slash makes a path absolute only where there are no drive letters; elsewhere
    // "/src" still depends on the current drive and goes through full_path below.
    const bool rooted = !hal::paths_have_drive_letters() && path.starts_with("/");
    std::string p = path;
    if (!drive && !network && !rooted) {
        // If the path cannot be resolved, the original text is encoded as it stands.
        std::string full = hal::full_path(path);
        if (!full.empty()) p = std::move(full);
    }
    for (char& c : p)
        if (c == '\\') c = '/';
    static const char hex[] = "0123456789ABCDEF";
    // Tested again because p may now be the resolved path, with a drive letter the argument did
    // not have.
    const bool has_drive = p.size() >= 2 && ascii_alpha(p[0]) && p[1] == ':';
    std::string encoded;
    encoded.reserve(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        // A colon stays literal only right after a drive letter; any other becomes %3A. Bytes
        // outside ASCII are encoded one by one, so the UTF-8 pair C3 A9 becomes %C3%A9.
        if (ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
            c == '/' || (c == ':' && i == 1 && has_drive)) {
            encoded.push_back(c);
        } else {
            // Without the unsigned cast, a byte of 0x80 or above could be negative where char is
            // signed, and the shift would index before the hex table.
            const auto b = static_cast<unsigned char>(c);
            encoded.push_back('%');
            encoded.push_back(hex[b >> 4]);
            encoded.push_back(hex[b & 15]);
        }
    }
    if (encoded.starts_with("//")) return "file:" + encoded;
    if (encoded.starts_with("/")) return "file://" + encoded;
    return "file:///" + encoded;
}

std::string uri_to_path(const std::string& uri) {
    // URIs of other schemes come back unchanged, so the result is not necessarily a path on disk.
    if (!uri.starts_with("file://")) return uri;
    const std::string rest = uri.substr(7);
    std::string d;
    d.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // An escape is decoded only when both hex digits are present; a stray or cut-off '%' is
        // kept as an ordinary character.
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            d.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
            i += 2;
        } else {
            d.push_back(rest[i]);
        }
    }
    // Checked after decoding, so "/c%3A/x" is recognised as well as "/c:/x". Both give "C:/x": the
    // upper-case letter makes the two spellings of a drive compare equal.
    if (d.size() >= 3 && d[0] == '/' && ascii_alpha(d[1]) && d[2] == ':') {
        d.erase(0, 1);
        if (d[0] >= 'a' && d[0] <= 'z') d[0] = static_cast<char>(d[0] - 'a' + 'A');
        return d;
    }
    if (d.empty() || d[0] == '/') return d;
    // What is left begins with a host name, so "srv/share/a" becomes the network path
    // "//srv/share/a", the reverse of the two-slash case in path_to_uri.
    return "//" + d;
}

namespace {

// The byte length of the UTF-8 sequence led by b (1 for a stray byte).
std::size_t sequence_length(unsigned char b) {
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up count as one, so the column loops
    // always move forward, even through invalid UTF-8.
    if (b >= 0xF0 && b < 0xF8) return 4;
    if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
    if (b >= 0xC0) return 2;
    return 1;
}

}  // namespace

// LSP counts columns in UTF-16 units by default, where a four-byte UTF-8 character takes two. With
// 'a', a four-byte character and 'b', byte column 5 gives 1 + 2 = 3. A column inside a character
// counts that whole character.
std::int32_t utf16_column(const std::string& line, std::int32_t byte_col) {
    if (byte_col <= 0) return byte_col;
    std::int32_t units = 0;
    std::size_t i = 0;
    const auto want = static_cast<std::size_t>(byte_col);
    while (i < want && i < line.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(line[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    // Columns past the end of the line keep their distance from it, one unit per byte: column 5 on
    // "ab" gives 2 + 3 = 5.
    return units + static_cast<std::int32_t>(want > i ? want - i : 0);
}

// The inverse of utf16_column: on the same three-character line, unit 3 gives byte 5. A unit that
// falls between the halves of a surrogate pair moves on to the end of that character.
std::int32_t byte_column(const std::string& line, std::int32_t units) {
    if (units <= 0) return units;
    std::size_t i = 0;
    std::int32_t seen = 0;
    while (seen < units && i < line.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(line[i]));
        seen += n == 4 ? 2 : 1;
        // A sequence cut short by the end of the line would otherwise carry the index past the
        // last byte.
        i = std::min(i + n, line.size());
    }
    return static_cast<std::int32_t>(i) + (units > seen ? units - seen : 0);
}

std::int32_t to_byte_column(const std::vector<std::string>& lines, std::int32_t line,
                            std::int32_t units) {
    // With no such line there is no text to measure against, so the column is returned
    // unconverted.
    if (line < 0 || line >= static_cast<std::int32_t>(lines.size())) return units;
    return byte_column(lines[line], units);
}

// ---------------------------------------------------------------------------
// Replies

std::string hover_text(const JsonTree& item) {
    // Servers send such text either as a bare string or as an object whose "value" holds it; both
    // forms are accepted, for completion documentation as well as for hovers.
    return item.kind == JsonKind::Object ? item.get("value").as_text() : item.as_text();
}

namespace {

std::int32_t int_of(const JsonTree& v, std::int64_t fallback = 0) {
    return static_cast<std::int32_t>(v.as_int(fallback));
}

// Columns are copied as the server sent them; to_byte_column converts them once the text of the
// line is at hand. diagnostics_of also uses this for the "range" of its entries.
LspLocation location_of(const JsonTree& v) {
    LspLocation l;
    l.uri = v.get("uri").as_text();
    l.path = uri_to_path(l.uri);
    const JsonTree& range = v.get("range");
    l.start_line = int_of(range.get("start").get("line"));
    l.start_character = int_of(range.get("start").get("character"));
    l.end_line = int_of(range.get("end").get("line"));
    l.end_character = int_of(range.get("end").get("character"));
    return l;
}

}  // namespace

std::vector<LspCompletionItem> completion_items(const JsonTree& result) {
    // The result may be an object with an "items" array or the bare array itself. Anything else,
    // such as null, yields an empty list.
    const JsonTree& list = result.has("items") ? result.get("items") : result;
    std::vector<LspCompletionItem> out;
    if (list.kind != JsonKind::Array) return out;
    for (const JsonTree& e : list.items) {
        LspCompletionItem item;
        item.label = e.get("label").as_text();
        if (e.has("detail")) item.detail = e.get("detail").as_text();
        // The label doubles as the text to insert when the server gives none.
        item.insert_text = e.has("insertText") ? e.get("insertText").as_text() : item.label;
        item.kind = e.has("kind") ? int_of(e.get("kind")) : 1;
        if (e.has("documentation")) item.documentation = hover_text(e.get("documentation"));
        out.push_back(std::move(item));
    }
    return out;
}

// single_object admits a lone location in place of an array, which a definition reply may contain;
// references are accepted only as an array.
std::vector<LspLocation> reply_locations(const JsonTree& result, bool single_object) {
    std::vector<LspLocation> out;
    if (result.kind == JsonKind::Array) {
        for (const JsonTree& e : result.items) out.push_back(location_of(e));
    } else if (single_object && result.kind == JsonKind::Object) {
        out.push_back(location_of(result));
    }
    return out;
}

LspHoverInfo hover_info(const JsonTree& result) {
    LspHoverInfo info;
    if (result.kind != JsonKind::Object || !result.has("contents")) return info;
    const JsonTree& contents = result.get("contents");
    if (contents.kind == JsonKind::Array) {
        for (const JsonTree& e : contents.items) {
            std::string t = hover_text(e);
            // Empty parts are skipped before the separator is added, so "int f()", "" and "Doc"
            // join as two lines with no blank one between.
            if (t.empty()) continue;
            if (!info.contents.empty()) info.contents += "\n";
            info.contents += t;
        }
    } else {
        info.contents = hover_text(contents);
    }
    return info;
}

std::vector<LspDiagnostic> diagnostics_of(const JsonTree& params) {
    std::vector<LspDiagnostic> out;
    const JsonTree& list = params.get("diagnostics");
    if (list.kind != JsonKind::Array) return out;
    for (const JsonTree& e : list.items) {
        LspDiagnostic d;
        d.message = e.get("message").as_text();
        d.severity = int_of(e.get("severity"), 1);
        d.source = e.has("source") ? e.get("source").as_text() : "lsp";
        // Only the range fields of this location are used; the file comes from the enclosing
        // notification, not from the entry.
        const LspLocation at = location_of(e);
        d.start_line = at.start_line;
        d.start_character = at.start_character;
        d.end_line = at.end_line;
        d.end_character = at.end_character;
        out.push_back(std::move(d));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Framing

void FrameReader::feed(const char* bytes, std::size_t count, std::vector<std::string>& out) {
    // Discards what remains of an oversized body announced in an earlier call. If the whole chunk
    // belongs to that body, count falls to zero and nothing is appended.
    if (skip_ > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, count));
        skip_ -= n;
        bytes += n;
        count -= n;
    }
    // buffer_ carries an unfinished frame from call to call. Within a call only start advances,
    // and the consumed bytes are erased once at the end, so many small frames in one read do not
    // each shift the buffer.
    buffer_.append(bytes, count);
    std::size_t start = 0;
    static const char kField[] = "Content-Length: ";
    constexpr std::size_t kMaxHeader = 64 * 1024;
    while (buffer_.size() - start > 3) {
        const std::size_t head_end = buffer_.find("\r\n\r\n", start);
        if (head_end == std::string::npos) {
            // Output that never ends a header block is not held for ever;
            // the last bytes may still begin a terminator.
            if (buffer_.size() - start > kMaxHeader) start = buffer_.size() - 3;
            break;
        }
        const std::string_view head(buffer_.data() + start, head_end - start);
        // The field is searched for in the whole block, so other header lines may come before it.
        // 16 is the length of kField without its terminating zero, which sizeof counts, hence the
        // "- 1" below.
        const std::size_t field = head.size() >= 16 ? head.find(kField) : std::string_view::npos;
        std::uint64_t length = 0;
        bool valid = false;
        if (field != std::string_view::npos) {
            std::size_t i = field + sizeof kField - 1;
            while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
            for (; i < head.size() && ascii_digit(head[i]); ++i) {
                valid = true;
                length = length * 10 + static_cast<std::uint64_t>(head[i] - '0');
                // A length past 32 bits names no frame this reader can follow.
                if (length > 0xFFFFFFFFull) {
                    valid = false;
                    break;
                }
            }
        }
        const std::size_t body_at = head_end + 4;
        if (!valid) {
            start = body_at;  // a header block that announces nothing is dropped
            continue;
        }
        if (length > max_body) {
            // Too large to hold: the body is passed over as it arrives.
            const std::size_t here = buffer_.size() - body_at;
            if (here >= length) {
                start = body_at + static_cast<std::size_t>(length);
            } else {
                // With a limit of 50, an announced length of 100 and 30 body bytes here, skip_
                // becomes 70 and the buffer counts as fully consumed.
                skip_ = length - here;
                start = buffer_.size();
            }
            continue;
        }
        // The header stays in buffer_ with the partial body and is parsed again on the next call,
        // when more bytes have arrived.
        if (buffer_.size() - body_at < length) break;
        out.emplace_back(buffer_, body_at, static_cast<std::size_t>(length));
        start = body_at + static_cast<std::size_t>(length);
    }
    buffer_.erase(0, start);
}

// ---------------------------------------------------------------------------
// The client

LspClient::LspClient(LspServerKind kind, const std::string& cmd, const std::string& root_folder)
    : server_kind(kind),
      command(cmd.empty() ? default_server_command(kind) : cmd),
      root(root_folder.empty() ? "." : root_folder) {}

// The reader thread uses this object, so it must be joined before the members go away.
LspClient::~LspClient() {
    stop();
}

// True means the process was launched, or was already running; the handshake may still be pending.
// Messages sent in the meantime wait in outbox_.
bool LspClient::start() {
    if (running.load()) return true;
    if (!server_available(command)) return false;
    const std::string program = hal::find_on_path({command});
    if (program.empty()) return false;
    std::vector<std::string> argv{program};
    if (server_kind == LspServerKind::TypeScriptServer) argv.push_back("--stdio");
    if (server_kind == LspServerKind::VelthServer) argv.push_back("lsp");
    // What an earlier server left is released before a new one starts.
    stop();
    process_ = hal::ServerPipe::start(argv, root);
    if (!process_) return false;
    pid = process_->pid();
    // These two serve as open and closed markers, 0 and -1; the actual pipe belongs to process_.
    // They and running must be set before the thread starts, because read_loop tests them first
    // and would leave at once.
    stdin_fd.store(0);
    stdout_fd.store(0);
    running.exchange(true);
    // Closes the gate in queue_or_send for the new server, and the cleared outbox keeps messages
    // meant for an earlier one from reaching it.
    initialized = false;
    outbox_.clear();
    reader_ = hal::Thread([this] { read_loop(); });

    JsonTree params = JsonTree::new_object();
    params.set("processId",
               JsonTree::from_unsigned(static_cast<std::uint64_t>(hal::own_process_id())));
    params.set("rootUri", JsonTree::from_string(path_to_uri(root)));
    params.set("rootPath", JsonTree::from_string(root));
    params.set("capabilities", JsonTree::new_object());
    JsonTree init = JsonTree::new_object();
    init.set("jsonrpc", JsonTree::from_string("2.0"));
    // handle_message recognises the handshake reply by this id 0. The request goes straight
    // through send(), since queue_or_send would hold it back waiting for its own answer.
    init.set("id", JsonTree::from_unsigned(0));
    init.set("method", JsonTree::from_string("initialize"));
    init.set("params", std::move(params));
    send(init.to_json());
    return true;
}

// The order matters: the reader may be blocked in read_some, so the process is ended and the
// reader woken before the join, and process_ is released only after it, because read_loop still
// uses the pointer. On a client that was never started this only resets the markers.
void LspClient::stop() {
    running.exchange(false);
    if (process_) {
        process_->close_input();
        process_->end_process(500);
        pid = -1;
        process_->wake_reader();
    }
    if (reader_.joinable()) reader_.join();
    process_.reset();
    stdin_fd.store(-1);
    stdout_fd.store(-1);
}

void LspClient::send(const std::string& body) {
    if (stdin_fd.load() < 0 || !process_) return;
    // Content-Length counts bytes, which is what size() returns, not characters.
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t at = 0;
    while (at < frame.size()) {
        // A write may accept less than it was offered, so the loop goes on from the first
        // unwritten byte, offering at most 1 MiB at a time.
        const std::int64_t n =
            process_->write_some(frame.data() + at, std::min(kPiece, frame.size() - at));
        if (n <= 0) return;  // the rest of a frame a gone server cannot read
        at += static_cast<std::size_t>(n);
    }
}

// Runs on the reader thread. It leaves parsing and callbacks to poll() and shares only complete
// bodies, under lock_.
void LspClient::read_loop() {
    FrameReader frames;
    std::vector<std::string> bodies;
    char buffer[4096];
    while (running.load() && stdout_fd.load() >= 0) {
        const std::int64_t n = process_->read_some(buffer, sizeof buffer);
        if (n <= 0) {
            // Records that the server's output has ended, so the registry and start() know that a
            // new process is needed.
            running.exchange(false);
            break;
        }
        frames.feed(buffer, static_cast<std::size_t>(n), bodies);
        if (!bodies.empty()) {
            LockGuard hold(lock_);
            for (auto& b : bodies) incoming_.push_back(std::move(b));
        }
        bodies.clear();
    }
}

// Each batch is swapped out under the lock and handled without it, so the reader is not held up
// and callbacks may issue new requests. Further passes pick up messages that arrived meanwhile;
// the limit of five lets the caller go on even when a server keeps sending.
void LspClient::poll() {
    for (int pass = 0; pass < 5; ++pass) {
        std::vector<std::string> batch;
        {
            LockGuard hold(lock_);
            batch.swap(incoming_);
        }
        if (batch.empty()) return;
        for (const std::string& body : batch) handle_message(body);
    }
}

// Sorts messages by two fields: a method without an id is a notification, a method with an id is a
// request from the server, and an id alone is a reply. A body that does not parse is dropped.
void LspClient::handle_message(const std::string& body) {
    Result<JsonTree> parsed = JsonTree::parse(body);
    if (!parsed.ok) return;
    const JsonTree& msg = parsed.value();
    const bool has_id = msg.has("id"), has_method = msg.has("method");
    if (has_method && !has_id) {
        if (msg.get("method").kind == JsonKind::String &&
            msg.get("method").text == "textDocument/publishDiagnostics") {
            const JsonTree& params = msg.get("params");
            const std::string file = uri_to_path(params.get("uri").as_text());
            std::vector<LspDiagnostic> list = diagnostics_of(params);
            // An empty list is delivered too, since that is how a server withdraws its earlier
            // diagnostics for a file.
            if (on_diagnostics) on_diagnostics(file, list);
        }
        return;
    }
    if (has_method && has_id) {
        // Every request from the server is answered with a null result, so it does not wait for a
        // reply. The id is echoed as received because JSON-RPC allows strings as well as numbers.
        JsonTree answer = JsonTree::new_object();
        answer.set("jsonrpc", JsonTree::from_string("2.0"));
        answer.set("id", msg.get("id"));
        answer.set("result", JsonTree());
        send(answer.to_json());
        return;
    }
    if (!has_id) return;
    // The fallback of 99 keeps an id that yields no integer from being taken for the handshake's
    // 0.
    if (msg.get("id").as_int(99) == 0 && !initialized) {
        initialized = true;
        // The protocol wants this notification before any other traffic, so it precedes the queued
        // messages, which follow in the order they were made.
        send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
        std::vector<std::string> queued = std::move(outbox_);
        outbox_.clear();
        for (const std::string& m : queued) send(m);
        return;
    }
    const bool is_error = msg.has("error") && !msg.has("result");
    if (!is_error && !msg.has("result")) return;
    const std::int64_t id = msg.get("id").as_int(0);
    // An error is passed on as a null result, so the caller still gets its callback, with an empty
    // list or empty hover text.
    const JsonTree& result = is_error ? JsonTree::null_value() : msg.get("result");
    CompletionCallback completion_cb;
    LocationsCallback definition_cb, references_cb;
    HoverCallback hover_cb;
    {
        LockGuard hold(lock_);
        // Moving the callback out and erasing its entry means it runs at most once. Ids come from
        // one counter shared by the four tables, so an id matches at most one of them; a reply
        // with an unknown id is ignored.
        const auto take = [id](auto& table, auto& into) {
            auto it = table.find(id);
            if (it == table.end()) return false;
            into = std::move(it->second);
            table.erase(it);
            return true;
        };
        if (!take(pending_completion_, completion_cb) &&
            !take(pending_definition_, definition_cb) && !take(pending_hover_, hover_cb) &&
            !take(pending_references_, references_cb))
            return;
    }
    // Called after the lock is released, because a callback may start another request and ask()
    // takes the same lock. At most one of the four is set here.
    if (completion_cb) completion_cb(completion_items(result));
    if (definition_cb) definition_cb(reply_locations(result, true));
    if (hover_cb) hover_cb(hover_info(result));
    if (references_cb) references_cb(reply_locations(result, false));
}

// Messages are serialised when queued, so later changes to the document do not alter what is sent.
void LspClient::queue_or_send(const JsonTree& message) {
    if (initialized)
        send(message.to_json());
    else
        outbox_.push_back(message.to_json());
}

namespace {

JsonTree notification(const char* method, JsonTree params) {
    JsonTree m = JsonTree::new_object();
    m.set("jsonrpc", JsonTree::from_string("2.0"));
    m.set("method", JsonTree::from_string(method));
    m.set("params", std::move(params));
    return m;
}

JsonTree document_of(const std::string& path) {
    JsonTree doc = JsonTree::new_object();
    doc.set("uri", JsonTree::from_string(path_to_uri(path)));
    return doc;
}

// Negative values become 0; the cast to unsigned would otherwise turn -1 into
// 18446744073709551615.
JsonTree number(std::int64_t n) {
    return JsonTree::from_unsigned(static_cast<std::uint64_t>(n < 0 ? 0 : n));
}

}  // namespace

// Opens the document at version 1; the versions handed to did_change should go up from there, as
// the protocol requires.
void LspClient::did_open(const std::string& path, Language language, const std::string& text) {
    JsonTree doc = document_of(path);
    doc.set("languageId", JsonTree::from_string(language_name(language)));
    doc.set("version", JsonTree::from_unsigned(1));
    doc.set("text", JsonTree::from_string(text));
    JsonTree params = JsonTree::new_object();
    params.set("textDocument", std::move(doc));
    queue_or_send(notification("textDocument/didOpen", std::move(params)));
}

void LspClient::did_change(const std::string& path, const std::string& text, std::int32_t version) {
    JsonTree doc = document_of(path);
    doc.set("version", number(version));
    // A change without a range replaces the entire document, so text must be the full new content
    // and not just the edited part.
    JsonTree change = JsonTree::new_object();
    change.set("text", JsonTree::from_string(text));
    JsonTree changes = JsonTree::new_array();
    changes.push(std::move(change));
    JsonTree params = JsonTree::new_object();
    params.set("textDocument", std::move(doc));
    params.set("contentChanges", std::move(changes));
    queue_or_send(notification("textDocument/didChange", std::move(params)));
}

void LspClient::did_close(const std::string& path) {
    JsonTree params = JsonTree::new_object();
    params.set("textDocument", document_of(path));
    queue_or_send(notification("textDocument/didClose", std::move(params)));
}

// Line and character go out as given, apart from negatives becoming 0. The protocol counts both
// from zero and characters in UTF-16 units, so a byte column has to go through utf16_column first.
JsonTree LspClient::request(std::int64_t id, const char* method, const std::string& path,
                            std::int32_t line, std::int32_t character) {
    JsonTree position = JsonTree::new_object();
    position.set("line", number(line));
    position.set("character", number(character));
    JsonTree params = JsonTree::new_object();
    params.set("textDocument", document_of(path));
    params.set("position", std::move(position));
    // Only this method takes a context; with it the declaration is listed among the references.
    if (std::strcmp(method, "textDocument/references") == 0) {
        JsonTree context = JsonTree::new_object();
        context.set("includeDeclaration", JsonTree::from_bool(true));
        params.set("context", std::move(context));
    }
    JsonTree m = JsonTree::new_object();
    m.set("jsonrpc", JsonTree::from_string("2.0"));
    m.set("id", JsonTree::from_unsigned(static_cast<std::uint64_t>(id)));
    m.set("method", JsonTree::from_string(method));
    m.set("params", std::move(params));
    return m;
}

// The callback is stored before the request goes out, so a reply handled on another thread finds
// it. The lock is dropped before sending: a blocked write would otherwise stop the reader from
// draining the server's output, and both sides could wait on each other.
template <class Table, class Callback>
std::int64_t LspClient::ask(Table& table, Callback cb, const char* method, const std::string& path,
                            std::int32_t line, std::int32_t character) {
    const std::int64_t id = next_id_.fetch_add(1);
    {
        LockGuard hold(lock_);
        table[id] = std::move(cb);
    }
    queue_or_send(request(id, method, path, line, character));
    return id;
}

// The table chosen here and in the three calls below decides how handle_message decodes the reply.
// The returned id is the one the request carries.
std::int64_t LspClient::completion(const std::string& path, std::int32_t line,
                                   std::int32_t character, CompletionCallback cb) {
    return ask(pending_completion_, std::move(cb), "textDocument/completion", path, line,
               character);
}

std::int64_t LspClient::definition(const std::string& path, std::int32_t line,
                                   std::int32_t character, LocationsCallback cb) {
    return ask(pending_definition_, std::move(cb), "textDocument/definition", path, line,
               character);
}

std::int64_t LspClient::hover(const std::string& path, std::int32_t line, std::int32_t character,
                              HoverCallback cb) {
    return ask(pending_hover_, std::move(cb), "textDocument/hover", path, line, character);
}

std::int64_t LspClient::references(const std::string& path, std::int32_t line,
                                   std::int32_t character, LocationsCallback cb) {
    return ask(pending_references_, std::move(cb), "textDocument/references", path, line,
               character);
}

// ---------------------------------------------------------------------------
// Registry

std::shared_ptr<LspClient> LspRegistry::get_or_start(Language language, const std::string& root) {
    // Held through the launch as well, so two callers asking for the same key cannot start two
    // servers.
    LockGuard hold(lock_);
    // An empty root and "." share one entry, matching the client's own default.
    const std::string key_root = root.empty() ? "." : root;
    auto it = clients_.find({language, key_root});
    if (it != clients_.end() && it->second->running.load()) return it->second;
    const LspServerKind kind = server_kind_for(language);
    if (kind == LspServerKind::NoServer) return nullptr;
    // The override may be empty, in which case the constructor falls back to the default command
    // for the kind.
    auto client = std::make_shared<LspClient>(kind, server_command_override(language), key_root);
    if (!client->start()) return nullptr;
    // Stored only after a successful start, so a failed launch is tried again on the next call.
    // This also replaces a client that has stopped; the old one is destroyed when its last holder
    // lets go.
    clients_[{language, key_root}] = client;
    return client;
}

LspRegistry::~LspRegistry() { stop_all(); }

void LspRegistry::stop_all() {
    LockGuard hold(lock_);
    // Stopped explicitly because callers may still hold shared pointers, and clearing the map
    // alone would leave those servers running.
    for (auto& [key, client] : clients_) client->stop();
    clients_.clear();
}

// Counts entries, including clients whose server has ended but which have not been replaced yet.
std::size_t LspRegistry::size() {
    LockGuard hold(lock_);
    return clients_.size();
}

// Built on first use and destroyed at normal process exit, when its destructor stops the remaining
// servers.
LspRegistry& lsp_registry() {
    static LspRegistry registry;
    return registry;
}

}  // namespace ovex::userland
