// velth lsp: a language server over standard input and output, with
// Content-Length framing, diagnostics from the compiler, formatting,
// document symbols and completion.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/devtools.h"
#include "core/compiler/compile.h"
#include "core/vm/vm.h"
#include "hal/self.h"
#include "hal/stdio_link.h"

namespace velth_cli {

using ovex::hal::JsonValue;

namespace {

// An empty array, which the editor reads as "nothing found", where a default JsonValue would go
// out as null.
JsonValue json_array() {
    JsonValue v;
    v.kind = JsonValue::kArray;
    return v;
}

JsonValue json_null() { return JsonValue(); }

// Errors may come along with a function, so both are looked at.
bool compiles(const ovex::userland::velth::CompileResult& r) { return r.fn && r.errors.empty(); }

JsonValue initialize_result() {
    JsonValue sync = JsonValue::object();
    sync.set("openClose", JsonValue::from_bool(true));
    // 1 is full sync in the protocol: each change brings the whole text. The didChange branch of
    // lsp_serve depends on this, as it stores the text of a change as the complete document.
    sync.set("change", JsonValue::from_int(1));
    sync.set("save", JsonValue::from_bool(true));
    JsonValue caps = JsonValue::object();
    caps.set("textDocumentSync", std::move(sync));
    caps.set("documentFormattingProvider", JsonValue::from_bool(true));
    caps.set("documentSymbolProvider", JsonValue::from_bool(true));
    caps.set("completionProvider", JsonValue::object());
    JsonValue info = JsonValue::object();
    info.set("name", JsonValue::from_string("velth"));
    info.set("version", JsonValue::from_string("0.1.0"));
    JsonValue result = JsonValue::object();
    result.set("capabilities", std::move(caps));
    result.set("serverInfo", std::move(info));
    return result;
}

// Answers with one edit that replaces the whole document, or with no edits when the document is
// not open, cannot be formatted or is already in form.
JsonValue formatting_edits(const std::map<std::string, std::string>& docs, const std::string& uri) {
    JsonValue edits = json_array();
    auto it = docs.find(uri);
    if (it == docs.end()) return edits;
    const std::string& text = it->second;
    std::string formatted;
    if (!format_source(text, formatted) || formatted == text) return edits;
    // The text must compile both before and after formatting. Broken source is left as the user
    // typed it, and a formatted result that no longer compiles is never sent.
    if (!compiles(ovex::userland::velth::compile(text, uri, false))) return edits;
    if (!compiles(ovex::userland::velth::compile(formatted, uri, false))) return edits;
    std::int64_t lines = 0;
    for (char c : text)
        if (c == '\n') lines++;
    JsonValue range = JsonValue::object();
    range.set("start", lsp_position(0, 0));
    range.set("end", lsp_position(lines + 1, 0));
    JsonValue edit = JsonValue::object();
    edit.set("range", std::move(range));
    edit.set("newText", JsonValue::from_string(std::move(formatted)));
    edits.push(std::move(edit));
    return edits;
}

JsonValue document_symbols(const std::map<std::string, std::string>& docs, const std::string& uri) {
    JsonValue out = json_array();
    auto it = docs.find(uri);
    if (it == docs.end()) return out;
    for (const LspSymbol& s : lsp_document_symbols(it->second)) {
        JsonValue sym = JsonValue::object();
        sym.set("name", JsonValue::from_string(s.name));
        // Protocol symbol kinds: 12 is a function, 13 a variable. Completion numbers its kinds
        // differently, so these cannot be shared with completion_items.
        sym.set("kind", JsonValue::from_int(s.is_function ? 12 : 13));
        sym.set("range", lsp_line_range(s.line));
        // The protocol wants the selection inside the full range; using the same line for both
        // meets that.
        sym.set("selectionRange", lsp_line_range(s.line));
        out.push(std::move(sym));
    }
    return out;
}

// Offers every name whatever stands at the cursor and leaves the narrowing to the editor. A
// document that is not open still gets the built-in names.
JsonValue completion_items(const std::map<std::string, std::string>& docs, const std::string& uri) {
    JsonValue out = json_array();
    for (const std::string& name : lsp_builtin_names()) {
        JsonValue item = JsonValue::object();
        item.set("label", JsonValue::from_string(name));
        item.set("kind", JsonValue::from_int(3));
        out.push(std::move(item));
    }
    auto it = docs.find(uri);
    if (it != docs.end()) {
        for (const LspSymbol& s : lsp_document_symbols(it->second)) {
            JsonValue item = JsonValue::object();
            item.set("label", JsonValue::from_string(s.name));
            // Protocol completion kinds: 3 is a function, 6 a variable.
            item.set("kind", JsonValue::from_int(s.is_function ? 3 : 6));
            out.push(std::move(item));
        }
    }
    return out;
}

// Diagnostics of the stored text; a document never opened reads as empty
// and is not added to the store.
void publish_stored(const std::map<std::string, std::string>& docs, const std::string& uri) {
    auto it = docs.find(uri);
    lsp_publish_diagnostics(uri, it == docs.end() ? std::string() : it->second);
}

}  // namespace

namespace {

// A file or string: never quiet, read as it comes.
class FileInput final : public LspInput {
  public:
    explicit FileInput(std::FILE* in) : in_(in) {}
    // Blocks until n bytes or the end have come and ignores the timeout, so it never gives the 0
    // that means silence. The end and a read error both give -1.
    int read(char* out, std::size_t n, int) override {
        const std::size_t got = std::fread(out, 1, n, in_);
        return got > 0 ? static_cast<int>(got) : -1;
    }

