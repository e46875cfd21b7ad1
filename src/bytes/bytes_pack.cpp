// pack, unpack and pack_size: a letter language for fixed binary records,
// numbers back to back with no alignment.
#include "bytes/bytes_builtins.h"

namespace ovex::userland::velth {

namespace {

// Turns a format string into a list of PackItem and walks that list to write values into bytes,
// read them back or add up the size. The three builtins share parse_pack_format, so they accept
// the same formats and report a bad one before touching any data. For numbers, pack_letter_layout
// translates a letter into the NumberLayout that store_number and load_number work from. The
// letters s and x are handled apart: s is one run of count bytes tied to a single value, x is
// count bytes tied to none.
struct PackItem {
    char letter;
    int32_t count;
};

constexpr int32_t kMaxCount = 16777216;

// The default stands for q, Q and d. The letter s would land there too and count as 8, which is
// why item_size tests for it first.
int64_t pack_letter_size(char letter) {
    switch (letter) {
        case 'b': case 'B': case 'x': return 1;
        case 'h': case 'H': return 2;
        case 'i': case 'I': case 'f': return 4;
        default: return 8;
    }
}

// Meant for number letters: bi_pack and bi_unpack both deal with s and x before they ask for a
// layout.
NumberLayout pack_letter_layout(char letter, bool big_endian) {
    NumberLayout l;
    l.width = static_cast<int32_t>(pack_letter_size(letter));
    l.is_signed = letter == 'b' || letter == 'h' || letter == 'i' || letter == 'q';
    l.is_float = letter == 'f' || letter == 'd';
    l.big_endian = big_endian;
    return l;
}

bool is_pack_letter(char c) {
    for (char l : {'b', 'B', 'h', 'H', 'i', 'I', 'q', 'Q', 'f', 'd', 's', 'x'})
        if (c == l) return true;
    return false;
}

// Appends one item per letter, in format order. A byte order mark counts only as the very first
// character; '<', '=' and no mark all mean little-endian. An empty format is valid and gives no
// items. On failure err is set and items may hold the letters read so far.
bool parse_pack_format(const std::string& fmt, bool& big_endian, std::vector<PackItem>& items,
                       std::string& err, const char* name) {
    big_endian = false;
    size_t i = 0;
    if (!fmt.empty() && (fmt[0] == '<' || fmt[0] == '>' || fmt[0] == '!' || fmt[0] == '=')) {
        big_endian = fmt[0] == '>' || fmt[0] == '!';
        i = 1;
    }
    while (i < fmt.size()) {
        if (fmt[i] == ' ') {
            ++i;
            continue;
        }
        int32_t count = 1;
        bool digits = false;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            // The first digit replaces the default count of 1 instead of extending it, otherwise
            // "3h" would read as 13. A written 0 is kept, so "0h" stands for no numbers at all.
            count = digits ? count * 10 + (fmt[i] - '0') : fmt[i] - '0';
            digits = true;
            ++i;
            // Checked after each digit, so count is at most 16777216 before the next
            // multiplication by 10 and the int32_t cannot overflow, however many digits follow.
            if (count > kMaxCount) {
                bytes_fail(err, name, "count too large");
                return false;
            }
        }
        if (i == fmt.size()) {
            bytes_fail(err, name, "the format ends in a count");
            return false;
        }
        // A space is skipped between items but not between a count and its letter: "3 h" arrives
        // here with the space and is refused.
        if (!is_pack_letter(fmt[i])) {
            std::string message = "\"";
            message += fmt[i];
            message += "\" is not a format letter (b B h H i I q Q f d s x)";
            bytes_fail(err, name, message);
            return false;
        }
        items.push_back({fmt[i], count});
        ++i;
    }
    return true;
}

// The bytes an item covers: "5s" is 5, "3h" is 3 * 2 = 6. The product is taken in 64 bits, since
// pack_letter_size returns int64_t.
int64_t item_size(const PackItem& item) {
    return item.letter == 's' ? item.count : item.count * pack_letter_size(item.letter);
}

}  // namespace

