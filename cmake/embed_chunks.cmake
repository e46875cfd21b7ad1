# Writes OUT: a C++ source carrying the file IN as consecutive chunks of
# CHUNK bytes (the last one shorter), listed in a table of {pointer, length}
# pairs under the name SYMBOL, declared in HEADER. Run as cmake -P at build
# time.
file(SIZE "${IN}" size)
set(arrays "")
set(rows "")
set(i 0)
set(offset 0)
while(offset LESS size)
  math(EXPR left "${size} - ${offset}")
  set(n ${CHUNK})
  if(left LESS n)
    set(n ${left})
  endif()
  file(READ "${IN}" hex OFFSET ${offset} LIMIT ${n} HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char chunk${i}[] = {${bytes}};\n")
  string(APPEND rows "    {chunk${i}, ${n}},\n")
  math(EXPR i "${i} + 1")
  math(EXPR offset "${offset} + ${n}")
endwhile()
file(WRITE "${OUT}.tmp"
"// Generated from ${NAME}; do not edit.
#include \"${HEADER}\"

namespace {
${arrays}}  // namespace

namespace ovex::userland {

const EmbeddedChunk ${SYMBOL}[] = {
${rows}};
const std::size_t ${SYMBOL}_count = ${i};

}  // namespace ovex::userland
")
file(RENAME "${OUT}.tmp" "${OUT}")
