/*
 * Opens a PDF held in memory and hands out its objects by number. Doc::open checks the header,
 * reads the cross-reference data or rebuilds it, installs the decryption key and looks up the
 * catalog. get_object answers from the cache or, through the xref entry, passes the work to
 * read_object_at for an object in the file body or to get_packed_object for one inside an object
 * stream. These calls recurse into each other, since a stream's length or container can be another
 * object, so the cache also breaks cycles. Text helpers turn PDF strings into UTF-8.
 */
#include "docs/pdf_read/pdf_doc.h"

#include <cmath>

namespace ovex::userland::velth::pdf {

namespace {

constexpr int kMaxRefHops = 32;
constexpr int kMaxLengthNesting = 8;

// Casting NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and the ends
// saturate: 1e12 gives 2147483647. Fractions are cut toward zero.
std::int32_t number_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}

constexpr std::string_view kWarnNoCatalog =
    "the cross-reference table points at no catalog; the file was read object by object";
constexpr std::string_view kWarnDamaged =
    "the cross-reference table is damaged or missing; the file was read object by object";

}  // namespace

ObjPtr resolve_ref(Doc& doc, const ObjPtr& obj, int depth) {
    ObjPtr cur = obj;
    while (cur && cur->kind == ObjKind::Ref) {
        // Ends a loop such as 5 pointing to 6 and 6 back to 5 with an empty result. Starting at
        // depth 0, 33 hops are followed before giving up.
        if (depth > kMaxRefHops) return {};
        cur = doc.get_object(cur->num);
        ++depth;
    }
    return cur;
}

// Both the container and the value may be references, and both are followed, so the caller gets a
// direct object or an empty pointer.
ObjPtr Doc::lookup(const ObjPtr& obj, std::string_view key) {
    ObjPtr d = resolve_ref(*this, obj, 0);
    if (!d || (d->kind != ObjKind::Dict && d->kind != ObjKind::Stream)) return {};
    return resolve_ref(*this, dict_get(d, key), 0);
}

void Doc::add_warning(std::string_view text) {
    for (const auto& w : warnings)
        if (w == text) return;
    warnings.emplace_back(text);
}

bool Doc::open(std::string_view password, std::string& err) {
    // Other bytes may precede the header: %PDF is accepted at offset 1024 but not at 1025.
    const std::size_t at = bytes.size() >= 4 ? bytes.find("%PDF") : std::string::npos;
    if (at == std::string::npos || at > 1024) {
        err = "not a PDF (no %PDF header)";
        return false;
    }
    // The key goes in before the catalog is looked for: in an encrypted file
    // the catalog may sit in an object stream, which only decodes once the
    // key is known. The encryption dictionary itself is never packed or encrypted.
    bool secured = false;
    // Does its work once per open. The flag is set before setup_security runs, so the second call,
    // after a rebuild, doesn't derive the key again.
    auto install_security = [&]() -> bool {
        if (secured || !trailer) return true;
        const ObjPtr enc = dict_get(trailer, "Encrypt");
        if (!enc) return true;
        secured = true;
        if (!setup_security(enc, password, err)) return false;
        // Objects read before the key was known may hold encrypted strings and data, and an object
        // stream that failed to decode is remembered as empty. Dropping all three maps makes later
        // lookups read them afresh.
        cache.clear();
        packed_index.clear();
        packed_data.clear();
        return true;
    };
    const bool chain = read_xref_chain();
    ObjPtr root;
    if (chain) {
        if (!install_security()) return false;
        root = resolve_ref(*this, dict_get(trailer, "Root"), 0);
    }
    // A readable chain whose /Root leads nowhere is treated like a broken one; just the warning
    // differs.
    if (!chain || !root) {
        add_warning(chain ? kWarnNoCatalog : kWarnDamaged);
        xref.clear();
        // The cache also remembers failed lookups as null, which would hide objects that the
        // rebuild locates.
        cache.clear();
        rebuild_xref();
        if (!install_security()) return false;
    }
    if (!trailer) {
        err = "no document catalog (/Root) found";
        return false;
    }
    const ObjPtr r = dict_get(trailer, "Root");
    // /Root is read again because the rebuild may have changed the trailer. get_object already
    // takes one hop, hence the starting depth of 1.
    if (is_kind(r, ObjKind::Ref)) root = resolve_ref(*this, get_object(r->num), 1);
    else root = r;
    if (!root) {
        err = "no document catalog (/Root) found";
        return false;
    }
    return true;
}

