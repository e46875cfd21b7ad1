// Any bytes as CSV text, parsed and every field converted: splitting must
// end without a crash or an over-read, and text written back from the
// records must split into the same records.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "docs/doc_builtins.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto records = csv_records(reinterpret_cast<const char*>(data), size);
    std::string again;
    for (const auto& record : records) {
        for (size_t i = 0; i < record.size(); ++i) {
            (void)csv_cell_value(true, record[i]);
            if (i) again += ',';
            again += '"';
            for (char c : record[i]) again += c == '"' ? std::string("\"\"") : std::string(1, c);
            again += '"';
        }
        again += "\r\n";
    }
    if (csv_records(again.data(), again.size()) != records) std::abort();
    return 0;
}
