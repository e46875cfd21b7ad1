#include "core/compiler/compile.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "core/compiler/codegen.h"
#include "core/compiler/parser.h"

namespace ovex::userland::velth {

namespace {

// Written once by the tool before anything compiles, read afterwards.
std::atomic<uint8_t> g_native_on{0};
std::atomic<uint8_t> g_native_second{0};
std::atomic<CompiledStore*> g_store{nullptr};

}  // namespace

void allow_native_code(uint8_t native_on, uint8_t second) {
    g_native_on.store(native_on);
    g_native_second.store(second);
}

uint8_t native_code_allowed() { return g_native_on.load(); }

void set_compiled_store(CompiledStore* store) { g_store.store(store); }

CompiledStore* compiled_store() { return g_store.load(std::memory_order_acquire); }

bool compile_native_decl(NativeModule&, const std::vector<Token>& tokens, std::string& name, Value& fn,
                         std::vector<CompileError>& errors) {
    name.clear();
    fn = Value();
    // The program is built for Windows, where native functions are not
    // made; every build refuses them the same way so behaviour matches.
    CompileError e;
    e.line = tokens.empty() ? 0 : tokens.front().line;
    e.column = 0;
    e.message = native_code_allowed()
                    ? "native fn needs x86-64 (Linux, macOS, QNX) or AArch64 (Linux, macOS); Windows is not done"
                    : "native fn is not available here: the host has not turned native code on";
    errors.push_back(std::move(e));
    return false;
}

namespace {

// Lexing, parsing and generation run interleaved, one top-level statement
// at a time, so neither the token list nor the whole tree is ever held: the
// result is what the stages give run one after the other. A lexer error
// alone is reported when there is one; otherwise parse errors, when there
// are any, stand for the whole result; otherwise the generator's errors.
CompileResult compile_stages(std::string_view source, const std::string& source_name, bool keep_last_value) {
    CompileResult result;
    std::vector<CompileError> gen_errors;
    CodeGen gen(&gen_errors);
    gen.begin_program();
    Parser parser(source, &result.errors);
    // The last statement is generated differently, so each one waits for
    // the next to be parsed.
    StmtPtr held;
    while (StmtPtr s = parser.next_program_statement()) {
        // Once the parse has failed nothing is generated.
        if (held && result.errors.empty()) gen.program_statement(*held);
        held = std::move(s);
    }
    if (const Token* bad = parser.lexer_error()) {
        result.errors.clear();
        result.errors.push_back({bad->line, bad->column, bad->text});
        return result;
    }
    if (!result.errors.empty()) return result;

    std::shared_ptr<FnObj> fn = gen.finish_program(held.get(), keep_last_value);
    held.reset();
    if (!gen_errors.empty()) {
        result.errors = std::move(gen_errors);
        return result;
    }
    fn->name = source_name.empty() ? "<script>" : source_name;
    result.fn = std::move(fn);
    return result;
}

}  // namespace

CompileResult compile(std::string_view source, const std::string& source_name, bool keep_last_value) {
    // Callers rely on compile never throwing; running out of memory on a
    // huge source is reported like any other failure.
    try {
        CompiledStore* store = keep_last_value ? nullptr : g_store.load(std::memory_order_acquire);
        if (store) {
            if (std::shared_ptr<FnObj> fn = store->find(source_name, source)) {
                CompileResult kept;
                kept.fn = std::move(fn);
                kept.from_store = true;
                return kept;
            }
        }
        CompileResult result = compile_stages(source, source_name, keep_last_value);
        if (store && result.fn && result.errors.empty()) store->keep(source_name, source, *result.fn);
        return result;
    } catch (const std::bad_alloc&) {
        CompileResult result;
        result.errors.push_back({0, 0, "out of memory while compiling"});
        return result;
    }
}

std::string format_compile_error(const CompileError& error, std::string_view source, const std::string& source_name) {
    std::string out;
    if (!source_name.empty()) {
        out += source_name;
        out += ':';
    }
    out += std::to_string(error.line);
    if (error.column > 0) {
        out += ':';
        out += std::to_string(error.column);
    }
    out += ": ";
    out += error.message;
    out += '\n';
    if (error.line <= 0 || error.column <= 0) return out;
    size_t start = 0;
    for (int32_t n = 1; n < error.line; ++n) {
        size_t nl = source.find('\n', start);
        if (nl == std::string_view::npos) return out;
        start = nl + 1;
    }
    size_t stop = source.find('\n', start);
    if (stop == std::string_view::npos) stop = source.size();
    std::string_view line = source.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += line;
    out += '\n';
    size_t n = std::min(line.size(), static_cast<size_t>(error.column - 1));
    for (size_t i = 0; i < n; ++i) out += line[i] == '\t' ? '\t' : ' ';
    out += "^\n";
    return out;
}

}  // namespace ovex::userland::velth
