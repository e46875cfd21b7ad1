// A PDF document: the file's bytes, where each object lives, and the objects
// read so far. Opening reads the cross-reference data (or rebuilds it from a
// damaged file) and installs the password's key for encrypted files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docs/pdf_read/pdf_obj.h"

namespace ovex::userland::velth::pdf {

struct Doc;

// The standard (password) security handler's state.
struct Crypt {
    bool encrypted = false;
    std::int32_t v = 0;
    std::int32_t r = 0;
    std::string file_key;
    bool aes_strings = false;
    bool aes_streams = false;
    bool plain_strings = false;
    bool plain_streams = false;
    std::int32_t encrypt_num = -1;

    std::string object_key(std::int32_t num, std::int32_t gen, bool aes) const;
    void decrypt(std::string& data, std::int32_t num, std::int32_t gen, bool is_stream) const;
};

struct XrefEntry {
    std::int32_t type = 0;
    std::uint64_t offset = 0;
    std::int32_t stream = 0;
    std::int32_t index = -1;
    std::int32_t gen = 0;
};

struct PackedSlot {
    std::int32_t num = 0;
    std::uint64_t offset = 0;
};

// Decoded streams larger than this are refused: a few bytes of deflate can
// otherwise ask for gigabytes.
inline constexpr std::size_t kMaxStreamBytes = std::size_t{256} << 20;

struct Doc {
    std::vector<std::string> warnings;
    Crypt crypt;
    std::string bytes;
    std::map<std::int32_t, XrefEntry> xref;
    std::unordered_map<std::int32_t, ObjPtr> cache;
    std::unordered_map<std::int32_t, std::vector<PackedSlot>> packed_index;
    std::unordered_map<std::int32_t, std::string> packed_data;
    ObjPtr trailer;

    explicit Doc(std::string file) : bytes(std::move(file)) {}

    bool open(std::string_view password, std::string& err);
    ObjPtr get_object(std::int32_t num);
    ObjPtr read_object_at(std::uint64_t offset, std::int32_t expected_num, bool decrypt);
    ObjPtr get_packed_object(std::int32_t stream_num, std::int32_t index, std::int32_t num);
    ObjPtr lookup(const ObjPtr& obj, std::string_view key);
    void add_warning(std::string_view text);

    bool read_xref_chain();
    bool read_xref_section(std::uint64_t offset, ObjPtr& trailer_out);
    void rebuild_xref();

    bool setup_security(const ObjPtr& encrypt, std::string_view password, std::string& err);
    void decrypt_strings(const ObjPtr& obj, std::int32_t num, std::int32_t gen, int depth);

  private:
    // How many stream reads are nested inside one another through indirect
    // /Length values; bounded so a chain of such streams cannot exhaust the stack.
    int length_depth_ = 0;
};

ObjPtr resolve_ref(Doc& doc, const ObjPtr& obj, int depth = 0);

double number_or(const ObjPtr& obj, double fallback);
void append_utf8(std::string& out, std::uint32_t cp);
std::string utf16be_to_utf8(std::string_view bytes);
std::string pdf_text_string(std::string_view bytes);

// Stream filters.
// A stream decoding past limit (at most kMaxStreamBytes) fails without being
// held whole. With too_large given, the caller says why (it is set); without
// it, the document's warning does.
bool decode_stream(Doc& doc, const ObjPtr& stream, std::string& out, std::size_t limit = kMaxStreamBytes,
                   bool* too_large = nullptr);
bool flate_decode(std::string_view in, std::string& out, bool* too_large = nullptr,
                  std::size_t limit = kMaxStreamBytes);
// The decoders below stop before their output passes limit: LZW then returns
// false, the others set too_large and return what fits.
bool lzw_decode(std::string_view in, std::string& out, bool early_change, std::size_t limit = kMaxStreamBytes);
std::string ascii85_decode(std::string_view in, std::size_t limit = kMaxStreamBytes, bool* too_large = nullptr);
std::string run_length_decode(std::string_view in, std::size_t limit = kMaxStreamBytes, bool* too_large = nullptr);
void undo_predictor(std::string& data, const ObjPtr& parms);

inline constexpr std::string_view kWarnStreamTooLarge = "a stream is larger than this reader takes";
inline constexpr std::string_view kWarnFlate = "a Flate stream could not be decompressed";

}  // namespace ovex::userland::velth::pdf
