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

struct CompileResult {
    std::shared_ptr<FnObj> fn;         // empty whenever errors is not empty
    std::vector<CompileError> errors;  // in the order reported
};

// Native functions made by `native fn` declarations of one compilation.
struct NativeModule {
    std::map<std::string, Value> functions;
};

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
