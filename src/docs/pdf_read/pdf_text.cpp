/*
 * Turns the bytes of a PDF into one map for scripts. The page tree is first flattened into a list,
 * then each page's glyphs become lines and the lines become paragraphs. The paragraph list and the
 * table state are shared by the whole page loop, so a table can run over a page break and is
 * closed after the last page. Failures set err and return nil with no partial result, while softer
 * findings join the document's warnings, which are copied last so that late ones are included.
 */
#include "docs/pdf_read/pdf_text.h"

#include <cmath>
#include <functional>
#include <set>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "docs/pdf_read/pdf_layout.h"

namespace ovex::userland::velth {

namespace {

using pdf::ObjKind;
using pdf::ObjPtr;

// A leaf of the page tree with its inherited values already settled. The box is the nearest
// CropBox on the path from the root, and the nearest MediaBox if the path has no CropBox; it stays
// null when there is neither.
struct PageEntry {
    ObjPtr page;
    ObjPtr resources;
    ObjPtr box;
};

// Halves go away from zero: 72.25 becomes 722.5, then 723, then 72.3.
double round1(double v) { return std::round(v * 10) / 10; }

// A missing value, nil and false count as false. Everything else is true, including the number 0
// and an empty string.
bool truthy(const Value* v) { return v && !(v->tag == ValueTag::Nil || (v->tag == ValueTag::Bool && !v->payload.b)); }

// args[0] is read without a look at the argument count, so a caller must pass at least one value.
Value bi_pdf_text(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes && args[0].tag != ValueTag::String) {
        err = "pdf_text() wants the file's bytes (read_bytes(path))";
        return make_nil();
    }
    std::string password;
    // A default changes when its key is present, whatever the value: tables set to nil turns table
    // handling off, while leaving the key out keeps it on.
    bool want_lines = false, tables = true;
    if (args.size() > 1 && args[1].tag == ValueTag::Map) {
        auto* opts = static_cast<MapObj*>(args[1].object.get());
        if (const Value* pw = opts->find("password"); pw && pw->tag == ValueTag::String) password = pw->as_string();
        if (const Value* l = opts->find("lines")) want_lines = truthy(l);
        if (const Value* t = opts->find("tables")) tables = truthy(t);
    }
    std::string file;
    if (args[0].tag == ValueTag::Bytes) {
        const auto& b = args[0].as_bytes();
        file.assign(reinterpret_cast<const char*>(b.data()), b.size());
    } else {
        file = args[0].as_string();
    }
    pdf::Doc doc(std::move(file));
    std::string open_err;
    if (!doc.open(password, open_err)) {
        err = "pdf_text(): " + open_err;
        return make_nil();
    }

    std::vector<PageEntry> pages;
    // Nodes already visited, compared by address. This ends a tree whose Kids lead back to a
    // parent, and a node reached by two paths yields its pages once.
    std::set<const pdf::Obj*> walked;
    // The inherited values are passed by copy, so what one node overrides reaches its own
    // descendants but not its siblings.
    std::function<void(const ObjPtr&, ObjPtr, ObjPtr, ObjPtr, int)> walk_page_tree =
        [&](const ObjPtr& n, ObjPtr res, ObjPtr crop, ObjPtr media, int depth) {
            const ObjPtr node = pdf::resolve_ref(doc, n);
            if (!node || depth > 64) return;
            if (!walked.insert(node.get()).second) return;
            if (ObjPtr r = pdf::resolve_ref(doc, pdf::dict_get(node, "Resources"))) res = r;
            if (ObjPtr c = pdf::resolve_ref(doc, pdf::dict_get(node, "CropBox"))) crop = c;
            if (ObjPtr m = pdf::resolve_ref(doc, pdf::dict_get(node, "MediaBox"))) media = m;
            const ObjPtr kids = pdf::resolve_ref(doc, pdf::dict_get(node, "Kids"));
            const ObjPtr type = doc.lookup(node, "Type");
            // A node with a Kids array is a branch unless its Type says Page. Any other node that
            // resolves is taken as a page, even when its Type is absent.
            if (pdf::is_kind(kids, ObjKind::Array) && !pdf::is_name(type, "Page")) {
                for (const auto& kid : kids->items) walk_page_tree(kid, res, crop, media, depth + 1);
                return;
            }
            pages.push_back({node, res, crop ? crop : media});
        };
    const ObjPtr catalog = pdf::resolve_ref(doc, pdf::dict_get(doc.trailer, "Root"));
    walk_page_tree(doc.lookup(catalog, "Pages"), {}, {}, {}, 0);
    if (pages.empty()) {
        err = "pdf_text(): the document has no pages";
        return make_nil();
    }

