// Opens arbitrary bytes as a PDF and reads every object it indexes and
// decodes every stream: no crash, no hang, no read past the input.
#include <cstdint>
#include <string>

#include "docs/pdf_read/pdf_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth::pdf;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // A short password exercises the password paths of encrypted inputs.
    Doc doc(std::move(bytes));
    std::string err;
    if (!doc.open("pw", err)) return 0;
    std::vector<std::int32_t> nums;
    for (const auto& [num, e] : doc.xref) nums.push_back(num);
    for (const auto num : nums) {
        const ObjPtr o = doc.get_object(num);
        std::string out;
        if (is_kind(o, ObjKind::Stream)) decode_stream(doc, o, out);
        if (is_kind(o, ObjKind::String)) (void)pdf_text_string(o->text);
    }
    return 0;
}