ObjPtr Doc::get_object(std::int32_t num) {
    if (auto it = cache.find(num); it != cache.end()) return it->second;
    // The null placeholder stops endless recursion: an object that needs itself while being read,
    // say an object stream listed as its own container, finds null here.
    cache[num] = nullptr;
    ObjPtr result;
    if (auto it = xref.find(num); it != xref.end()) {
        const XrefEntry e = it->second;
        if (e.type == 1) result = read_object_at(e.offset, num, true);
        else if (e.type == 2) result = get_packed_object(e.stream, e.index, num);
    }
    // A null result is stored too, so a missing or unreadable object isn't parsed again until the
    // cache is cleared.
    cache[num] = result;
    return result;
}

// Expects "num gen obj" at the offset. A negative expected_num accepts whatever number is there;
// otherwise a mismatch gives an empty result, so a wrong offset can't return another object under
// this number.
ObjPtr Doc::read_object_at(std::uint64_t offset, std::int32_t expected_num, bool decrypt) {
    if (offset >= bytes.size()) return {};
    Lexer lx(bytes, static_cast<std::size_t>(offset));
    const ObjPtr n = lx.parse_object(false);
    const ObjPtr g = lx.parse_object(false);
    const ObjPtr k = lx.parse_object(false);
    if (!is_kind(n, ObjKind::Number) || !g || !is_kind(k, ObjKind::Keyword) || k->text != "obj") return {};
    const std::int32_t num = number_i32(n->number);
    const std::int32_t gen = is_kind(g, ObjKind::Number) ? number_i32(g->number) : 0;
    if (expected_num >= 0 && num != expected_num) return {};
    ObjPtr obj = lx.parse_object(true);
    if (!obj) return {};
    if (obj->kind == ObjKind::Dict) {
        lx.skip_whitespace();
        if (bytes.compare(lx.pos, 6, "stream") == 0) {
            std::size_t start = lx.pos + 6;
            // Takes CR LF, a lone LF or a lone CR as the line end after the keyword; the data
            // starts right behind it.
            if (start < bytes.size() && bytes[start] == '\r') ++start;
            if (start < bytes.size() && bytes[start] == '\n') ++start;
            bool have_len = false;
            double len = 0;
            // /Length may be a number or a reference to one. A reference to this same object, or
            // one nested too deep, isn't followed, and the endstream search below sets the end
            // instead.
            const ObjPtr l = dict_get(obj, "Length");
            if (is_kind(l, ObjKind::Number)) {
                have_len = true;
                len = l->number;
            } else if (is_kind(l, ObjKind::Ref) && l->num != num && length_depth_ < kMaxLengthNesting) {
                ++length_depth_;
                const ObjPtr lv = get_object(l->num);
                --length_depth_;
                if (is_kind(lv, ObjKind::Number)) {
                    have_len = true;
                    len = lv->number;
                }
            }
            std::size_t end = std::string::npos;
            if (have_len) {
                const double L = len < 0 ? 0 : std::floor(len);
                // Compared as doubles before the cast, so a huge length can't overflow the
                // addition; NaN fails the test as well.
                if (L <= static_cast<double>(bytes.size() - start)) {
                    std::size_t q = start + static_cast<std::size_t>(L);
                    while (q < bytes.size() && is_pdf_space(static_cast<std::uint8_t>(bytes[q]))) ++q;
                    // The declared length counts only if endstream follows it, after optional
                    // whitespace. A /Length of 10 on 40 bytes of data normally fails this and
                    // leads to the search.
                    if (bytes.compare(q, 9, "endstream") == 0) end = start + static_cast<std::size_t>(L);
                }
            }
            if (end == std::string::npos) {
                const std::size_t es = bytes.find("endstream", start);
                if (es == std::string::npos) {
                    end = bytes.size();
                } else {
                    end = es;
                    // One line end before endstream isn't data. LF is tested before CR so that a
                    // CR LF pair goes completely.
                    if (end > start && bytes[end - 1] == '\n') --end;
                    if (end > start && bytes[end - 1] == '\r') --end;
                }
            }
            ObjPtr s = make_obj(ObjKind::Stream);
            s->entries = std::move(obj->entries);
            s->data.assign(bytes, start, end - start);
            s->num = num;
            s->gen = gen;
            obj = std::move(s);
        }
    }
    if (decrypt && crypt.encrypted) {
        // Cross-reference streams stay as they are, because they are stored unencrypted: they must
        // be readable before the key exists.
        if (obj->kind == ObjKind::Stream && !is_name(dict_get(obj, "Type"), "XRef"))
            crypt.decrypt(obj->data, num, gen, true);
        decrypt_strings(obj, num, gen, 0);
    }
    return obj;
}

