/*
 * Runs the operators of a page and of the forms it draws, and turns each shown character code into
 * a positioned glyph. page_glyphs is the way in: it resets the per-page counters, joins the page's
 * streams and hands them to run_content, which calls itself for forms and show_text for strings.
 * The glyphs then pass a filter against the box from set_page_box, which has to be set beforehand.
 * Decoded forms, their tokens and resource lookups are kept from page to page. Passing the
 * operator bound keeps what was read so far, while passing any other page bound sets error and
 * gives no glyphs.
 */
#include "docs/pdf_read/pdf_content.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth::pdf {

namespace {

// The page itself runs at depth 0 and forms at 1 to 12; a Do met at depth 12 draws nothing.
constexpr int kMaxFormDepth = 12;
// Operators read their operands from the end of the list, so dropping the oldest past this bound
// costs them nothing.
constexpr std::size_t kMaxOperands = 64;

// Meant as the left factor of multiply, so the shift is in the right matrix's own units:
// translate(5, 0) before a scaling by 2 moves the origin by 10.
Matrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

// The operators that matter here, told apart by length and bytes rather than
// by a chain of string comparisons: forms drawn over and over run tens of
// millions of operators.
enum class Op { Other, q, Q, cm, BT, Tf, Tc, Tw, Tz, TL, Ts, Td, TD, Tm, TStar, Tj, Quote, DoubleQuote, TJ, Do, BI };

// An operator not listed comes back as Other, for which run_content does nothing but clear the
// operands.
Op classify(const std::string& op) {
    if (op.size() == 1) {
        switch (op[0]) {
            case 'q': return Op::q;
            case 'Q': return Op::Q;
            case '\'': return Op::Quote;
            case '"': return Op::DoubleQuote;
            default: return Op::Other;
        }
    }
    if (op.size() != 2) return Op::Other;
    const char a = op[0], b = op[1];
    if (a == 'T') {
        switch (b) {
            case 'f': return Op::Tf;
            case 'c': return Op::Tc;
            case 'w': return Op::Tw;
            case 'z': return Op::Tz;
            case 'L': return Op::TL;
            case 's': return Op::Ts;
            case 'd': return Op::Td;
            case 'D': return Op::TD;
            case 'm': return Op::Tm;
            case '*': return Op::TStar;
            case 'j': return Op::Tj;
            case 'J': return Op::TJ;
            default: return Op::Other;
        }
    }
    if (a == 'c' && b == 'm') return Op::cm;
    if (a == 'B' && b == 'T') return Op::BT;
    if (a == 'D' && b == 'o') return Op::Do;
    if (a == 'B' && b == 'I') return Op::BI;
    return Op::Other;
}

}  // namespace

// Each matrix stands for three rows whose last column is 0, 0, 1. Order matters: scaling by 2 and
// then moving by 10 leaves the origin at 10, the other way round at 20.
Matrix multiply(const Matrix& a, const Matrix& b) {
    return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],        a[2] * b[0] + a[3] * b[2],
            a[2] * b[1] + a[3] * b[3],        a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

// box_valid is cleared first, so every early return leaves the page without a box, and page_glyphs
// then drops no glyph for its place.
void TextExtractor::set_page_box(const ObjPtr& box) {
    box_valid = false;
    if (!is_kind(box, ObjKind::Array) || box->items.size() != 4) return;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const ObjPtr n = resolve_ref(*doc, box->items[static_cast<std::size_t>(i)]);
        if (!is_kind(n, ObjKind::Number)) return;
        v[i] = n->number;
    }
    // The corners may come in either order: 612 792 0 0 gives x0 = 0 and x1 = 612.
    x0 = std::min(v[0], v[2]);
    x1 = std::max(v[0], v[2]);
    y0 = std::min(v[1], v[3]);
    y1 = std::max(v[1], v[3]);
    box_valid = x1 - x0 > 1 && y1 - y0 > 1;
}

