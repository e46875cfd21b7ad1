// Operator numbers kept in expression nodes beside their texts.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::userland::face {

enum : std::uint8_t {
    kOpNone = 0,
    kOpOr = 1,
    kOpAnd = 2,
    kOpEq = 3,
    kOpNe = 4,
    kOpLe = 5,
    kOpGe = 6,
    kOpLt = 7,
    kOpGt = 8,
    kOpAdd = 9,
    kOpSub = 10,
    kOpMul = 11,
    kOpDiv = 12,
    kOpMod = 13,
};
// Prefix operators.
enum : std::uint8_t { kOpNot = 1, kOpNeg = 2 };

// The number of an infix operator text; 0 for a text that is none.
std::uint8_t infix_op_code(const std::string& op);
// The slot of a built-in (1 up), 0 for a name that none has.
std::uint16_t builtin_slot(const std::string& name);

}  // namespace ovex::userland::face
