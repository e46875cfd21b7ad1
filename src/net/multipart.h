// multipart/form-data bodies (form posts with file uploads) read into their
// text fields and their files, with fixed limits on the boundary, the count
// of parts and each part's header block.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/value/value.h"

namespace ovex::net {

struct MultipartForm {
    std::shared_ptr<userland::velth::MapObj> fields;  // name -> string
    std::shared_ptr<userland::velth::MapObj> files;   // name -> {name, filename, type, size, data}
    std::string error;                                // empty on success
};

MultipartForm parse_multipart(std::string_view body, std::string_view boundary);

// The boundary parameter of a Content-Type value, or the empty text.
std::string multipart_boundary(std::string_view content_type);

struct DelimiterEnd {
    bool accepted = false;
    std::size_t next = 0;
    bool closing = false;
};
DelimiterEnd delimiter_end(std::string_view body, std::size_t position, std::string_view delimiter);

// A parameter of a header value such as a Content-Disposition.
bool header_param(std::string_view value, std::string_view name, std::string& out);

// "x[]" collects a list under "x"; any other name holds one value.
void add_form_entry(userland::velth::MapObj& map, const std::string& name, userland::velth::Value value);

// A file name safe to save on any system: the last path component, without
// control bytes, colons or a device name.
std::string sanitize_upload_name(std::string_view name);

}  // namespace ovex::net
