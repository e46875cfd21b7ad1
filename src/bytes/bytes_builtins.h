// The bytes builtins: mutable byte arrays and the tools scripts use for
// binary formats, compression, float storage and quantization, with the
// argument checks the whole family shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

// Installs every bytes builtin into the Vm.
void register_bytes_builtins(Vm& vm);

// "<name>() wants bytes, got a <type>".
bool want_bytes_arg(const Value& v, std::string& err, const char* name);
// An int only: "<name>() wants a whole number for <what>, got a <type>".
bool want_whole_number_arg(const Value& v, std::string& err, const char* name, const char* what);
// A string's bytes or a bytes value's, viewed in place.
bool want_string_or_bytes_arg(const Value& v, std::span<const uint8_t>& out, std::string& err,
                              const char* name);

// A number argument read as a 64-bit integer: int as is, real truncated,
// decimal converted; any other kind 0.
int64_t number_as_int(const Value& v);

// Fills err with "<name>(): <message>" and gives nil, the shape of every
// failure of the work.
Value bytes_fail(std::string& err, const char* name, const std::string& message);

// The width, signedness, float-ness and byte order of one stored number.
struct NumberLayout {
    int32_t width = 0;
    bool is_signed = false;
    bool is_float = false;
    bool big_endian = false;
};

bool parse_number_type(const std::string& word, NumberLayout& layout, std::string& err,
                       const char* name);
// Checks the value against the layout and writes width bytes only when it
// passes.
bool store_number(uint8_t* dst, const NumberLayout& layout, const Value& v, std::string& err,
                  const char* name);
void put_integer_bytes(uint8_t* dst, int width, bool big_endian, uint64_t value);
Value load_number(const uint8_t* src, const NumberLayout& layout);

// The thread count the threaded builtins see in place of the hardware's;
// 0 restores the hardware count. For tests that show results do not depend
// on it.
void set_bytes_thread_override(unsigned threads);
unsigned bytes_hardware_threads();

// Runs body(0) .. body(parts - 1), each on a thread of its own, and joins
// them all. A thread the system refuses is run on the calling thread
// instead, so the result is the same either way.
void run_on_threads(unsigned parts, const std::function<void(unsigned)>& body);

// True when width > 0 and the length is whole rows of width f32; else
// "<name>(): the bytes are not rows of <width> f32".
bool want_f32_rows(const std::vector<uint8_t>& data, int64_t width, std::string& err, const char* name);

// Raw DEFLATE of data at a level, in a new vector.
std::vector<uint8_t> deflate_bytes(std::span<const uint8_t> data, int level);

// The callbacks, one per builtin, registered in one table.
Value bi_gzip(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_gunzip(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_inflate(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_f32_pack(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_f32_unpack(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bf16_to_f32(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_narrow(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_fp8e4m3_to_f32(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_widen(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_f32_to_bf16(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_undelta(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_str(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_hex(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_from_hex(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_get(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_q8_fit(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_q8_rows(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_q4_rows(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_q4_rows_outl(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_i8r_to_f32(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_gptq_prep(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_transpose(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_pack12(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_packbits(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_huff(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_outl_delta(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_gptq_block(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_q8_pack(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_q8_topk(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_set(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_fill(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_popcount(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_copy(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_concat(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_bytes_find(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_pack(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_unpack(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_pack_size(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