Value bi_pack(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "pack")) return make_nil();
    bool big = false;
    std::vector<PackItem> items;
    if (!parse_pack_format(args[0].as_string(), big, items, err, "pack")) return make_nil();
    std::vector<uint8_t> out;
    // args[0] is the format, so the values start at 1. Each number and each s item takes one value
    // and moves next on; x takes none.
    size_t next = 1;
    const char* more = "the format wants more values than were given";
    for (const PackItem& item : items) {
        if (item.letter == 'x') {
            out.insert(out.end(), static_cast<size_t>(item.count), 0);
        } else if (item.letter == 's') {
            if (next >= args.size()) return bytes_fail(err, "pack", more);
            std::span<const uint8_t> data;
            const Value& v = args[next++];
            if (v.tag != ValueTag::String && v.tag != ValueTag::Bytes)
                return bytes_fail(err, "pack", std::to_string(item.count) + "s wants a string or bytes, got a " +
                                                   type_name(v.tag));
            want_string_or_bytes_arg(v, data, err, "pack");
            // The value is fitted to exactly count bytes: with "5s", "abc" becomes a, b, c and two
            // zeros, while "abcdefg" is cut to "abcde" without an error. Even "0s" uses up a
            // value.
            size_t keep = std::min<size_t>(data.size(), static_cast<size_t>(item.count));
            out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
            out.insert(out.end(), static_cast<size_t>(item.count) - keep, 0);
        } else {
            const NumberLayout layout = pack_letter_layout(item.letter, big);
            for (int32_t k = 0; k < item.count; ++k) {
                if (next >= args.size()) return bytes_fail(err, "pack", more);
                size_t at = out.size();
                out.resize(at + static_cast<size_t>(layout.width));
                // A refused value abandons the whole record: out is local, so the script never
                // gets a half-written result.
                if (!store_number(out.data() + at, layout, args[next++], err, "pack")) return make_nil();
            }
        }
    }
    // Values left over are an error, so a format and its arguments must match exactly.
    if (next < args.size())
        return bytes_fail(err, "pack", std::to_string(args.size() - next) + " more value(s) than the format has");
    return make_bytes(std::move(out));
}

Value bi_unpack(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "unpack")) return make_nil();
    bool big = false;
    std::vector<PackItem> items;
    if (!parse_pack_format(args[0].as_string(), big, items, err, "unpack")) return make_nil();
    if (!want_bytes_arg(args[1], err, "unpack")) return make_nil();
    const auto& data = args[1].as_bytes();
    const auto len = static_cast<int64_t>(data.size());
    int64_t pos = args.size() > 2 ? args[2].to_int() : 0;
    std::vector<Value> out;
    for (const PackItem& item : items) {
        // The item's full size is checked once here, which covers every load_number call below.
        // Padding is checked too: the bytes under an x must exist even though they give no value.
        const int64_t size = item_size(item);
        // A difference, not a sum: a position near 2^63 must not wrap.
        if (pos < 0 || pos > len || size > len - pos)
            return bytes_fail(err, "unpack", "the format needs " + std::to_string(size) + " bytes at " +
                                                 std::to_string(pos) + " but there are " + std::to_string(len));
        // Gives one bytes value of exactly count bytes, keeping any zero padding that pack added.
        if (item.letter == 's') {
            out.push_back(make_bytes(std::vector<uint8_t>(data.begin() + pos, data.begin() + pos + size)));
        } else if (item.letter != 'x') {
            const NumberLayout layout = pack_letter_layout(item.letter, big);
            for (int32_t k = 0; k < item.count; ++k)
                out.push_back(load_number(data.data() + pos + int64_t(k) * layout.width, layout));
        }
        // Moves on for x as well, which is how padding is skipped. For "H2xB" from position 0 the
        // items start at 0, 2 and 4. Bytes after the last item are ignored.
        pos += size;
    }
    return make_list(std::move(out));
}

Value bi_pack_size(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "pack_size")) return make_nil();
    bool big = false;
    std::vector<PackItem> items;
    if (!parse_pack_format(args[0].as_string(), big, items, err, "pack_size")) return make_nil();
    int64_t total = 0;
    for (const PackItem& item : items) total += item_size(item);
    return make_int(total);
}

}  // namespace ovex::userland::velth