ObjPtr TextExtractor::resource(const ObjPtr& resources, std::string_view category, std::string_view name) {
    // Looked up once per resource dictionary, category and name: a form drawn
    // many times names the same fonts and forms on every run.
    Resources& cached = resources_[resources.get()];
    // Holding the dictionary keeps its address, the key of this map, from being reused by another
    // object.
    if (!cached.keep) cached.keep = resources;
    std::string key;
    key.reserve(category.size() + 1 + name.size());
    key.append(category).push_back('\0');
    key.append(name);
    if (const auto it = cached.found.find(key); it != cached.found.end()) return it->second;
    ObjPtr r;
    const ObjPtr cat = doc->lookup(resources, category);
    if (is_kind(cat, ObjKind::Dict)) {
        r = doc->lookup(cat, name);
        // An entry of any other kind counts as missing, so callers get a dictionary, a stream or
        // null.
        if (!r || (r->kind != ObjKind::Dict && r->kind != ObjKind::Stream)) r.reset();
    }
    // A failed lookup is stored too, as null, so a missing name is searched for only once.
    cached.found.emplace(std::move(key), r);
    return r;
}

TextExtractor::FormInfo* TextExtractor::form_info(const ObjPtr& form) {
    if (!is_kind(form, ObjKind::Stream)) return nullptr;
    // Streams that are not forms are filed as well, with drawable false, so an image drawn often
    // is examined once.
    if (const auto it = form_infos_.find(form.get()); it != form_infos_.end())
        return it->second.drawable ? &it->second : nullptr;
    FormInfo info;
    info.keep = form;
    info.drawable = is_name(doc->lookup(form, "Subtype"), "Form");
    const ObjPtr mo = doc->lookup(form, "Matrix");
    // Without a six-element array the matrix stays the identity; a single element that is not a
    // number takes the identity's value at its place.
    if (is_kind(mo, ObjKind::Array) && mo->items.size() == 6)
        for (std::size_t i = 0; i < 6; ++i) info.matrix[i] = number_or(resolve_ref(*doc, mo->items[i]), kIdentity[i]);
    info.resources = doc->lookup(form, "Resources");
    // An unordered_map does not move its elements when it grows. run_content relies on that: it
    // holds references into this entry while nested forms add others.
    FormInfo& slot = form_infos_.emplace(form.get(), std::move(info)).first->second;
    return slot.drawable ? &slot : nullptr;
}

// The first reason is the one kept. stopped_ then makes every nested run_content return.
void TextExtractor::refuse(std::string why) {
    if (error.empty()) error = std::move(why);
    stopped_ = true;
}

void TextExtractor::refuse_content() {
    refuse("its content and the forms it draws come to more than " + std::to_string(max_content_bytes >> 20) + " MiB");
}

bool TextExtractor::take_content(std::size_t bytes) {
    // Comparing with what is left, rather than adding first, keeps a huge size from wrapping the
    // sum round.
    if (bytes > max_content_bytes - content_bytes_) {
        refuse_content();
        return false;
    }
    content_bytes_ += bytes;
    return true;
}

// An empty result may mean a page without text or a refused one; error tells them apart.
std::vector<TextGlyph> TextExtractor::page_glyphs(const ObjPtr& page, const ObjPtr& resources) {
    glyphs.clear();
    operators_ = 0;
    form_draws_ = 0;
    content_bytes_ = 0;
    stopped_ = false;
    error.clear();
    std::string content;
    // The line feeds put after each part are the reader's, not the page's:
    // they do not count against its budget.
    std::size_t separators = 0;
    // Each stream, a lone one or a part, is decoded within what the page has
    // left, so the page never holds more than its budget. A stream that does
    // not fit refuses the page wherever it stands: its text would be cut.
    auto add = [&](const ObjPtr& stream, bool separate) {
        // With a budget of 100 and a first part of 60 bytes, the next part may take 40, though
        // content already holds 61 with its line feed.
        const std::uint64_t taken = content.size() - separators;
        const auto left = static_cast<std::size_t>(max_content_bytes - std::min<std::uint64_t>(taken, max_content_bytes));
        std::string part;
        bool too_large = false;
        // A stream that fails to decode for another reason than its size is passed over, and the
        // remaining parts still run.
        if (decode_stream(*doc, stream, part, left, &too_large)) {
            // The first part is taken as it is, not copied: it may be large.
            if (content.empty()) content = std::move(part);
            else content += part;
            // The line feed keeps the parts' tokens apart: one ending in q followed by one
            // starting with BT would otherwise read as qBT.
            if (separate) {
                content.push_back('\n');
                ++separators;
            }
        } else if (too_large) {
            refuse_content();
        }
        return !stopped_;
    };
    const ObjPtr c = doc->lookup(page, "Contents");
    if (is_kind(c, ObjKind::Stream)) {
        add(c, false);
    } else if (is_kind(c, ObjKind::Array)) {
        for (const auto& item : c->items)
            if (!add(resolve_ref(*doc, item), true)) break;
    }
    if (stopped_) return {};
    // The page's own bytes are charged before anything runs, so forms share only the rest.
    if (!take_content(content.size() - separators)) return {};
    // The run starts from the identity matrix, so ux and uy come out in the same coordinates as
    // the page box.
    run_content(content, resources, GraphicsState{}, 0);
    if (!error.empty()) {
        glyphs.clear();
        return {};
    }
    std::vector<TextGlyph> out;
    out.reserve(glyphs.size());
    for (auto& g : glyphs) {
        // Only a glyph whose place is known is judged by it: one placed
        // after glyphs of guessed widths may be inside the page though its
        // guessed place is not.
        if (box_valid && !g.placed_by_guess && (g.ux < x0 - 1 || g.ux > x1 + 1 || g.uy < y0 - 1 || g.uy > y1 + 1))
            continue;
        // This comes after the box test, so a font used only outside the page causes no warning,
        // and warned limits it to one per font.
        if (g.unmapped_font) {
            Font* f = g.unmapped_font;
            if (!f->warned) {
                f->warned = true;
                doc->add_warning(unmapped_font_warning(*f));
            }
        }
        // Glyphs without text were recorded only to bring their font to the warning above.
        if (g.text.empty()) continue;
        out.push_back(std::move(g));
    }
    glyphs.clear();
    return out;
}

