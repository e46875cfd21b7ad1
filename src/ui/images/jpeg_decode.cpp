#include "ui/images/jpeg.h"

namespace ovex::userland::velth {

// JPEG is recognised by the sniffer but not decoded in this build.
DecodedImage decode_jpeg(std::span<const std::uint8_t>) {
    return decoded_image_fail(error_kind::unsupported, "an image format this engine does not decode");
}

}  // namespace ovex::userland::velth
