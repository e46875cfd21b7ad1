// Reads and simplifies arbitrary text: no crash, no runaway recursion, and
// whatever reads prints back to an equal term; a simplification never grows
// its input nor reports one of its internal checks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "learn/egraph/simplify.h"
#include "learn/egraph/term.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    if (size < 1) return 0;
    // The first byte picks a small node budget so each run stays quick.
    int64_t max_nodes = 1 + int64_t(data[0]) * 4;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    ReadResult r = read_expression(text);
    if (r.term) {
        // A negation of a negation prints as -(-a), which nests twice as deep
        // as the text it came from; only that may stop the reading back.
        ReadResult again = read_expression(print_term(*r.term));
        if (again.term ? !terms_equal(*r.term, *again.term) : again.message != "nested too deeply") std::abort();
    }
    SimplifyResult s = simplify_expression(text, max_nodes);
    if (s.after_size > s.before_size) std::abort();
    if (s.note.size() >= 8 && s.note.compare(s.note.size() - 8, 8, "(a bug)") == 0) std::abort();
    if (s.note.find("a wrong rule") != std::string::npos) std::abort();
    return 0;
}