// The starting state is copied, and the text matrices and the q stack are local, so nothing a form
// sets leaks back to whoever drew it. Only the glyphs, the counters and stopped_ are shared
// between levels.
void TextExtractor::run_content(std::string_view content, const ObjPtr& resources, const GraphicsState& start, int depth,
                                const std::vector<ObjPtr>* tokens) {
    if (depth > kMaxFormDepth || stopped_) return;
    GraphicsState gs = start;
    std::vector<GraphicsState> saved;
    Matrix tm = kIdentity, tlm = kIdentity;
    GuessedAdvance guess;
    std::vector<ObjPtr> ops;
    Lexer lx(content);
    std::size_t next_token = 0;
    // from_end is 1 for the last operand. Callers check n first, because too short a list would
    // make the index wrap.
    auto num = [&](std::size_t from_end, double fallback) { return number_or(ops[ops.size() - from_end], fallback); };
    auto next_line = [&]() {
        // The move starts from the beginning of the line (tlm), not from where the last text ended
        // (tm).
        tlm = multiply(translate(0, -gs.leading), tlm);
        tm = tlm;
        guess = {};
    };
    auto show_last = [&]() {
        if (is_kind(ops.back(), ObjKind::String)) show_text(gs, tm, ops.back()->text, guess);
    };
    while (true) {
        // Either source ends the loop with a null object. Replayed tokens leave lx unused.
        ObjPtr o = !tokens ? lx.parse_object(false) : next_token < tokens->size() ? (*tokens)[next_token++] : ObjPtr{};
        if (!o) break;
        if (o->kind != ObjKind::Keyword) {
            ops.push_back(std::move(o));
            if (ops.size() > kMaxOperands) ops.erase(ops.begin());
            continue;
        }
        // show_text may have refused the page during the previous operator.
        if (stopped_) return;
        // The count spans the page and all its forms. error stays empty here, so page_glyphs still
        // returns the glyphs gathered so far.
        if (++operators_ > max_operators) {
            stopped_ = true;
            doc->add_warning(kWarnPageTooLong);
            return;
        }
        const Op op = classify(o->text);
        const std::size_t n = ops.size();
        if (op == Op::q) {
            saved.push_back(gs);
        } else if (op == Op::Q) {
            // A Q without its q is ignored, so a form cannot pop a state its caller saved.
            if (!saved.empty()) {
                gs = std::move(saved.back());
                saved.pop_back();
            }
        } else if (op == Op::cm && n >= 6) {
            // The new matrix goes on the left: it applies to coordinates before the current one
            // does.
            gs.ctm = multiply({num(6, 0), num(5, 0), num(4, 0), num(3, 0), num(2, 0), num(1, 0)}, gs.ctm);
        } else if (op == Op::BT) {
            tm = tlm = kIdentity;
            guess = {};
        } else if (op == Op::Tf && n >= 2) {
            gs.font_size = num(1, 0);
            const ObjPtr& name = ops[n - 2];
            // An operand that is not a name clears the font, after which show_text neither records
            // nor advances.
            gs.font = is_kind(name, ObjKind::Name) ? load_font(resource(resources, "Font", name->text)) : FontPtr{};
        } else if (op == Op::Tc && n >= 1) {
            gs.char_spacing = num(1, 0);
        } else if (op == Op::Tw && n >= 1) {
            gs.word_spacing = num(1, 0);
        } else if (op == Op::Tz && n >= 1) {
            // The operand is a percentage: 50 gives 0.5. Anything but a number falls back to 1,
            // since 0 would make show_text drop every glyph.
            gs.h_scale = is_kind(ops.back(), ObjKind::Number) ? ops.back()->number / 100 : 1;
        } else if (op == Op::TL && n >= 1) {
            gs.leading = num(1, 0);
        } else if (op == Op::Ts && n >= 1) {
            gs.rise = num(1, 0);
        } else if ((op == Op::Td || op == Op::TD) && n >= 2) {
            const double tx = num(2, 0), ty = num(1, 0);
            // After "0 -14 TD" the leading is 14, so a later T* goes down by the same step.
            if (op == Op::TD) gs.leading = -ty;
            tlm = multiply(translate(tx, ty), tlm);
            tm = tlm;
            guess = {};
        } else if (op == Op::Tm && n >= 6) {
            // Tm replaces both matrices instead of adding to them, so earlier guessed widths no
            // longer matter.
            tm = tlm = {num(6, 0), num(5, 0), num(4, 0), num(3, 0), num(2, 0), num(1, 0)};
            guess = {};
        } else if (op == Op::TStar) {
            next_line();
        } else if (op == Op::Tj && n >= 1) {
            show_last();
        } else if (op == Op::Quote && n >= 1) {
            next_line();
            show_last();
        } else if (op == Op::DoubleQuote && n >= 3) {
            // The operands are word spacing, character spacing and string. Both spacings stay in
            // force for later text.
            gs.word_spacing = num(3, 0);
            gs.char_spacing = num(2, 0);
            next_line();
            show_last();
        } else if (op == Op::TJ && n >= 1 && is_kind(ops.back(), ObjKind::Array)) {
            const ObjPtr arr = ops.back();
            for (const auto& e : arr->items) {
                if (is_kind(e, ObjKind::String)) {
                    show_text(gs, tm, e->text, guess);
                } else if (is_kind(e, ObjKind::Number)) {
                    // Numbers are thousandths of the font size and are subtracted: -250 at size 12
                    // moves 3 units forward. The move is exact, so guess is left alone.
                    const double a = -e->number / 1000 * gs.font_size;
                    if (gs.font && gs.font->vertical) tm = multiply(translate(0, a), tm);
                    else tm = multiply(translate(a * gs.h_scale, 0), tm);
                }
            }
        } else if (op == Op::Do && n >= 1 && is_kind(ops.back(), ObjKind::Name)) {
            const ObjPtr form = resource(resources, "XObject", ops.back()->text);
            FormInfo* info = form_info(form);
            const std::string* data = nullptr;
            // This lives in the present frame because data may point at it throughout the nested
            // run.
            std::string uncached;
            if (info) {
                // A form past the depth limit runs nothing and is not counted.
                const bool runs = depth < kMaxFormDepth;
                // Counted before the comparison, so exactly max_form_draws draws run and the next
                // one refuses the page.
                if (runs && ++form_draws_ > max_form_draws) {
                    refuse("its forms draw one another more than " + std::to_string(max_form_draws) + " times");
                    return;
                }
                const std::size_t left = static_cast<std::size_t>(max_content_bytes - content_bytes_);
                bool too_large = false;
                data = form_data(form, uncached, left, too_large);
                if (too_large) refuse_content();
                // A cached form is returned whatever the budget, so its size is checked here. Each
                // draw is charged anew: a 1 MiB form drawn ten times costs 10 MiB.
                if (data && runs && !take_content(data->size())) data = nullptr;
                if (stopped_) return;
            }
            if (data) {
                GraphicsState inner = gs;
                inner.ctm = multiply(info->matrix, gs.ctm);
                // Tokens are kept only for forms whose bytes are in the cache; the others are
                // lexed at each draw.
                const std::vector<ObjPtr>* tokens = data == &uncached ? nullptr : form_tokens(*info, *data);
                // A form without Resources of its own uses those of the content that draws it.
                run_content(*data, info->resources ? info->resources : resources, inner, depth + 1, tokens);
                if (stopped_) return;
            }
        } else if (op == Op::BI) {
            // Image bytes are not objects, so the lexer is moved past them by hand. Without an ID
            // the rest of this content is not run.
            const std::size_t id = lx.pos + 2 > content.size() ? std::string_view::npos : content.find("ID", lx.pos);
            if (id == std::string_view::npos) return;
            std::size_t at = id + 2;
            // Stays at the end of the content when no closing EI turns up.
            std::size_t resume = content.size();
            auto space = [&](std::size_t i) { return is_pdf_space(static_cast<std::uint8_t>(content[i])); };
            while ((at = content.find("EI", at)) != std::string_view::npos) {
                if (at > 0 && space(at - 1) && (at + 2 >= content.size() || space(at + 2))) {
                    resume = at + 2;
                    break;
                }
                at += 2;
            }
            lx.pos = resume;
        }
        // Operands go after every operator, including unknown ones and those that had too few.
        ops.clear();
    }
}

