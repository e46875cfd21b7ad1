// Picture bytes as a page's img elements hand them over: JPEG marker runs
// of any shape, and anything else through the decoders.
#include <span>

#include "docs/paged/pdf_image.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdfImage image;
    if (make_pdf_image(std::span<const uint8_t>(data, size), image) &&
        (image.width < 1 || image.height < 1))
        __builtin_trap();
    return 0;
}