    pdf::TextExtractor ex(doc);
    pdf::TableState table;
    std::vector<pdf::Paragraph> paragraphs;
    std::vector<Value> line_maps;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto page_no = static_cast<std::int32_t>(i + 1);
        ex.set_page_box(pages[i].box);
        auto glyphs = ex.page_glyphs(pages[i].page, pages[i].resources);
        // One unreadable page fails the whole call, and the message counts pages from 1.
        if (!ex.error.empty()) {
            err = "pdf_text(): page " + std::to_string(page_no) + " cannot be read: " + ex.error;
            return make_nil();
        }
        const auto lines = pdf::build_lines(glyphs);
        if (want_lines) {
            for (const auto& line : lines) {
                auto m = new_map();
                m->set("page", make_int(page_no));
                m->set("x", make_real(round1(line.x0)));
                m->set("y", make_real(round1(line.y)));
                m->set("size", make_real(round1(line.size)));
                std::vector<Value> cells;
                for (const auto& c : line.cells) {
                    auto cm = new_map();
                    cm->set("x", make_real(round1(c.x0)));
                    cm->set("text", make_string(c.text));
                    cm->set("bold", make_bool(c.bold));
                    cells.push_back(make_map_value(cm));
                }
                m->set("cells", make_list(std::move(cells)));
                m->set("text", make_string(line.text));
                line_maps.push_back(make_map_value(m));
            }
        }
        pdf::build_paragraphs(lines, page_no, paragraphs, table, tables);
    }
    // Closing takes the paragraph list, so it has to come before the loop below reads that list.
    table.close(paragraphs);

    // One slot for each page, so a page without paragraphs keeps an empty string and index i stays
    // page i + 1.
    std::vector<std::string> texts(pages.size());
    std::vector<Value> para_values;
    for (const auto& p : paragraphs) {
        if (p.page >= 1 && static_cast<std::size_t>(p.page) <= texts.size()) {
            std::string& t = texts[static_cast<std::size_t>(p.page - 1)];
            if (!t.empty()) t += "\n\n";
            t += p.text;
        }
        auto m = new_map();
        m->set("page", make_int(p.page));
        m->set("size", make_real(round1(p.size)));
        m->set("text", make_string(p.text));
        if (p.row) m->set("row", make_bool(true));
        para_values.push_back(make_map_value(m));
    }
    std::size_t empty = 0;
    // Each empty text adds 1. The count has to be taken before the texts are moved into the result
    // further down.
    for (const auto& t : texts) empty += t.empty();
    if (empty == texts.size()) {
        doc.add_warning("no page has text: a scanned document (pictures of pages) needs reading by eye or OCR");
    } else if (empty > 0) {
        doc.add_warning(std::to_string(empty) + " of " + std::to_string(texts.size()) + " pages have no text (pictures, or blank)");
    }

    auto result = new_map();
    std::vector<Value> page_values;
    for (auto& t : texts) page_values.push_back(make_string(std::move(t)));
    result->set("pages", make_list(std::move(page_values)));
    result->set("paragraphs", make_list(std::move(para_values)));
    if (want_lines) result->set("lines", make_list(std::move(line_maps)));
    result->set("page_count", make_int(static_cast<std::int64_t>(pages.size())));
    const ObjPtr info = doc.lookup(doc.trailer, "Info");
    for (const char* key : {"Title", "Author", "Subject"}) {
        std::string name = key;
        // The result key is the PDF key with a small first letter, so "Title" is stored as
        // "title". A value that is missing or not a string is stored as nil, so the three keys are
        // present in every result.
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
        const ObjPtr v = info && (info->kind == ObjKind::Dict || info->kind == ObjKind::Stream) ? doc.lookup(info, key) : ObjPtr{};
        result->set(name, pdf::is_kind(v, ObjKind::String) ? make_string(pdf::pdf_text_string(v->text)) : make_nil());
    }
    result->set("encrypted", make_bool(doc.crypt.encrypted));
    std::vector<Value> warnings;
    for (const auto& w : doc.warnings) warnings.push_back(make_string(w));
    result->set("warnings", make_list(std::move(warnings)));
    return make_map_value(result);
}

}  // namespace

void register_pdf_text_builtins(Vm& vm) {
    static const BuiltinRow rows[] = {
        {"pdf_text", 1, 2, bi_pdf_text},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
