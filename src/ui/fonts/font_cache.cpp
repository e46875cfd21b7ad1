// The font cache: slot and named-font registries, lazy inflating and
// parsing, and glyph bitmaps keyed by font, size and quarter pixel.
#include "ui/fonts/font_cache.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bytes/inflate.h"
#include "hal/platform_host.h"
#include "hal/system_data.h"

namespace ovex::userland::velth {

namespace {

// Holds the fonts reached by slot number or named id, and the glyph bitmaps made from them, in one
// process-wide cache. Registering a compressed font only notes where its bytes are; the first use
// inflates and parses it, and the outcome is kept even when it fails. Public lookups take the
// cache's mutex, resolve the slot or id to a parsed font, then search the glyph map under a packed
// key, where missing glyphs are remembered too. Bitmap pointers are used after the mutex is
// released, so replaced glyphs are set aside instead of freed.
struct Blob {
    // Borrowed, not copied: the bytes must stay in place for the later parse and for comparison
    // with later registrations.
    const uint8_t* bytes = nullptr;
    size_t compressed = 0;
    size_t inflated = 0;
    // Equal sizes are required before the contents are compared, so memcmp stays within both
    // buffers. An unset blob matches nothing.
    bool same(const uint8_t* b, size_t c, size_t i) const {
        return bytes && compressed == c && inflated == i &&
               (bytes == b || std::memcmp(bytes, b, c) == 0);
    }
};

// One possible font for a slot. With blob set, path is just a label for the embedded bytes;
// otherwise it names a file to read.
struct FontCandidate {
    std::string path;
    TrueTypeFont* font = nullptr;
    // Tells a null font that has not been parsed yet from one whose parse failed.
    bool tried = false;
    Blob blob;
};

struct NamedFont {
    std::string name;
    std::string file_label;
    TrueTypeFont* font = nullptr;
    bool loaded = false;
    Blob blob;
};

// An entry with present false is a valid cached answer: the font has no such glyph, and it need
// not be asked again.
struct GlyphEntry {
    GlyphBitmap bitmap;
    std::vector<uint8_t> storage;
    bool present = false;
};

// Glyph keys hold the code point in bits 0 to 31, the size in 32 to 39, the font number from bit
// 40 and the quarter pixel in 56 and 57. The two tags, and the absence of both for
// slot_fallback_glyph, keep the three kinds of entry from colliding.
constexpr uint64_t kTagRaster = 1ull << 62;
constexpr uint64_t kTagFallbackBitmap = 1ull << 63;

// Through the host, whose file calls take every name in full Unicode: the
// C library's would read a UTF-8 name in the local code page on Windows.
bool file_present(const std::string& path) { return hal::platform_host().read_file_range(path, 0, 0).ok; }

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    constexpr uint64_t kMaxFontBytes = 64ull * 1024 * 1024;
    auto& host = hal::platform_host();
    auto info = host.stat(path);
    if (!info.ok || info.value().is_directory || info.value().size < 1 || info.value().size > kMaxFontBytes)
        return false;
    auto bytes = host.read_file(path);
    // The size is checked again after reading, since the file may have changed since the stat
    // call.
    if (!bytes.ok || bytes.value().empty() || bytes.value().size() > kMaxFontBytes) return false;
    out = std::move(bytes.value());
    return true;
}

class FontCache {
  public:
    // Not recursive: the methods below expect it to be held already, and a public function that
    // takes it must not call another that does.
    std::mutex lock;
    // Only ever grows. Slots and named fonts keep raw pointers into it, and the unique_ptr keeps
    // each font at its address when the vector reallocates.
    std::vector<std::unique_ptr<TrueTypeFont>> parsed_fonts;
    std::vector<FontCandidate> slots[10];
    // A font's position here is its id minus kFirstNamedFontId, so entries are replaced in place
    // and never removed.
    std::vector<NamedFont> named_fonts;
    std::unordered_map<uint64_t, std::unique_ptr<GlyphEntry>> glyph_cache;
    // Purged entries stay alive: another thread may still be drawing with
    // a bitmap it was handed before its font was registered again.
    std::vector<std::unique_ptr<GlyphEntry>> retired;
    bool system_fonts_searched = false;

    // Whether each path names a file, asked of the system once per path
    // while the search runs: the fallbacks are offered to all ten slots.
    std::unordered_map<std::string, bool> probed;

