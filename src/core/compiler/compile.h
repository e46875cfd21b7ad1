// From source text to a runnable function object, and compile-error text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/compiler/ast.h"
#include "core/compiler/token.h"
#include "core/value/value.h"
#include "core/vm/bytecode.h"

namespace ovex::userland::velth {

class Vm;

struct CompileResult {
    std::shared_ptr<FnObj> fn;         // empty whenever errors is not empty
    std::vector<CompileError> errors;  // in the order reported
    // The tree was read back from the compiled store: a fresh one, held by
    // nothing else, that the store gives again for the same text.
    bool from_store = false;
};

// Native functions made by `native fn` declarations of one compilation.
struct NativeModule {
    std::map<std::string, Value> functions;
};

// A keeper of compiled programs between runs: `find` answers a fresh tree
// for exactly this name and text (null when it has none), `keep` is handed
// each new compilation. Both may be called from several threads.
class CompiledStore {
public:
    virtual ~CompiledStore() = default;
    virtual std::shared_ptr<FnObj> find(const std::string& source_name, std::string_view source) = 0;
    virtual void keep(const std::string& source_name, std::string_view source, const FnObj& fn) = 0;
    // Bytes of a form made from that compilation (a module renamed for one
    // namespace), named by `form`: found only for the same name and text,
    // empty when there is none. The bytes stay valid while the store lives.
    virtual std::string_view find_form(const std::string&, const std::string&, std::string_view) { return {}; }
    virtual void keep_form(const std::string&, const std::string&, std::string_view, std::string) {}
    // Whether the bytes found here stay until the process ends, so that
    // functions read from them may read their positions from them later.
    virtual bool bytes_last() const { return false; }
    // The text an import of `path` in `vm` reads, where this store holds
    // those very bytes for as long as it lives: the import then reads no
    // copy. False when it does not know that import's text.
    virtual bool import_text(const Vm&, const std::string&, std::string_view&) { return false; }
};

// The store compile() asks first when keep_last_value is false; null (the
// default) for none. Set before anything compiles; the store must outlive
// every compilation.
void set_compiled_store(CompiledStore* store);
CompiledStore* compiled_store();

// Compiles a whole program. keep_last_value makes the value of a final
// expression statement the program's result. Never throws.
CompileResult compile(std::string_view source, const std::string& source_name, bool keep_last_value);

// "name:line:col: message" with the source line and a caret under the column.
std::string format_compile_error(const CompileError& error, std::string_view source, const std::string& source_name);

// The process-wide native-code setting: first byte turns native code on;
// the second is kept beside it for the tool.
void allow_native_code(uint8_t native_on, uint8_t second);
uint8_t native_code_allowed();

// Compiles one `native fn` declaration. Returns whether a function value was
// produced; otherwise `errors` says why.
bool compile_native_decl(NativeModule& module, const std::vector<Token>& tokens, std::string& name, Value& fn,
                         std::vector<CompileError>& errors);

}  // namespace ovex::userland::velth