// A null result tells run_content to lex the data itself. Each form is tried once, so one that
// failed is not attempted again at later draws.
const std::vector<ObjPtr>* TextExtractor::form_tokens(FormInfo& info, std::string_view data) {
    if (info.tokens_tried) return info.tokens_ok ? &info.tokens : nullptr;
    info.tokens_tried = true;
    // The same objects the lexer would give, in order, so a replay runs the
    // same operators; inline images move the lexer by hand, so a form with
    // one is always lexed.
    Lexer lx(data);
    while (ObjPtr o = lx.parse_object(false)) {
        if (tokens_held_ >= kMaxHeldTokens || (o->kind == ObjKind::Keyword && o->text == "BI")) {
            // Gives this form's share back to the common count, which leaves room for other forms.
            tokens_held_ -= info.tokens.size();
            info.tokens = {};
            return nullptr;
        }
        info.tokens.push_back(std::move(o));
        ++tokens_held_;
    }
    info.tokens_ok = true;
    return &info.tokens;
}

const std::string* TextExtractor::form_data(const ObjPtr& form, std::string& uncached, std::size_t limit,
                                             bool& too_large) {
    // The address is a sound key because run_content calls form_info first, and its entry holds
    // the object. A form that did not decode is remembered with ok false.
    if (auto it = forms_.find(form.get()); it != forms_.end()) return it->second.ok ? &it->second.data : nullptr;
    DecodedForm d;
    d.ok = decode_stream(*doc, form, d.data, limit, &too_large);
    // Too large for what the page has left is not remembered: another page
    // may have room for it.
    if (too_large) return nullptr;
    // A form drawn many times is decoded once; past the budget a form is
    // kept only when it did not decode, so memory stays bounded.
    if (d.ok && forms_bytes_ + d.data.size() > kFormCacheBytes) {
        uncached = std::move(d.data);
        return &uncached;
    }
    forms_bytes_ += d.data.size();
    // Entries of a std::map stay where they are, so the pointer returned remains good while nested
    // forms are added.
    auto& slot = forms_[form.get()];
    slot = std::move(d);
    return slot.ok ? &slot.data : nullptr;
}