    // Appends to the slot, so the order of calls is the order of preference. A path already listed
    // for the slot is ignored.
    void add_font_candidate(int slot, const std::string& path) {
        for (const auto& c : slots[slot])
            if (c.path == path) return;
        auto [known, fresh] = probed.try_emplace(path, false);
        if (fresh) known->second = file_present(path);
        if (!known->second) return;
        slots[slot].push_back(FontCandidate{path, nullptr, false, {}});
    }

    // Fills the slots in order of preference: the directory from the environment, then the
    // system's styled files, then the fallbacks. It runs once, so later changes to the environment
    // or the installed fonts have no effect.
    void find_system_fonts() {
        if (system_fonts_searched) return;
        system_fonts_searched = true;
        auto& host = hal::platform_host();
        if (const std::string dir = host.get_env("OVEX_FONT_DIR"); !dir.empty()) {
            const std::pair<const char*, int> files[] = {{"DejaVuSans.ttf", 0},
                                                         {"DejaVuSans-Bold.ttf", 1},
                                                         {"DejaVuSans-Oblique.ttf", 2},
                                                         {"DejaVuSans-BoldOblique.ttf", 3},
                                                         {"DejaVuSansMono.ttf", 4}};
            for (const auto& [file, slot] : files) add_font_candidate(slot, dir + "/" + file);
        }
        // The system's own font files: where they live is the system's
        // business, and never a rooted path on a drive anyone may fill.
        const hal::SystemFontFiles system = hal::system_font_files();
        // The empty test is repeated for each file, so a slot filled from OVEX_FONT_DIR keeps that
        // font and otherwise only the first styled file that exists is taken.
        for (const auto& [slot, path] : system.styled)
            if (slot >= 0 && slot < 10 && slots[slot].empty()) add_font_candidate(slot, path);
        // Fallbacks join every slot, including those that already have a font, where they stand
        // last.
        if (const std::string fb = host.get_env("OVEX_FONT_FALLBACK"); !fb.empty())
            for (int s = 0; s < 10; ++s) add_font_candidate(s, fb);
        for (const std::string& path : system.fallbacks)
            for (int s = 0; s < 10; ++s) add_font_candidate(s, path);
        probed.clear();
    }

    TrueTypeFont* shared_parsed(const std::string& name) {
        for (auto& f : parsed_fonts)
            if (f->name == name) return f.get();
        return nullptr;
    }

    // A font already parsed under this name is returned before the blob or file is looked at.
    // Otherwise embedded bytes take precedence over the file, and the path is read from disk only
    // when from_file is set.
    TrueTypeFont* parse_from(const Blob& blob, const std::string& path, bool from_file) {
        if (TrueTypeFont* f = shared_parsed(path)) return f;
        std::vector<uint8_t> bytes;
        if (blob.bytes) {
            // The buffer gets the declared inflated size up front, and inflating must succeed for
            // exactly that size.
            bytes.resize(blob.inflated);
            if (!ovex::bytes::inflate_exact({blob.bytes, blob.compressed}, bytes.data(), bytes.size())) return nullptr;
        } else if (!from_file || !read_whole_file(path, bytes)) {
            return nullptr;
        }
        auto font = parse_truetype(std::move(bytes), path);
        if (!font) return nullptr;
        parsed_fonts.push_back(std::move(font));
        return parsed_fonts.back().get();
    }

    TrueTypeFont* parsed_slot_font(FontCandidate& c) {
        if (c.tried) return c.font;
        // Set before parsing, so a broken or unreadable font is tried once and not again for each
        // glyph.
        c.tried = true;
        c.font = parse_from(c.blob, c.path, true);
        return c.font;
    }

    TrueTypeFont* parsed_named_font(NamedFont& n) {
        if (n.loaded) return n.font;
        n.loaded = true;
        // Passes false for from_file, so a font's name is never opened as a path.
        n.font = parse_from(n.blob, n.file_label.empty() ? n.name : n.file_label, false);
        return n.font;
    }

    // Lets an empty styled slot borrow a plainer one: 5 uses 4, 2 uses 0 and 3 uses 1. glyph()
    // then imitates the missing style. Any fallback file found by the search fills all ten slots,
    // and then no borrowing takes place.
    int resolved_slot(int slot) {
        find_system_fonts();
        if (slot == 5 && slots[5].empty()) slot = 4;
        if (slot == 2 && slots[2].empty()) slot = 0;
        if (slot == 3 && slots[3].empty()) slot = 1;
        return slot_index(slot);
    }

