// Runs page content far enough to know where each piece of text is drawn,
// and records one positioned glyph per character code shown.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docs/pdf_read/pdf_font.h"

namespace ovex::userland::velth::pdf {

// [a b c d e f] in the file's order; in a product A x B, A applies first.
using Matrix = std::array<double, 6>;

inline constexpr Matrix kIdentity{1, 0, 0, 1, 0, 0};
Matrix multiply(const Matrix& a, const Matrix& b);

struct GraphicsState {
    Matrix ctm = kIdentity;
    FontPtr font;
    double font_size = 0;
    double char_spacing = 0;
    double word_spacing = 0;
    double h_scale = 1;
    double leading = 0;
    double rise = 0;
};

struct TextGlyph {
    double x = 0;
    double y = 0;
    double width = 0;
    double size = 0;
    std::string text;
    double ux = 0;
    double uy = 0;
    Font* unmapped_font = nullptr;
    bool bold = false;
    // The origin follows guessed advances on its line, and the glyph may
    // lie inside the page box wherever its guessed origin is.
    bool placed_by_guess = false;
};

// How far the text matrix has moved by guessed widths since its line
// began, along the advance in text space: the glyphs after such a move lie
// somewhere on a ray from where they would be had the guesses been 0 (real
// widths are not negative). sign is that of every such move so far: 0 for
// none, 1 or -1, and 2 for moves both ways (anywhere on the line).
struct GuessedAdvance {
    double shift = 0;
    int sign = 0;
};

// Past this many operators on one page the rest is skipped: forms that draw
// each other many times over would otherwise run for ever.
inline constexpr std::uint64_t kMaxPageOperators = 50'000'000;
inline constexpr std::string_view kWarnPageTooLong = "a page's content is too long to read; the rest was skipped";

// Forms that draw one another multiply: twelve levels of ten draws each are
// a trillion. One page may draw forms this many times in all (as an SVG
// picture counts its use elements), run this much content, its own streams
// and every form drawn, and record this many glyphs; past any of them the
// page is refused with a reason. Each is far beyond a real page: a dense page
// holds a few thousand glyphs and draws at most thousands of forms.
inline constexpr std::uint64_t kMaxPageFormDraws = 100'000;
inline constexpr std::uint64_t kMaxPageContentBytes = std::uint64_t{256} << 20;
inline constexpr std::size_t kMaxPageGlyphs = std::size_t{1} << 20;

struct TextExtractor {
    Doc* doc = nullptr;
    std::vector<TextGlyph> glyphs;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool box_valid = false;
    std::map<const Obj*, FontPtr> fonts;

    explicit TextExtractor(Doc& d) : doc(&d) {}

    void set_page_box(const ObjPtr& box);
    std::vector<TextGlyph> page_glyphs(const ObjPtr& page, const ObjPtr& resources);
    // tokens, when given, are the content already split into objects.
    void run_content(std::string_view content, const ObjPtr& resources, const GraphicsState& start, int depth,
                     const std::vector<ObjPtr>* tokens = nullptr);
    // guess: how tm has moved by guessed widths since its line began; kept
    // up to date here.
    void show_text(const GraphicsState& gs, Matrix& tm, std::string_view bytes, GuessedAdvance& guess);
    ObjPtr resource(const ObjPtr& resources, std::string_view category, std::string_view name);
    FontPtr load_font(const ObjPtr& dict) { return pdf::load_font(*doc, fonts, dict); }

    std::uint64_t max_operators = kMaxPageOperators;
    std::uint64_t max_form_draws = kMaxPageFormDraws;
    std::uint64_t max_content_bytes = kMaxPageContentBytes;
    std::size_t max_glyphs = kMaxPageGlyphs;
    // Set when the page passed one of the bounds above; the page is then
    // not read further.
    std::string error;

  private:
    struct DecodedForm {
        bool ok = false;
        std::string data;
    };
    static constexpr std::size_t kFormCacheBytes = std::size_t{64} << 20;
    // The decoded form, or null when it does not decode; uncached holds it
    // when the cache is full.
    const std::string* form_data(const ObjPtr& form, std::string& uncached, std::size_t limit, bool& too_large);
    std::map<const Obj*, DecodedForm> forms_;

    // What a Do needs of a form, read once per form; each entry holds its
    // object, so the address it is filed under is never reused.
    struct FormInfo {
        ObjPtr keep;
        bool drawable = false;
        Matrix matrix = kIdentity;
        ObjPtr resources;
        bool tokens_tried = false;
        bool tokens_ok = false;
        std::vector<ObjPtr> tokens;
    };
    // The form to draw, or null when the object is not a form.
    FormInfo* form_info(const ObjPtr& form);
    // A form drawn again is not lexed again: its objects are kept, up to a
    // bound on all forms together, so memory stays small.
    static constexpr std::size_t kMaxHeldTokens = std::size_t{1} << 18;
    const std::vector<ObjPtr>* form_tokens(FormInfo& info, std::string_view data);
    std::size_t tokens_held_ = 0;
    std::unordered_map<const Obj*, FormInfo> form_infos_;

    struct Resources {
        ObjPtr keep;
        std::unordered_map<std::string, ObjPtr> found;  // category, NUL, name
    };
    std::unordered_map<const Obj*, Resources> resources_;
    std::size_t forms_bytes_ = 0;

    // Reused by every shown string of the call, so showing allocates nothing
    // once it has grown. It lives here rather than per thread: memory a
    // thread-local frees at thread exit is not safe on every platform.
    std::vector<CharCode> codes_;
    std::uint64_t operators_ = 0;
    std::uint64_t form_draws_ = 0;
    std::uint64_t content_bytes_ = 0;
    bool stopped_ = false;
    void refuse(std::string why);
    // Whether a glyph placed after guessed advances may lie in the page box.
    bool may_be_in_box(const GraphicsState& gs, const Matrix& tm, const GuessedAdvance& guess, bool vertical) const;
    // The page's content, its own and its forms', passes max_content_bytes.
    void refuse_content();
    // Counts content about to run against the page's budget.
    bool take_content(std::size_t bytes);
};

}  // namespace ovex::userland::velth::pdf
