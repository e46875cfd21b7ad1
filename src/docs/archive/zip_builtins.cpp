// zip_create and unzip.
#include "docs/archive/zip.h"
#include "docs/doc_builtins.h"

namespace ovex::userland::velth {

namespace {

using docs::ZipEntry;

// What one unzip call may unpack in all unless the script says otherwise:
// a small archive must not be able to fill memory.
constexpr int64_t kUnzipDefaultMax = int64_t(1) << 30;
constexpr int64_t kUnzipMaxLimit = int64_t(1) << 40;

std::vector<uint8_t> content_bytes(const Value& v) {
    // Bytes are taken as they are, anything else as the bytes of its to_text(). The map form of
    // zip_create sends only bytes and strings here, the list form whatever "data" holds.
    if (v.tag == ValueTag::Bytes) return v.as_bytes();
    std::string text = v.to_text();
    return {text.begin(), text.end()};
}

}  // namespace

Value bi_zip_create(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty()) {
        err = "zip_create() requires at least 1 argument (entries)";
        return make_nil();
    }
    std::vector<ZipEntry> entries;
    if (MapObj* m = args[0].map_obj()) {
        for (const MapEntry& e : m->entries) {
            ZipEntry z;
            z.name = e.key;
            // 420 is octal 0644 (6*64 + 4*8 + 4). A value that is neither bytes nor a string still
            // makes an entry, with empty data.
            z.mode = 420;
            if (e.value.tag == ValueTag::Bytes || e.value.tag == ValueTag::String) z.data = content_bytes(e.value);
            entries.push_back(std::move(z));
        }
    } else if (args[0].tag == ValueTag::List) {
        for (const Value& item : args[0].as_list()) {
            MapObj* m = item.map_obj();
            // Items that are not maps, or have neither "path" nor "name", are passed over without
            // an error, so the archive can hold fewer entries than the list.
            if (!m) continue;
            const Value* name = m->find("path");
            if (!name) name = m->find("name");
            if (!name) continue;
            ZipEntry z;
            z.name = name->to_text();
            z.mode = 420;
            if (const Value* data = m->find("data")) z.data = content_bytes(*data);
            // The casts keep the low 32 bits of the number; write_zip then uses the low nine of
            // those, and writes 0644 when they are 0.
            if (const Value* mode = m->find("mode"); mode && mode->is_number())
                z.mode = int32_t(uint32_t(uint64_t(number_to_int(*mode))));
            if (const Value* level = m->find("level"); level && !level->is_nil()) {
                // A level that is not a number becomes -1 and so meets the same error as one out
                // of range. A nil or absent level leaves the entry's own -1, which takes the
                // archive's level.
                int64_t l = level->is_number() ? number_to_int(*level) : -1;
                if (l < 0 || l > 9) {
                    err = "zip_create(): " + z.name + "'s level is 0 (stored) to 9";
                    return make_nil();
                }
                z.level = int32_t(l);
            }
            entries.push_back(std::move(z));
        }
    } else {
        err = "zip_create() expects a map of path->content or a list of entry maps";
        return make_nil();
    }
    int level = 6;
    if (args.size() > 1 && args[1].is_number()) {
        // The archive's level is clamped where an entry's is refused: 12 becomes 9 and -3 becomes
        // 0.
        int32_t l = int32_t(uint32_t(uint64_t(number_to_int(args[1]))));
        level = l < 0 ? 0 : l > 9 ? 9 : l;
    }
    // Past these limits the 16- and 32-bit fields would wrap into an
    // archive no reader can trust.
    if (!docs::zip_fits(entries)) {
        err = "zip_create(): the archive would pass 65,535 entries or 4 GiB (ZIP64 is not written)";
        return make_nil();
    }
    return make_bytes(docs::write_zip(entries, level));
}

Value bi_unzip(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty()) {
        err = "unzip() requires 1 argument (zip_data)";
        return make_nil();
    }
    const std::string* password = nullptr;
    if (args.size() > 1 && !args[1].is_nil()) {
        if (args[1].tag != ValueTag::String) {
            err = "unzip(): the password is a string";
            return make_nil();
        }
        password = &args[1].as_string();
    }
    int64_t max_bytes = kUnzipDefaultMax;
    if (args.size() > 2 && !args[2].is_nil()) {
        // A non-number becomes 0 and fails the range check, which also keeps the value positive
        // for the cast to uint64_t below.
        max_bytes = args[2].is_number() ? number_to_int(args[2]) : 0;
        if (max_bytes < 1 || max_bytes > kUnzipMaxLimit) {
            err = "unzip(): max_bytes is 1 to " + std::to_string(kUnzipMaxLimit);
            return make_nil();
        }
    }
    const char* data = nullptr;
    size_t size = 0;
    if (!text_or_bytes(args[0], data, size)) {
        err = "unzip() requires string or bytes";
        return make_nil();
    }
    auto read = docs::read_zip(reinterpret_cast<const uint8_t*>(data), size, password, uint64_t(max_bytes));
    if (!read.ok) {
        err = "unzip() failed: " + read.error.to_text();
        return make_nil();
    }
    auto map = new_map();
    // Only names and data reach the script: modes are dropped, and a folder shows up as a key
    // ending in "/" with empty bytes.
    for (ZipEntry& e : *read) map->set(e.name, make_bytes(std::move(e.data)));
    return make_map_value(std::move(map));
}

}  // namespace ovex::userland::velth