    // Uses the first candidate alone; the ones behind it serve slot_fallback_glyph.
    TrueTypeFont* slot_font(int slot) {
        slot = resolved_slot(slot);
        if (slots[slot].empty()) return nullptr;
        return parsed_slot_font(slots[slot].front());
    }

    TrueTypeFont* font_for_id(int id) {
        if (id >= 0 && id <= 9) return slot_font(id);
        if (id >= kFirstNamedFontId && id < kFirstNamedFontId + static_cast<int>(named_fonts.size()))
            return parsed_named_font(named_fonts[static_cast<size_t>(id - kFirstNamedFontId)]);
        return nullptr;
    }

    // Drops the cached glyphs of one font number after its font has changed. Only the low eight
    // bits are compared, so a number that shares them loses its entries too and they are simply
    // rasterised again.
    void purge(int number) {
        for (auto it = glyph_cache.begin(); it != glyph_cache.end();) {
            if (((it->first >> 40) & 0xFF) == static_cast<uint64_t>(number & 0xFF)) {
                retired.push_back(std::move(it->second));
                it = glyph_cache.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Rasterises (or recalls) one glyph of a font id or slot.
    const GlyphBitmap* glyph(TrueTypeFont* font, int number, bool is_slot, int size, uint32_t cp,
                             float sub_pixel_x) {
        if (!font) return nullptr;
        // Rounds the offset to quarters and clamps it to 0 to 3. An offset of 0.3 becomes 0.25,
        // while 0.9 would round to a whole pixel and is held at 0.75.
        int q = static_cast<int>(sub_pixel_x * 4 + 0.5f);
        q = q < 0 ? 0 : (q > 3 ? 3 : q);
        // Uses the requested number, not the slot it was resolved to: slot 5 may hold a thickened
        // copy of slot 4's glyph, and the two must not share an entry.
        uint64_t key = cp | static_cast<uint64_t>(size & 0xFF) << 32 |
                       static_cast<uint64_t>((is_slot ? slot_index(number) : number) & 0xFFFF) << 40 |
                       static_cast<uint64_t>(q) << 56 | kTagRaster;
        if (auto it = glyph_cache.find(key); it != glyph_cache.end())
            return it->second->present ? &it->second->bitmap : nullptr;
        auto entry = std::make_unique<GlyphEntry>();
        const float scale = static_cast<float>(size) / font->units_per_em;
        const int baseline = static_cast<int>(scale * font->ascender + 0.5f);
        entry->present = font->glyph_bitmap(cp, static_cast<float>(size), baseline, entry->bitmap,
                                            entry->storage, static_cast<float>(q) * 0.25f);
        // Blank glyphs such as a space have no pixels to alter. The style is imitated only while
        // the requested slot has no font of its own.
        if (entry->present && entry->bitmap.width > 0) {
            if (number == 5 && slots[5].empty())
                embolden_glyph(entry->bitmap, entry->storage, static_cast<float>(size));
            else if ((number == 2 || number == 3) && slots[number].empty())
                slant_glyph(entry->bitmap, entry->storage, baseline);
        }
        // Taken before the entry is moved into the map, after which the local pointer is null.
        GlyphEntry* stored = entry.get();
        glyph_cache.emplace(key, std::move(entry));
        return stored->present ? &stored->bitmap : nullptr;
    }

    // A new entry starts with present false. The caller fills it only when fresh is set, so an
    // unsuccessful search stays recorded as a miss.
    GlyphEntry* fallback_entry(uint64_t key, bool& fresh) {
        auto [it, inserted] = glyph_cache.try_emplace(key);
        if (inserted) it->second = std::make_unique<GlyphEntry>();
        fresh = inserted;
        return it->second.get();
    }
};

FontCache& font_cache() {
    static FontCache cache;
    return cache;
}

// Requires more than 11 inflated bytes, the same bound font_load_bytes puts on raw data.
bool valid_blob(const uint8_t* bytes, size_t compressed, size_t inflated, const std::string& name) {
    return bytes && compressed > 0 && inflated > 11 && !name.empty();
}

}  // namespace

// Slot 0 and every number outside 1 to 9 give 0, so the result can index the slots array directly.
int slot_index(int slot) { return slot >= 1 && slot <= 9 ? slot : 0; }

namespace {

bool advance_of(TrueTypeFont* font, float size, uint32_t cp, float& advance) {
    if (!font) return false;
    // Glyph index 0 means the font lacks the character. Returning false, with advance untouched,
    // lets the caller look elsewhere.
    uint16_t g = font->glyph_index(cp);
    if (!g) return false;
    advance = font->advance_units(g) * size / font->units_per_em;
    return true;
}

float kerning_of(TrueTypeFont* font, float size, uint32_t a, uint32_t b) {
    if (!font) return 0;
    uint16_t ga = font->glyph_index(a), gb = font->glyph_index(b);
    // A pair with a missing glyph gets no adjustment rather than an error.
    if (!ga || !gb) return 0;
    return font->kerning(ga, gb) * size / font->units_per_em;
}

bool vmetrics_of(TrueTypeFont* font, float size, VMetrics& out) {
    if (!font) return false;
    const float s = size / font->units_per_em;
    out.ascent = font->ascender * s;
    // Fonts store the descender as a negative number below the baseline, while callers get a
    // positive distance: -400 units at size 20 with 2000 units per em gives 4.
    out.descent = -font->descender * s;
    out.line_gap = font->line_gap * s;
    return true;
}

}  // namespace

bool font_advance(int id, float size, uint32_t cp, float& advance) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return advance_of(c.font_for_id(id), size, cp, advance);
}

float font_kerning(int id, float size, uint32_t a, uint32_t b) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return kerning_of(c.font_for_id(id), size, a, b);
}

bool font_vmetrics(int id, float size, VMetrics& out) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return vmetrics_of(c.font_for_id(id), size, out);
}

