# Writes OUT: a C++ source holding each file of TEXTS byte for byte, found by
# its file name through FUNC() (declared in HEADER; web_text() of
# ui/web/web_texts.h unless told). Run as cmake -P at build time.
if(NOT DEFINED FUNC)
  set(FUNC web_text)
endif()
if(NOT DEFINED HEADER)
  set(HEADER ui/web/web_texts.h)
endif()
set(arrays "")
set(entries "")
set(i 0)
foreach(f IN LISTS TEXTS)
  get_filename_component(name "${f}" NAME)
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char text${i}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", text${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated from the texts the program carries; do not edit.
#include \"${HEADER}\"

namespace ovex::userland::velth {
namespace {
${arrays}
struct Entry {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};
const Entry entries[] = {
${entries}    {nullptr, nullptr, 0},
};
}  // namespace

std::string_view ${FUNC}(std::string_view name) {
    for (const Entry& e : entries)
        if (e.name && name == e.name) return {reinterpret_cast<const char*>(e.bytes), e.size};
    return {};
}

}  // namespace ovex::userland::velth
")
# Only a changed text touches the source, so nothing rebuilds needlessly.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
