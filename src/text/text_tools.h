// The text tools of the core library: words and integers of a text, edit
// distance and sequence alignment, the postings index with its ranking,
// and graph layout. register_core_builtins installs them all at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovex::userland::velth {

class Vm;

void register_word_builtins(Vm& vm);
void register_align_builtins(Vm& vm);
void register_postings_builtins(Vm& vm);
void register_graph_layout_builtin(Vm& vm);

// All four families above.
void register_text_tool_builtins(Vm& vm);

// One word's row in a stored postings blob, read in place. Damaged or
// foreign blobs are never an error: the word is simply not found.
struct FoundPostings {
    const unsigned char* texts = nullptr;  // df little-endian u32 values
    const unsigned char* weights = nullptr;  // df bytes
    uint32_t df = 0;
};
bool find_postings(const unsigned char* blob, size_t size, std::string_view word, FoundPostings& out);

}  // namespace ovex::userland::velth
