// Posting lists as short strings ("~" and base-32 gaps, or plain decimal
// numbers between spaces) and their weighted top-k.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ovex::userland::velth {

// The packed form of the numbers (all 0 or more), sorted ascending.
std::string pack_index_list(std::vector<int64_t> numbers);
// Reads either form; false with `message` set for a damaged packed one.
bool unpack_index_list(const std::string& text, std::vector<int64_t>& out, std::string& message);

// The k best (document, score) pairs: a document scores the sum of the
// weights of the lists holding it. False with `message` set when a packed
// list is damaged.
bool index_top_k(const std::vector<std::string>& lists, const std::vector<double>& weights, int64_t k,
                 std::vector<std::pair<int64_t, double>>& out, std::string& message);

}  // namespace ovex::userland::velth
