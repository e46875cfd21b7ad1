// Stored postings blobs on arbitrary bytes: a lookup never reads outside
// the blob, and ranking and counting over such a blob never crash.
// Input: one byte of word length, the word, then the blob.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "text/text_tools.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The remainder keeps the word at 0 to 7 bytes, so an empty word is tried too; a first byte of
    // 10 gives 2 and needs at least 3 bytes of input.
    const size_t len = data[0] % 8;
    if (size < 1 + len) return 0;
    const std::string word(reinterpret_cast<const char*>(data + 1), len);
    const std::vector<uint8_t> blob(data + 1 + len, data + size);

    FoundPostings found;
    if (find_postings(blob.data(), blob.size(), word, found)) {
        const uint8_t* end = blob.data() + blob.size();
        // Must come before the casts below: with weights before texts, the difference would turn
        // into a huge size_t.
        if (found.texts < blob.data() || found.weights < found.texts) __builtin_trap();
        if (static_cast<size_t>(end - found.weights) < found.df) __builtin_trap();
        // Each text takes four bytes and each weight one, so df = 3 means 12 bytes of texts, then
        // at least 3 of weights.
        if (static_cast<size_t>(found.weights - found.texts) != 4 * size_t{found.df}) __builtin_trap();
    }

    // Built on the first input that gets here and kept for later ones, which saves registering the
    // builtins each time.
    static Vm* vm = [] {
        auto* v = new Vm();
        register_postings_builtins(*v);
        return v;
    }();
    auto query = new_map();
    query->set(word, make_int(1));
    const Value parts = make_list({make_list({make_int(-3), make_bytes(blob)})});
    std::vector<Value> top{parts, make_object_value(ValueTag::Map, query), make_int(65536), make_int(5),
                           make_bytes(std::vector<uint8_t>(blob.begin(), blob.begin() + std::min<size_t>(blob.size(), 9)))};
    std::string err;
    Value r = vm->get_global("postings_top")->native_obj()->fn(*vm, top, err);
    // A damaged blob must not raise an error; err also stays empty for the next call.
    if (!err.empty()) __builtin_trap();
    std::vector<Value> df{parts, make_list({make_string(word)})};
    vm->get_global("postings_df")->native_obj()->fn(*vm, df, err);
    if (!err.empty()) __builtin_trap();
    return 0;
}