const GlyphBitmap* font_glyph_bitmap(int id, int size, uint32_t cp, float sub_pixel_x) {
    // The upper limit keeps the size within the key's eight bits, so two sizes cannot share an
    // entry.
    if (cp < 32 || cp > 0x10FFFF || size < 4 || size > 250) return nullptr;
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return c.glyph(c.font_for_id(id), id, false, size, cp, sub_pixel_x);
}

bool slot_advance(int slot, float size, uint32_t cp, float& advance) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return advance_of(c.slot_font(slot), size, cp, advance);
}

float slot_kerning(int slot, float size, uint32_t a, uint32_t b) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return kerning_of(c.slot_font(slot), size, a, b);
}

bool slot_vmetrics(int slot, float size, VMetrics& out) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return vmetrics_of(c.slot_font(slot), size, out);
}

const GlyphBitmap* slot_glyph_bitmap(int slot, int size, uint32_t cp, float sub_pixel_x) {
    if (cp < 32 || cp > 0x10FFFF || size < 4 || size > 200) return nullptr;
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return c.glyph(c.slot_font(slot), slot, true, size, cp, sub_pixel_x);
}

// Answers for the resolved slot, so 5 counts as present when only 4 has a font. A listed candidate
// is enough; it is not parsed here.
bool font_slot_present(int slot) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    return !c.slots[c.resolved_slot(slot)].empty();
}

int font_id_by_name(const std::string& name) {
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    for (size_t i = 0; i < c.named_fonts.size(); ++i)
        if (c.named_fonts[i].name == name) return kFirstNamedFontId + static_cast<int>(i);
    return -1;
}

int font_load_bytes(const uint8_t* bytes, size_t length, const std::string& name) {
    if (!bytes || length <= 11 || name.empty()) return -1;
    // Copies and parses before taking the mutex, so a slow parse does not hold up drawing and a
    // bad font leaves the registry unchanged.
    auto font = parse_truetype(std::vector<uint8_t>(bytes, bytes + length), name);
    if (!font) return -1;
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    size_t i = 0;
    while (i < c.named_fonts.size() && c.named_fonts[i].name != name) ++i;
    // The limit applies to new names only; a known name can still be replaced when the table is
    // full.
    if (i == c.named_fonts.size() && c.named_fonts.size() >= kMaxNamedFonts) return -1;
    c.parsed_fonts.push_back(std::move(font));
    // Marked as loaded, with no blob, since the font is already parsed. A later
    // register_named_font under this name therefore finds no matching blob and replaces the
    // record.
    NamedFont record{name, {}, c.parsed_fonts.back().get(), true, {}};
    const int id = kFirstNamedFontId + static_cast<int>(i);
    if (i < c.named_fonts.size()) {
        // The name keeps its id, so callers holding it get the new font; the glyphs cached from
        // the old one must go.
        c.named_fonts[i] = std::move(record);
        c.purge(id);
    } else {
        c.named_fonts.push_back(std::move(record));
    }
    return id;
}

