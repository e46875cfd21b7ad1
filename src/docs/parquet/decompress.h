// Page bodies of columnar files: uncompressed, Snappy (decoded here) and
// gzip; the other codecs are refused by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovex::docs::parquet {

// One raw Snappy block (not the framing format) into `out`.
bool snappy_decode(const std::uint8_t* body, std::size_t body_length, std::vector<std::uint8_t>& out,
                   std::string& error);

// The body decompressed by the column chunk's codec number. `expected_size`
// is the page header's uncompressed size: it bounds gzip's output and what
// is reserved ahead for Snappy.
bool decompress_page(int codec, const std::uint8_t* body, std::size_t body_length, std::size_t expected_size,
                     std::vector<std::uint8_t>& out, std::string& error);

}  // namespace ovex::docs::parquet
