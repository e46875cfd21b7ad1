// The engine's own compact Unicode data: an approximate General_Category
// classifier, simple one-to-one case mappings and folding, identifier tests,
// the script and pictographic range tables, and UTF-16 appending. Pure
// functions over constant tables; nothing to initialise.
#pragma once

#include <cstdint>
#include <string>

namespace ovex::text::regex {

// General_Category numbers, also the bit positions of category masks.
enum GeneralCategory : uint32_t {
    kLu = 1, kLl, kLt, kLm, kLo, kMn, kMc, kMe, kNd, kNl, kNo, kPc, kPd, kPs, kPe,
    kPi, kPf, kPo, kSm, kSc, kSk, kSo, kZs, kZl, kZp, kCc, kCf, kCs, kCo, kCn
};

constexpr int kScriptCount = 13;

uint32_t general_category(uint32_t c);
uint32_t to_lower_simple(uint32_t c);
uint32_t to_upper_simple(uint32_t c);
uint32_t simple_fold(uint32_t c);
// The key under which characters compare when case is ignored.
uint32_t canonicalize(uint32_t c, bool unicode_mode);
bool is_id_start(uint32_t c);
bool is_id_continue(uint32_t c);
bool in_pictographic(uint32_t c);
// script: 0 Latin .. 12 Georgian.
bool in_script(int script, uint32_t c);
void append_code_point(std::u16string& out, uint32_t c);

}  // namespace ovex::text::regex