  private:
    std::FILE* in_;
};

// Standard input with waits that end, so a message that stops is seen.
class StdinInput final : public LspInput {
  public:
    // Gives the number of bytes copied, 0 when nothing came within the timeout, or -1 at the end
    // of input. It may give fewer bytes than asked for, so callers must loop.
    int read(char* out, std::size_t n, int timeout_ms) override {
        // The system is asked only when the buffer is used up, which keeps the byte-by-byte header
        // reading cheap.
        if (at_ == have_) {
            for (;;) {
                // A negative timeout means wait for as long as it takes. It is made of waits of
                // 60000 ms, and the loop starts another whenever one ends without input.
                const int got = ovex::hal::stdin_read(buffer_, sizeof buffer_, timeout_ms < 0 ? 60000 : timeout_ms);
                if (got < 0) return -1;
                if (got > 0) {
                    at_ = 0;
                    have_ = static_cast<std::size_t>(got);
                    break;
                }
                if (timeout_ms >= 0) return 0;
            }
        }
        const std::size_t take = std::min(n, have_ - at_);
        std::memcpy(out, buffer_ + at_, take);
        at_ += take;
        return static_cast<int>(take);
    }

  private:
    std::uint8_t buffer_[65536];
    // Bytes between at_ and have_ have been read but not handed out.
    std::size_t at_ = 0, have_ = 0;
};

// Whole seconds, rounded down: 30000 gives "30 s".
std::string seconds_text(int ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

// Reads headers a byte at a time up to the blank line, then exactly as many body bytes as they
// announce. False with an empty reason means the input ended cleanly between messages; the other
// failures give a reason. After a failure the input may stand in the middle of a message, so the
// caller cannot just read the next one.
bool lsp_read_message(LspInput& in, std::string& body, std::string* why, int quiet_ms) {
    std::string ignored;
    std::string& say = why ? *why : ignored;
    say.clear();
    bool have_length = false, begun = false;
    std::uint64_t length = 0;
    std::string digits;
    for (;;) {
        std::string line;
        for (;;) {
            char c = 0;
            // Between messages the server waits as long as the editor is
            // quiet; inside one, only so long.
            const int got = in.read(&c, 1, begun ? quiet_ms : -1);
            if (got < 0) {
                if (begun) say = "the input ended inside a message's headers";
                return false;
            }
            if (got == 0 && !begun) continue;  // an idle editor
            if (got == 0) {
                say = "a message's headers stopped: nothing came for " + seconds_text(quiet_ms);
                return false;
            }
            // From the first byte on, silence is limited by quiet_ms, and the end of input counts
            // as an error.
            begun = true;
            if (c == '\n') break;
            // A line that never ends would otherwise be held whole.
            if (line.size() == kLspMaxHeaderLine) {
                say = "a header line longer than " + std::to_string(kLspMaxHeaderLine) + " bytes";
                return false;
            }
            line += c;
        }
        // Lines end in CR LF; with the CR gone, the blank line that closes the headers is empty. A
        // bare LF works as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        // Other headers are read and passed over. If this one comes twice, the later one counts.
        if (line.size() >= 15 && line.compare(0, 15, "Content-Length:") == 0) {
            size_t i = 15;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
            std::uint64_t n = 0;
            bool overflow = false;
            digits.clear();
            for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++) {
                // Kept only for the error text, and cut at 40 so that an endless number does not
                // fill the log.
                if (digits.size() < 40) digits += line[i];
                // Digits stop being added once n is over the limit, so n cannot wrap around to a
                // small, acceptable value. With a limit of 1000, "99999" grows to 9999, the fifth
                // digit sets overflow, and length becomes 1001, which the check below refuses.
                if (n > kLspMaxBody) overflow = true;
                else n = n * 10 + static_cast<std::uint64_t>(line[i] - '0');
            }
            have_length = true;
            length = overflow ? kLspMaxBody + 1 : n;
        }
    }
    // Without a length there is no telling where the body ends and the next message begins.
    if (!have_length) {
        say = "a message without a Content-Length header";
        return false;
    }
    // Bounded so that a hostile header cannot make us allocate without limit.
    if (length > kLspMaxBody) {
        say = "a message whose Content-Length (" + (digits.size() < 40 ? digits : digits + "...") +
              " bytes) is over the " + std::to_string(kLspMaxBody) + " bytes this server reads";
        return false;
    }
    // A length of 0 gives an empty body and skips the loop.
    body.assign(static_cast<size_t>(length), '\0');
    std::size_t have = 0;
    while (have < body.size()) {
        // The wait starts anew with each read, so quiet_ms limits silence and not the total time:
        // a large body that keeps arriving slowly is still accepted.
        const int got = in.read(body.data() + have, body.size() - have, quiet_ms);
        if (got <= 0) {
            say = (got < 0 ? std::string("the input ended inside a message: ")
                           : std::string("a message's body stopped: ")) +
                  std::to_string(have) + " of its " + std::to_string(body.size()) + " bytes came" +
                  (got < 0 ? std::string() : ", then nothing for " + seconds_text(quiet_ms));
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

bool lsp_read_message(std::FILE* in, std::string& body, std::string* why) {
    // A new wrapper for each call loses nothing, because FileInput buffers no bytes of its own.
    // StdinInput does, and could not be used this way.
    FileInput input(in);
    return lsp_read_message(input, body, why);
}

bool lsp_read_message(std::string& body) { return lsp_read_message(stdin, body); }

void lsp_write_message(const JsonValue& message) {
    std::string text = message.write();
    // The length is in bytes, not characters. On Windows this relies on binary output having been
    // set, or the line ends would be rewritten.
    std::fprintf(stdout, "Content-Length: %zu\r\n\r\n", text.size());
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output to a pipe is held back until its buffer fills, so without the flush the editor would
    // go on waiting for the answer.
    std::fflush(stdout);
}

// The id goes back just as it came, since that is how the editor matches an answer to its request.
void lsp_send_result(const JsonValue& id, JsonValue result) {
    JsonValue msg = JsonValue::object();
    msg.set("jsonrpc", JsonValue::from_string("2.0"));
    msg.set("id", JsonValue(id));
    msg.set("result", std::move(result));
    lsp_write_message(msg);
}

void lsp_send_error(const JsonValue& id, std::int32_t code, const std::string& message) {
    JsonValue err = JsonValue::object();
    err.set("code", JsonValue::from_int(code));
    err.set("message", JsonValue::from_string(message));
    JsonValue msg = JsonValue::object();
    msg.set("jsonrpc", JsonValue::from_string("2.0"));
    msg.set("id", JsonValue(id));
    msg.set("error", std::move(err));
    lsp_write_message(msg);
}

// Carries no id, which is what makes it a notification: the editor sends no answer.
void lsp_notify(const std::string& method, JsonValue params) {
    JsonValue msg = JsonValue::object();
    msg.set("jsonrpc", JsonValue::from_string("2.0"));
    msg.set("method", JsonValue::from_string(method));
    msg.set("params", std::move(params));
    lsp_write_message(msg);
}

// Both numbers count from 0, as the protocol does; the compiler's lines and columns count from 1
// and must be shifted first.
JsonValue lsp_position(std::int64_t line, std::int64_t character) {
    JsonValue p = JsonValue::object();
    p.set("line", JsonValue::from_int(line));
    p.set("character", JsonValue::from_int(character));
    return p;
}

JsonValue lsp_line_range(std::int64_t line) {
    JsonValue r = JsonValue::object();
    r.set("start", lsp_position(line, 0));
    // The real line length is not known here. The protocol takes a character past the end of a
    // line as its end, so this large number means the whole line.
    r.set("end", lsp_position(line, 100000));
    return r;
}

// Compiles the text and turns each error into a diagnostic. A text without errors gives an empty
// list, and that matters: sending it is what clears the marks of an earlier version in the editor.
JsonValue lsp_diagnostics(const std::string& uri, const std::string& text) {
    auto compiled = ovex::userland::velth::compile(text, uri, false);
    JsonValue list = json_array();
    for (const auto& e : compiled.errors) {
        // An error with no line is shown on the first one.
        std::int64_t l = e.line <= 0 ? 0 : e.line - 1;
        JsonValue range;
        if (e.column <= 0) {
            range = lsp_line_range(l);
        } else {
            range = JsonValue::object();
            range.set("start", lsp_position(l, e.column - 1));
            range.set("end", lsp_position(l, e.column));
        }
        JsonValue d = JsonValue::object();
        d.set("range", std::move(range));
        // 1 is the protocol's number for an error.
        d.set("severity", JsonValue::from_int(1));
        d.set("source", JsonValue::from_string("velth"));
        d.set("message", JsonValue::from_string(e.message));
        list.push(std::move(d));
    }
    JsonValue params = JsonValue::object();
    params.set("uri", JsonValue::from_string(uri));
    params.set("diagnostics", std::move(list));
    return params;
}

void lsp_publish_diagnostics(const std::string& uri, const std::string& text) {
    lsp_notify("textDocument/publishDiagnostics", lsp_diagnostics(uri, text));
}

// Finds top-level fn and let declarations by scanning lines and counting brackets, without the
// compiler, so the outline still works while the source is half typed. For "fn f() {" the depth is
// 0 at the start of the line, so f is listed; the brace then raises it to 1, and a let inside is
// passed over until the closing brace.
std::vector<LspSymbol> lsp_document_symbols(const std::string& text) {
    std::vector<LspSymbol> out;
    int depth = 0;
    std::int64_t index = 0;
    size_t pos = 0;
    // Equality is allowed so that the empty piece after a final newline is still a valid step,
    // which then ends the loop.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        bool last = nl == std::string::npos;
        std::string line = text.substr(pos, last ? std::string::npos : nl - pos);
        if (!line.empty()) {
            // This is the depth at the start of the line. Brackets on the line itself are counted
            // further down, after the name has been taken.
            if (depth == 0) {
                size_t i = 0;
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
                bool is_fn = line.compare(i, 3, "fn ") == 0;
                bool is_let = !is_fn && line.compare(i, 4, "let ") == 0;
                if (is_fn || is_let) {
                    size_t s = i + (is_fn ? 3 : 4), e = s;
                    while (e < line.size()) {
                        char c = line[e];
                        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                        if (!ok) break;
                        e++;
                    }
                    // For "  let total = 1" i is 2, s is 6 and e stops at 11, which gives "total".
                    // A keyword with no name after it adds nothing.
                    if (e > s) out.push_back({line.substr(s, e - s), is_fn, index});
                }
            }
            // Begins afresh on each line, so a quote left open while typing does not swallow the
            // rest of the document.
            char quote = 0;
            for (size_t k = 0; k < line.size(); k++) {
                char c = line[k];
                if (quote) {
                    // Steps over the escaped character, so an escaped quote does not close the
                    // string.
                    if (c == '\\') k++;
                    else if (c == quote) quote = 0;
                    continue;
                }
                if (c == '"' || c == '\'') quote = c;
                else if (c == '#') break;
                else if (c == '(' || c == '[' || c == '{') depth++;
                else if (c == ')' || c == ']' || c == '}') {
                    // A surplus closing bracket is ignored. Going below 0 would hide every later
                    // declaration, as only depth 0 is looked at.
                    if (depth > 0) depth--;
                }
            }
        }
        if (last) break;
        pos = nl + 1;
        index++;
    }
    return out;
}

// Sets up a Vm as the tool does, copies out its global names and drops it again. This happens
// once, on the first completion request. If it throws, the list stays unmade and the next call
// tries again.
const std::vector<std::string>& lsp_builtin_names() {
    static const std::vector<std::string> names = [] {
        auto vm = std::make_unique<ovex::userland::velth::Vm>();
        setup_tool_vm_default(*vm, {});
        std::vector<std::string> list = vm->global_names();
        return list;
    }();
    return names;
}

// Handles one message at a time until exit or the end of input. The result is 0 only if a shutdown
// request came first, as the protocol asks, and 1 otherwise.
int lsp_serve(const Words& /*words*/) {
    // The framing counts bytes: no line-end translation on either stream.
    ovex::hal::set_binary_stdio();
    std::map<std::string, std::string> docs;
    bool shutdown = false;
    std::string body, why;
    // One input for the whole session: a read may bring in the start of the next message, which
    // waits in its buffer.
    StdinInput input;
    for (;;) {
        // Declared outside the try so that the handler below can still answer the request, and
        // made anew for each message so that it never answers with an old id.
        JsonValue id = json_null();
        std::string method;
        bool is_request = false;
        // Running out of memory on one message (a huge document, say) fails
        // that request and keeps the session and its other documents.
        try {
            if (!lsp_read_message(input, body, &why)) {
                // The editor's log shows why the server went.
                if (!why.empty()) std::fprintf(stderr, "velth lsp: %s; ending\n", why.c_str());
                break;
            }
            auto parsed = ovex::hal::parse_json(body);
            // The framing has already taken the whole body, so a body that is not JSON can be
            // dropped and the next message read as usual.
            if (!parsed.ok) continue;
            const JsonValue& msg = parsed.value();
            const JsonValue& m = msg.get("method");
            method = m.kind == JsonValue::kString ? m.text : std::string();
            // Having an id is what sets a request, which must be answered, apart from a
            // notification, which must not be.
            is_request = msg.has("id");
            id = is_request ? msg.get("id") : json_null();
            const JsonValue& params = msg.get("params");
            std::string uri = params.get("textDocument").get("uri").as_string();
            if (method == "initialize") {
                lsp_send_result(id, initialize_result());
            } else if (method == "textDocument/didOpen") {
                docs[uri] = params.get("textDocument").get("text").as_string();
                lsp_publish_diagnostics(uri, docs[uri]);
            } else if (method == "textDocument/didChange") {
                const JsonValue& changes = params.get("contentChanges");
                // With full sync the last change holds the final text, so earlier ones in the same
                // message can be skipped. A message without changes leaves the stored text alone.
                if (changes.kind == JsonValue::kArray && !changes.elements.empty())
                    docs[uri] = changes.elements.back().get("text").as_string();
                publish_stored(docs, uri);
            } else if (method == "textDocument/didSave") {
                // The text is optional on save; without it the stored one is checked again.
                if (params.has("text")) docs[uri] = params.get("text").as_string();
                publish_stored(docs, uri);
            } else if (method == "textDocument/didClose") {
                docs.erase(uri);
                JsonValue p = JsonValue::object();
                p.set("uri", JsonValue::from_string(uri));
                // An empty list takes the closed document's marks out of the editor.
                p.set("diagnostics", json_array());
                lsp_notify("textDocument/publishDiagnostics", std::move(p));
            } else if (method == "textDocument/formatting") {
                lsp_send_result(id, formatting_edits(docs, uri));
            } else if (method == "textDocument/documentSymbol") {
                lsp_send_result(id, document_symbols(docs, uri));
            } else if (method == "textDocument/completion") {
                lsp_send_result(id, completion_items(docs, uri));
            } else if (method == "shutdown") {
                shutdown = true;
                lsp_send_result(id, json_null());
            } else if (method == "exit") {
                return shutdown ? 0 : 1;
            } else if (is_request) {
                lsp_send_error(id, -32601, "velth lsp does not handle " + method);
            }
        } catch (const std::bad_alloc&) {
            // Gives the message's memory back before the reply is built, since building it needs
            // memory too.
            body.clear();
            body.shrink_to_fit();
            if (is_request) lsp_send_error(id, -32603, "velth lsp: out of memory handling " + method);
        }
    }
    return shutdown ? 0 : 1;
}

}  // namespace velth_cli
