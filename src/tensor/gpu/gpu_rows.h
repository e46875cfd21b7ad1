// Row lists given by scripts, as 32-bit numbers on the card, and the cache
// that keeps each list's upload (and its grouping for scatters) by content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"
#include "tensor/gpu/gpu_context.h"

namespace ovex::userland::velth {

inline constexpr size_t rows_cache_places = 1024;

// The rows of `v` (a list of ints or bytes of 32-bit numbers), each in
// 0 .. limit - 1; messages follow the builtin's name.
bool want_rows_arg(const Value& v, int64_t limit, std::vector<uint32_t>& out, std::string& err, const char* name);
// The uploaded rows (one 0 for an empty list); count is the number of rows.
std::shared_ptr<GpuBuffer> rows_buffer(const Value& v, int64_t limit, uint64_t& count, std::string& err,
                                       const char* name);
// The rows grouped by value: the distinct rows ascending, the offsets of
// their groups and the positions in each group.
bool row_groups(std::vector<uint32_t>&& rows, std::shared_ptr<GpuBuffer>& distinct,
                std::shared_ptr<GpuBuffer>& offsets, std::shared_ptr<GpuBuffer>& positions, uint64_t& count,
                std::string& err);
// Drops every entry (their blocks go back to the pool); the number dropped.
size_t clear_rows_cache();
size_t rows_cache_size();

}  // namespace ovex::userland::velth