int register_named_font(const uint8_t* bytes, size_t compressed, size_t inflated, const std::string& name,
                        const std::string& file_label) {
    if (!valid_blob(bytes, compressed, inflated, name)) return -1;
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    c.find_system_fonts();
    for (size_t i = 0; i < c.named_fonts.size(); ++i) {
        NamedFont& n = c.named_fonts[i];
        if (n.name != name) continue;
        const int id = kFirstNamedFontId + static_cast<int>(i);
        // Registering identical bytes again keeps the parsed font and its cached glyphs.
        if (!n.blob.same(bytes, compressed, inflated)) {
            n = NamedFont{name, file_label.empty() ? name : file_label, nullptr, false,
                          Blob{bytes, compressed, inflated}};
            c.purge(id);
        }
        return id;
    }
    if (c.named_fonts.size() >= kMaxNamedFonts) return -1;
    c.named_fonts.push_back(NamedFont{name, file_label, nullptr, false, Blob{bytes, compressed, inflated}});
    return kFirstNamedFontId + static_cast<int>(c.named_fonts.size() - 1);
}

bool register_slot_font(const uint8_t* bytes, size_t compressed, size_t inflated, const std::string& file_name,
                        int slot) {
    if (!valid_blob(bytes, compressed, inflated, file_name) || slot < 0 || slot > 9) return false;
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    // The search must come first: styled system files are added only to empty slots, so a font
    // registered earlier would keep them off this slot's list.
    c.find_system_fonts();
    auto& list = c.slots[slot];
    if (!list.empty() && list.front().path == file_name && list.front().blob.same(bytes, compressed, inflated))
        return true;
    // Goes to the front and so takes over the slot, while the earlier candidates remain behind it
    // as fallbacks.
    list.insert(list.begin(), FontCandidate{file_name, nullptr, false, Blob{bytes, compressed, inflated}});
    c.purge(slot);
    return true;
}

// Asks the slot's candidates in order until one has the glyph, so a later font is parsed only when
// those before it lack the character. The baseline comes from the call that first fills the entry.
const GlyphBitmap* slot_fallback_glyph(int slot, int px, int ascent, uint32_t cp) {
    if (cp < 32 || cp > 0x10FFFF) return nullptr;
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    c.find_system_fonts();
    // Only the range is corrected here; an empty slot does not borrow from another as in
    // resolved_slot.
    slot = slot_index(slot);
    uint64_t key = cp | static_cast<uint64_t>(px & 0xFF) << 32 | static_cast<uint64_t>(slot) << 40;
    bool fresh;
    GlyphEntry* e = c.fallback_entry(key, fresh);
    if (fresh) {
        for (auto& cand : c.slots[slot]) {
            TrueTypeFont* f = c.parsed_slot_font(cand);
            if (f && f->glyph_bitmap(cp, static_cast<float>(px), ascent, e->bitmap, e->storage, 0)) {
                e->present = true;
                break;
            }
        }
    }
    return e->present ? &e->bitmap : nullptr;
}

const GlyphBitmap* slot_fallback_bitmap(int slot, int px, int ascent, int size, uint32_t cp) {
    // px is a divisor below, so zero must be refused.
    if (cp < 32 || cp > 0x10FFFF || size < 4 || size > 200 || px <= 0) return nullptr;
    auto& c = font_cache();
    std::lock_guard g(c.lock);
    c.find_system_fonts();
    slot = slot_index(slot);
    uint64_t key = cp | static_cast<uint64_t>(size & 0xFF) << 32 | static_cast<uint64_t>(slot) << 40 |
                   kTagFallbackBitmap;
    bool fresh;
    GlyphEntry* e = c.fallback_entry(key, fresh);
    if (fresh && !c.slots[slot].empty()) {
        TrueTypeFont* f = c.parsed_slot_font(c.slots[slot].front());
        // Scales the ascent from px to the requested size, rounding to nearest: ascent 11 at 13
        // px, drawn at 20, gives (220 + 6) / 13 = 17, where plain division would give 16.
        int baseline = (size * ascent + px / 2) / px;
        e->present = f && f->glyph_bitmap(cp, static_cast<float>(size), baseline, e->bitmap, e->storage, 0);
    }
    return e->present ? &e->bitmap : nullptr;
}

}  // namespace ovex::userland::velth