// Cuts the ray of possible origins with the page box, widened by 1 on each side. With identity
// matrices and a box from 0 to 600, a glyph guessed at x = 700 after a shift of 150 starts from
// 550 and may be inside; after a shift of 50 it starts from 650 and cannot be.
bool TextExtractor::may_be_in_box(const GraphicsState& gs, const Matrix& tm, const GuessedAdvance& guess,
                                  bool vertical) const {
    if (!box_valid) return true;
    // Where the glyph would be had every guessed width been 0, and the way
    // a real width moves it.
    const Matrix m = multiply(multiply(vertical ? translate(0, guess.shift) : translate(-guess.shift, 0), tm), gs.ctm);
    const double k[2] = {m[4] + gs.rise * m[2], m[5] + gs.rise * m[3]};
    // The page-space step for one unit of advance; vertical text advances downwards, hence the
    // minus signs.
    const double d[2] = {vertical ? -m[2] : m[0], vertical ? -m[3] : m[1]};
    const double lo[2] = {x0 - 1, y0 - 1}, hi[2] = {x1 + 1, y1 + 1};
    // Sign 1 allows only forward moves, -1 only backward ones, and 2 the whole line.
    double t_lo = guess.sign == 1 ? 0 : -HUGE_VAL, t_hi = guess.sign == -1 ? 0 : HUGE_VAL;
    for (int a = 0; a < 2; ++a) {
        // The ray runs along this pair of sides, so no move can bring it between them, and
        // dividing by d would be meaningless.
        if (std::fabs(d[a]) < 1e-12) {
            if (k[a] < lo[a] || k[a] > hi[a]) return false;
            continue;
        }
        double ta = (lo[a] - k[a]) / d[a], tb = (hi[a] - k[a]) / d[a];
        if (ta > tb) std::swap(ta, tb);
        t_lo = std::max(t_lo, ta);
        t_hi = std::min(t_hi, tb);
    }
    // The glyph can be inside only if some move satisfies both axes at once.
    return t_lo <= t_hi;
}