// An object stream starts with pairs of object number and offset, the offset counted from /First.
// With /First 10 and the header "11 0 12 5 ", object 12 starts at byte 15. The result isn't
// decrypted here, since the containing stream already was when get_object read it.
ObjPtr Doc::get_packed_object(std::int32_t stream_num, std::int32_t index, std::int32_t num) {
    auto hit = packed_index.find(stream_num);
    if (hit == packed_index.end()) {
        std::vector<PackedSlot> header;
        std::string data;
        const ObjPtr s = get_object(stream_num);
        if (is_kind(s, ObjKind::Stream) && decode_stream(*this, s, data)) {
            const double n = number_or(resolve_ref(*this, dict_get(s, "N")), 0);
            const double first = number_or(resolve_ref(*this, dict_get(s, "First")), 0);
            Lexer lx(data);
            // Each pair takes at least four bytes, so the data bounds the count whatever /N says.
            for (double i = 0; i < n && lx.pos < lx.size; ++i) {
                const ObjPtr a = lx.parse_object(false);
                const ObjPtr b = lx.parse_object(false);
                if (!is_kind(a, ObjKind::Number) || !is_kind(b, ObjKind::Number)) break;
                const double off = b->number + first;
                if (off < 0) continue;
                header.push_back({number_i32(a->number), static_cast<std::uint64_t>(off)});
            }
        } else {
            data.clear();
        }
        // Stored even when decoding failed, with an empty header, so a bad stream is decoded once
        // and not for each object in it.
        packed_data[stream_num] = std::move(data);
        hit = packed_index.emplace(stream_num, std::move(header)).first;
    }
    const std::vector<PackedSlot>& header = hit->second;
    const PackedSlot* slot = nullptr;
    // The index from the xref entry is a hint: it is used if that slot holds the wanted number,
    // otherwise the header is searched and the first match wins.
    if (index >= 0 && static_cast<std::size_t>(index) < header.size() && header[static_cast<std::size_t>(index)].num == num)
        slot = &header[static_cast<std::size_t>(index)];
    else
        for (const auto& h : header)
            if (h.num == num) {
                slot = &h;
                break;
            }
    if (!slot) return {};
    const std::string& data = packed_data[stream_num];
    if (slot->offset >= data.size()) return {};
    Lexer lx(data, static_cast<std::size_t>(slot->offset));
    return lx.parse_object(true);
}

double number_or(const ObjPtr& obj, double fallback) {
    return is_kind(obj, ObjKind::Number) ? obj->number : fallback;
}

// Writes one to four bytes by range: 0x20AC becomes E2 82 AC. Values above 0x10FFFF add nothing.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16be_to_utf8(std::string_view b) {
    std::string out;
    // Rounds down, so an odd last byte is ignored and unit() stays in bounds.
    const std::size_t units = b.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[2 * i]) << 8 | static_cast<std::uint8_t>(b[2 * i + 1]));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 =
                // 0x1F600. The extra step of i then skips the low half.
                append_utf8(out, 0x10000 + (u - 0xD800) * 0x400 + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, u);
    }
    return out;
}

// The leading bytes choose the encoding: FE FF means UTF-16BE, EF BB BF means UTF-8 passed on
// without its mark, and anything else is read byte by byte.
std::string pdf_text_string(std::string_view b) {
    if (b.size() >= 2 && static_cast<std::uint8_t>(b[0]) == 0xFE && static_cast<std::uint8_t>(b[1]) == 0xFF)
        return utf16be_to_utf8(b.substr(2));
    if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return std::string(b.substr(3));
    // PDFDocEncoding's bytes 0x80..0xA0; 0 marks the undefined 0x9F.
    static constexpr std::uint16_t kHigh[33] = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
        0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
        0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};
    std::string out;
    out.reserve(b.size());
    for (const char ch : b) {
        const std::uint8_t c = static_cast<std::uint8_t>(ch);
        const std::uint32_t cp = (c >= 0x80 && c <= 0xA0) ? kHigh[c - 0x80] : c;
        if (cp != 0) append_utf8(out, cp);
    }
    return out;
}

}  // namespace ovex::userland::velth::pdf
