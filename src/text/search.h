// Finding a byte string in a text in time linear in the text and the
// pattern, whatever either holds: a text of "a"s searched for many "a"s and
// a "b" costs no more than an ordinary search. Short patterns keep the
// library's search (a byte scan for the first byte, then a compare), whose
// worst case of text times pattern stays small for them. Longer ones start
// the same way and go on with the two-way algorithm, which needs no memory
// beyond a byte table, once the compares cost more than the scan; a search
// from the end, which the library does position by position, is two-way.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace ovex::text {

// Patterns up to this many bytes use the library's search.
inline constexpr std::size_t kShortPattern = 16;

namespace search_detail {
struct Plan {
    bool periodic = false;
    std::size_t split = 0;   // where the right half of the pattern starts
    std::size_t period = 0;  // the shift after the left half fails
    std::array<std::size_t, 256> shift{};  // the shift after the last byte fails
};
}  // namespace search_detail

// One pattern prepared for searching many texts or one text many times
// (counting, splitting, replacing). Holds a view of the pattern: the
// pattern's bytes must outlive it.
class ByteSearch {
public:
    // two_way_always: no byte scan first, and two-way even for short
    // patterns (for tests).
    explicit ByteSearch(std::string_view pattern, bool two_way_always = false);

    // The first offset at or after `from` where the pattern occurs, or npos.
    // An empty pattern is found at `from` itself when that is not beyond the
    // end (as std::string_view::find).
    std::size_t find(std::string_view text, std::size_t from = 0) const;

private:
    std::string_view pattern_;
    bool two_way_ = false;
    bool scan_first_ = true;  // the library's way until it turns costly
    search_detail::Plan plan_;
};

// As std::string_view::find and rfind, with results identical to them.
std::size_t find_bytes(std::string_view text, std::string_view pattern, std::size_t from = 0);
std::size_t rfind_bytes(std::string_view text, std::string_view pattern);

// The two-way search whatever the pattern's length (for tests).
std::size_t two_way_find(std::string_view text, std::string_view pattern, std::size_t from = 0);
std::size_t two_way_rfind(std::string_view text, std::string_view pattern);

}  // namespace ovex::text