// Leaves tm after the last code, so the next string carries on from there. Without a font tm does
// not move at all.
void TextExtractor::show_text(const GraphicsState& gs, Matrix& tm, std::string_view bytes, GuessedAdvance& guess) {
    if (!gs.font || stopped_) return;
    Font& font = *gs.font;
    std::vector<CharCode>& codes = codes_;
    font.split_codes(bytes, codes);
    for (const CharCode& cc : codes) {
        bool width_guessed = false;
        const double w = font.width_of(cc.code, width_guessed) * font.scale;
        const Matrix m = multiply(tm, gs.ctm);
        // The rise shifts the recorded origin only; it never enters tm, so it does not add up from
        // glyph to glyph.
        const double ux = m[4] + gs.rise * m[2], uy = m[5] + gs.rise * m[3];
        // p and q are the baseline direction on the page, scaled by font size and horizontal
        // scale; F is its length and G the height of the text.
        const double p = m[0] * gs.font_size * gs.h_scale, q = m[1] * gs.font_size * gs.h_scale;
        const double F = std::hypot(p, q), G = std::hypot(m[2] * gs.font_size, m[3] * gs.font_size);
        // A collapsed matrix has no baseline and would divide by zero below, yet the advance is
        // still applied.
        if (F > 0 && G > 0) {
            std::string text = font.text_of(cc.code);
            // A two-byte code 0 without text is left out, so it never causes an unmapped-font
            // warning.
            if (!(text.empty() && font.two_byte && cc.code == 0)) {
                if (glyphs.size() >= max_glyphs) {
                    refuse("it draws more than " + std::to_string(max_glyphs) + " glyphs");
                    return;
                }
                TextGlyph g;
                // Turns the origin so that the baseline becomes the x axis, which gives glyphs of
                // one line the same y at any angle. For text turned by 90 degrees at ux = 100, uy
                // = 200, x is 200 and y is -100.
                g.x = (p * ux + q * uy) / F;
                g.y = (p * uy - q * ux) / F;
                g.width = F * w;
                g.size = G;
                g.ux = ux;
                g.uy = uy;
                g.bold = font.bold;
                g.placed_by_guess = guess.sign != 0 && may_be_in_box(gs, tm, guess, font.vertical);
                if (text.empty()) g.unmapped_font = &font;
                g.text = std::move(text);
                glyphs.push_back(std::move(g));
            }
        }
        const double adv = w * gs.font_size + gs.char_spacing;
        if (width_guessed) {
            // Only the glyph's width is a guess; the spacings are known and stay out of the shift.
            // It is added after the glyph is recorded, as it affects only those that follow.
            const double part = w * gs.font_size * (font.vertical ? 1 : gs.h_scale);
            if (part != 0) {
                const int sign = part > 0 ? 1 : -1;
                // Once moves of both signs have been seen the value is 2, and it stays 2 until the
                // line restarts.
                guess.sign = guess.sign == 0 || guess.sign == sign ? sign : 2;
                guess.shift += part;
            }
        }
        if (font.vertical) {
            tm = multiply(translate(0, -adv), tm);
        } else {
            // Word spacing belongs to the single-byte code 32 only; a two-byte code with the value
            // 32 gets none.
            const double tw = (cc.bytes == 1 && cc.code == 32) ? gs.word_spacing : 0;
            tm = multiply(translate((adv + tw) * gs.h_scale, 0), tm);
        }
    }
}

}  // namespace ovex::userland::velth::pdf
