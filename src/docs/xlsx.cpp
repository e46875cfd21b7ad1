// xlsx_create: workbooks written part by part as text and packed as ZIP.
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/decimal/decimal.h"
#include "docs/archive/zip.h"
#include "docs/doc_builtins.h"
#include "hal/number_text.h"

namespace ovex::userland::velth {

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
// Serves two ends: the r: prefix in the workbook part and, with a slash and a word added, the Type
// of each relationship. kRelsNs is the default namespace of the relationship parts themselves.
constexpr char kDocRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

struct XlsxSheet {
    std::string name;
    std::string xml;
};

// number_format is a numFmtId: 0 and 3 are built into the format, 164 and 165 are declared in
// write_styles. The other three are positions in the font, fill and border lists written there, so
// reordering one of those lists changes the look of every style that uses it.
struct CellFormat {
    int number_format, font, fill, border;
};

struct StyleName {
    const char* name;
    int index;
};

// A row's position is its style number, which scripts may pass directly and kStyleNames refers to,
// so rows must not move. Row 9, for example, is {3, 1, 5, 1}: whole numbers with thousands
// separators, bold, on the FFEEEEEE fill, with a line on top.
constexpr CellFormat kBaseCellFormats[20] = {
    {0, 0, 0, 0},   {0, 2, 2, 0},   {0, 1, 5, 0},   {0, 1, 3, 0},   {3, 0, 0, 0},
    {164, 0, 0, 0}, {3, 0, 4, 0},   {164, 0, 4, 0}, {0, 1, 5, 1},   {3, 1, 5, 1},
    {164, 1, 5, 1}, {3, 1, 6, 1},   {164, 1, 6, 1}, {0, 3, 0, 0},   {0, 4, 0, 0},
    {0, 1, 0, 0},   {165, 0, 0, 0}, {165, 1, 5, 1}, {165, 0, 4, 0}, {165, 1, 6, 1},
};

// Several names may share a number. The comparison is exact, so "Header" is not found and falls
// back to plain.
constexpr StyleName kStyleNames[] = {
    {"plain", 0},           {"normal", 0},
    {"section", 1},         {"section_header", 1},
    {"header", 2},          {"col_header", 2},
    {"contrib_header", 3},  {"header_contrib", 3},
    {"int", 4},             {"integer", 4},
    {"dec", 5},             {"decimal", 5},
    {"contrib_int", 6},     {"int_contrib", 6},
    {"contrib_dec", 7},     {"dec_contrib", 7},
    {"total", 8},           {"total_text", 8},
    {"total_int", 9},       {"total_dec", 10},
    {"total_contrib", 11},  {"total_contrib_int", 11},
    {"total_contrib_dec", 12}, {"title", 13},
    {"note", 14},           {"bold", 15},
    {"label", 15},          {"count", 16},
    {"total_count", 17},    {"contrib_count", 18},
    {"total_contrib_count", 19},
};

// The ending "_edge" picks the same style with a line on its left, 20 places further on: "int" is
// 4 and "int_edge" is 24. An unknown name gives 0, and with the ending 20.
int style_by_name(const std::string& s) {
    if (s.size() > 5 && s.compare(s.size() - 5, 5, "_edge") == 0) {
        int base = style_by_name(s.substr(0, s.size() - 5));
        // A doubled ending would point past the 40 formats written.
        return base < 20 ? 20 + base : 0;
    }
    for (const StyleName& n : kStyleNames)
        if (s == n.name) return n.index;
    return 0;
}

template <class T>
std::string num(T v) {
    // Used for integers, whose longest 64-bit form takes 20 characters.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// "%.1f" without the C library's locale.
std::string one_place(double v) {
    // The largest double has 309 digits before the point, so 400 bytes hold any finite value with
    // its sign and one decimal.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

// Checks the characters and not the shape of the range. What passes has no character that XML
// treats specially, which is why write_sheet puts merges into an attribute without escaping them.
// Bytes from 0x80 up are refused even where the C locale counts them as letters.
bool is_cell_range(const std::string& t) {
    if (t.empty()) return false;
    for (unsigned char c : t)
        if (!(std::isalnum(c) || c == ':') || c >= 0x80) return false;
    return true;
}

// The length is counted in code points by skipping UTF-8 continuation bytes (10xxxxxx), so an
// accented letter of two bytes counts once towards the limit of 31.
bool good_sheet_name(const std::string& name) {
    size_t points = 0;
    for (unsigned char c : name) {
        if ((c & 0xC0) != 0x80) ++points;
        if (c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']') return false;
    }
    return points >= 1 && points <= 31;
}

// Bytes outside A to Z are left as they are, so multi-byte characters stay whole.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Leaves the element open: the caller adds the children and the closing tag.
std::string package_parts_head(const char* element, const char* ns) {
    return std::string(kDeclaration) + "<" + element + " xmlns=\"" + ns + "\">\n";
}

}  // namespace

namespace {

// "_x" and four hex digits and "_" from position i: what readers of the
// format take for an escaped character.
bool looks_escaped(const std::string& text, size_t i) {
    // The length is tested first, so the fixed positions up to i + 6 can be read.
    if (i + 7 > text.size() || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_') return false;
    for (size_t k = i + 2; k < i + 6; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
    return true;
}

}  // namespace

// Makes text fit for both element content and attribute values. Bytes from 0x80 up are copied
// unchanged, so UTF-8 passes through.
std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A text that itself reads as an escape keeps its underscore as one,
        // so that readers do not turn it into the character it names.
        if (looks_escaped(text, i)) {
            // This stands for the underscore alone. The following rounds copy the rest, so
            // "_x0041_" is written as "_x005F_x0041_" and is read back as the seven characters it
            // started as.
            out += "_x005F_";
            continue;
        }
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // A raw CR is read back as LF by every XML reader (line-end
            // handling); as a character reference it stays a CR.
            case '\r': out += "&#13;"; break;
            default:
                // XML cannot hold most control bytes; the workbook format
                // spells them as _xHHHH_.
                if (c < 0x20 && c != '\t' && c != '\n') {
                    static const char hex[] = "0123456789ABCDEF";
                    // Codes here are below 0x20, so the first two hex digits are 00 in each case:
                    // a vertical tab, 0x0B, becomes "_x000B_". Tab and line feed are valid in XML
                    // and stay raw.
                    out += "_x00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                    out += '_';
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

// Turns a column index from 0 into letters: 0 is A, 25 is Z, 26 is AA. There is no zero digit in
// this numbering, hence the n - 1 in both places. For 27, n is 28, which gives B and leaves 1,
// which gives A in front: AB. A negative index gives an empty string, and the unsigned type keeps
// the + 1 from overflowing.
std::string column_letters(int64_t index) {
    std::string out;
    if (index < 0) return out;
    for (uint64_t n = uint64_t(index) + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), char('A' + (n - 1) % 26));
    return out;
}

// Any result lies between 0 and 39, the formats write_styles puts out, so a cell cannot refer to
// one that does not exist. Numbers out of range and values of other types fall back to plain.
int style_index(const Value& v) {
    if (v.tag == ValueTag::Int) return v.as_int() >= 0 && v.as_int() <= 39 ? int(v.as_int()) : 0;
    if (v.tag == ValueTag::String) return style_by_name(v.as_string());
    return 0;
}

// Expects a finite number; write_cell handles infinity and NaN before it calls this.
std::string real_text(double r) {
    char buf[64];
    // Whole numbers of moderate size are written out in full: a million is "1000000" and not
    // "1e+06".
    if (r == std::floor(r) && std::fabs(r) < 1e15) {
        auto e = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 0);
        return std::string(buf, e.ptr);
    }
    // The shortest general form that reads back as the same double.
    for (int precision = 1; precision <= 17; ++precision) {
        auto e = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::general, precision);
        *e.ptr = 0;
        // to_chars does not end its output with a zero, so the line above has to add one before
        // the text is parsed. 0.1 already matches at precision 1, while a third needs 16 digits;
        // 17 are enough for any finite double.
        if (hal::parse_double(buf, nullptr) == r) return std::string(buf, e.ptr);
    }
    auto e = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::general, 17);
    return std::string(buf, e.ptr);
}

std::string decimal_cell_text(const Value& v) {
    std::string t = decimal_to_text(v);
    // Zeros are cut when there is a decimal point and no exponent. "12.50" becomes "12.5" and
    // "3.00" becomes "3", but "100" keeps its zeros, and so does an exponent such as the one in
    // "1.5E+10".
    if (t.find('.') != std::string::npos && t.find_first_of("eE") == std::string::npos) {
        while (t.back() == '0') t.pop_back();
        if (t.back() == '.') t.pop_back();
    }
    // Cutting "-0.00" leaves "-0", which is written as a plain zero.
    if (t == "-0") t = "0";
    return t;
}

// Styles refer to fonts, fills, borders and formats by position, so the order of each list here is
// bound to kBaseCellFormats. The count attributes are written by hand and have to change together
// with the lists.
std::string write_styles() {
    std::string s = kDeclaration;
    s += std::string("<styleSheet xmlns=\"") + kMainNs + "\">\n";
    // 164 is the first id the format leaves free for custom number formats. The sections of format
    // 165 are for positive, negative and zero, so a zero shows as a dash.
    s += "  <numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.0\"/>"
         "<numFmt numFmtId=\"165\" formatCode=\"#,##0;-#,##0;&quot;\xE2\x80\x93&quot;\"/></numFmts>\n";
    s += "  <fonts count=\"5\">\n"
         "    <font><sz val=\"10\"/><name val=\"Arial\"/></font>\n"
         "    <font><b/><sz val=\"10\"/><name val=\"Arial\"/></font>\n"
         "    <font><b/><sz val=\"10\"/><color rgb=\"FFFFFFFF\"/><name val=\"Arial\"/></font>\n"
         "    <font><b/><sz val=\"13\"/><name val=\"Arial\"/></font>\n"
         "    <font><i/><sz val=\"9\"/><color rgb=\"FF6B7480\"/><name val=\"Arial\"/></font>\n"
         "  </fonts>\n";
    // Spreadsheet programs reserve the first two fills for "none" and "gray125", so the styles'
    // own colours start at index 2.
    s += "  <fills count=\"7\">\n"
         "    <fill><patternFill patternType=\"none\"/></fill>\n"
         "    <fill><patternFill patternType=\"gray125\"/></fill>\n";
    // These become fills 2 to 6 in this order, which brings the total to the 7 declared above.
    for (const char* rgb : {"FF1E3A5F", "FFFFD966", "FFFFF2CC", "FFEEEEEE", "FFFFE699"})
        s += std::string("    <fill><patternFill patternType=\"solid\"><fgColor rgb=\"") + rgb +
             "\"/><bgColor indexed=\"64\"/></patternFill></fill>\n";
    s += "  </fills>\n";
    const char* top = "<top style=\"thin\"><color rgb=\"FF888888\"/></top>";
    const char* left = "<left style=\"medium\"><color rgb=\"FF2B323A\"/></left>";
    // The order is no line, top, left, then left with top. The second pass below relies on the
    // last two being the left-hand partners of the first two.
    s += "  <borders count=\"4\">\n"
         "    <border><left/><right/><top/><bottom/><diagonal/></border>\n";
    s += std::string("    <border><left/><right/>") + top + "<bottom/><diagonal/></border>\n";
    s += std::string("    <border>") + left + "<right/><top/><bottom/><diagonal/></border>\n";
    s += std::string("    <border>") + left + "<right/>" + top + "<bottom/><diagonal/></border>\n";
    s += "  </borders>\n";
    s += "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>\n";
    s += "  <cellXfs count=\"40\">\n";
    // The first pass writes formats 0 to 19 and the second 20 to 39, the "_edge" variants.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 20; ++i) {
            CellFormat f = kBaseCellFormats[i];
            // Adds the left line and keeps a top one: base style 8 has border 1 and so becomes
            // style 28 with border 3.
            if (pass) f.border = f.border == 0 ? 2 : 3;
            s += "    <xf numFmtId=\"" + num(f.number_format) + "\" fontId=\"" + num(f.font) + "\" fillId=\"" +
                 num(f.fill) + "\" borderId=\"" + num(f.border) + "\"";
            if (f.number_format) s += " applyNumberFormat=\"1\"";
            if (f.font) s += " applyFont=\"1\"";
            if (f.fill) s += " applyFill=\"1\"";
            if (f.border) s += " applyBorder=\"1\"";
            // The xf element is still open at this point, and each branch closes it. Alignment is
            // not part of CellFormat but goes by base number, so the variants of the second pass
            // are aligned like their originals.
            if (i == 1) s += " applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>\n";
            else if (i == 2 || i == 3)
                s += " applyAlignment=\"1\"><alignment horizontal=\"center\" wrapText=\"1\"/></xf>\n";
            else s += "/>\n";
        }
    }
    s += "  </cellXfs>\n  <cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
         "</styleSheet>";
    return s;
}

namespace {

// One cell's XML and the width its text counts for.
void write_cell(std::string& out, const Value& cell, const std::string& ref, size_t& width) {
    // A bare value is written in style 0. A map supplies the value and style by its keys; one
    // without "v" or "value" stays the value itself and ends up as text in the default case.
    const Value* value = &cell;
    int s = 0;
    if (MapObj* m = cell.map_obj()) {
        const Value* v = m->find("v");
        // The short key wins if both are there. A "v" that holds nil counts as present and gives a
        // blank cell.
        if (!v) v = m->find("value");
        const Value* st = m->find("s");
        if (!st) st = m->find("style");
        if (v) value = v;
        if (st) s = style_index(*st);
    }
    std::string head = "<c r=\"" + ref + "\"";
    std::string style = " s=\"" + num(s) + "\"";
    // Shared by the integer, real and decimal cases. The text goes in unescaped, since it consists
    // of digits, signs, a point and perhaps an exponent.
    auto number = [&](const std::string& text) {
        out += head + style + "><v>" + text + "</v></c>";
        width = text.size();
    };
    switch (value->tag) {
        case ValueTag::Nil:
            width = 0;
            // Each cell names its own position, so a plain blank can be left out without shifting
            // its neighbours. A styled blank is written to keep its fill and border.
            if (s) out += head + style + "/>";
            return;
        case ValueTag::Bool:
            out += head + " t=\"b\"" + style + "><v>" + (value->as_bool() ? "1" : "0") + "</v></c>";
            // Readers show TRUE or FALSE, and the longer word has five letters.
            width = 5;
            return;
        case ValueTag::Int: number(num(value->as_int())); return;
        case ValueTag::Real:
            // A reader takes no number for infinity or NaN: the error cell
            // spreadsheets show for a failed calculation stands in.
            if (!std::isfinite(value->as_real())) {
                out += head + " t=\"e\"" + style + "><v>#NUM!</v></c>";
                width = 5;
                return;
            }
            number(real_text(value->as_real()));
            return;
        case ValueTag::Decimal: number(decimal_cell_text(*value)); return;
        default: {
            // The text is stored inside the cell, so the workbook needs no shared string part.
            // xml:space keeps leading and trailing spaces from being dropped.
            std::string text = value->to_text();
            out += head + " t=\"inlineStr\"" + style + "><is><t xml:space=\"preserve\">" + xml_escape(text) +
                   "</t></is></c>";
            // Counted in bytes before escaping, so the markup does not widen the column, while
            // letters outside ASCII count more than once.
            width = text.size();
        }
    }
}

const char* kMergeError =
    "xlsx_create(): a merge is \"A1:C1\" or [first_row, first_col, last_row, last_col], each from 1";

// Accepts a list of rows, a list of records, or a map with either of these and layout settings. On
// false, err holds the message and sheet.xml has not been filled. Rows are gathered first and the
// XML is put together at the end.
bool write_sheet(const Value& spec, const std::string& default_name, XlsxSheet& sheet, std::string& err) {
    sheet.name = default_name;
    std::string freeze;
    std::vector<std::string> merges;
    std::vector<double> widths;
    bool have_widths = false;
    std::vector<std::string> columns;
    std::vector<Value> rows;
    // Unless columns are already set, the first record that has keys fixes them and their order;
    // keys that appear in later records alone get no column. Items that are not maps are skipped.
    auto records_to_rows = [&](const std::vector<Value>& records) {
        for (const Value& r : records) {
            MapObj* m = r.map_obj();
            if (!m) continue;
            if (columns.empty())
                for (const MapEntry& e : m->entries) columns.push_back(e.key);
            rows.push_back(make_list(record_row(*m, columns)));
        }
    };
    if (spec.tag == ValueTag::List) {
        const auto& items = spec.as_list();
        // The first item decides for the whole list: if it is a map, the list is read as records.
        if (!items.empty() && items[0].tag == ValueTag::Map) records_to_rows(items);
        else rows = items;
    } else if (spec.tag == ValueTag::Map) {
        const Value* name = map_key_of(spec, "sheet");
        if (!name) name = map_key_of(spec, "title");
        if (!name) name = map_key_of(spec, "name");
        if (name) sheet.name = name->to_text();
        if (const Value* f = map_key_of(spec, "freeze_pane")) freeze = f->to_text();
        if (const Value* m = map_key_of(spec, "merges"); m && m->tag == ValueTag::List) {
            for (const Value& merge : m->as_list()) {
                if (merge.tag == ValueTag::List) {
                    const auto& q = merge.as_list();
                    bool good = q.size() == 4;
                    // The size test comes first and is part of the loop condition, so a list of
                    // the wrong length is not indexed.
                    for (size_t i = 0; good && i < 4; ++i) good = q[i].tag == ValueTag::Int && q[i].as_int() >= 1;
                    if (!good) {
                        err = kMergeError;
                        return false;
                    }
                    // The list gives row before column while a cell reference has the column
                    // first, hence the swapped indexes. [1, 1, 1, 3] becomes "A1:C1".
                    merges.push_back(column_letters(q[1].as_int() - 1) + num(q[0].as_int()) + ":" +
                                     column_letters(q[3].as_int() - 1) + num(q[2].as_int()));
                } else {
                    std::string t = merge.to_text();
                    if (!is_cell_range(t)) {
                        err = "xlsx_create(): \"" + t + "\" is not a cell range";
                        return false;
                    }
                    merges.push_back(t);
                }
            }
        }
        if (const Value* w = map_key_of(spec, "col_widths"); w && w->tag == ValueTag::List) {
            // An empty list counts as no widths, and the columns are then sized from their
            // contents.
            have_widths = !w->as_list().empty();
            // An entry that is not a number still takes its place with width 11, so later widths
            // stay with their own columns.
            for (const Value& x : w->as_list()) widths.push_back(x.is_number() ? x.to_real() : 11.0);
        }
        if (const Value* c = map_key_of(spec, "columns"); c && c->tag == ValueTag::List)
            for (const Value& x : c->as_list()) columns.push_back(x.to_text());
        const Value* r = map_key_of(spec, "rows");
        // Rows win over records when both are given. A "columns" list adds a heading row to
        // either.
        if (r && r->tag == ValueTag::List) rows = r->as_list();
        else if (const Value* rec = map_key_of(spec, "records"); rec && rec->tag == ValueTag::List)
            records_to_rows(rec->as_list());
    } else {
        err = "xlsx_create(): a sheet is a map or a list of rows";
        return false;
    }
    // Checked here so that a default name, a given one and one converted from another type all
    // meet the same rule.
    if (!good_sheet_name(sheet.name)) {
        err = "xlsx_create(): \"" + sheet.name + "\" is not a sheet name (1 to 31 characters, none of : \\ / ? * [ ])";
        return false;
    }
    if (!columns.empty()) {
        std::vector<Value> header;
        for (const std::string& c : columns) {
            auto cell = new_map();
            cell->set("v", make_string(c));
            cell->set("s", make_string("header"));
            header.push_back(make_map_value(std::move(cell)));
        }
        // The heading becomes row 1 and pushes the data down by one. Merges and the freeze cell
        // are not shifted, so they have to be given in positions that count the heading.
        rows.insert(rows.begin(), make_list(std::move(header)));
    }
    std::string data;
    std::vector<size_t> widest;
    // Starts at 1 because the cols element needs at least one col, even on a sheet without cells.
    size_t most_cells = 1;
    for (size_t r = 0; r < rows.size(); ++r) {
        // A row that is empty or not a list writes nothing but still uses up its number, so the
        // rows after it stay where the caller put them.
        if (rows[r].tag != ValueTag::List || rows[r].as_list().empty()) continue;
        const auto& cells = rows[r].as_list();
        std::string row_number = num(r + 1);
        data += "<row r=\"" + row_number + "\">";
        if (cells.size() > widest.size()) widest.resize(cells.size(), 0);
        most_cells = std::max(most_cells, cells.size());
        for (size_t c = 0; c < cells.size(); ++c) {
            size_t w = 0;
            // The reference joins letters and row number: the third cell of the first row is "C1".
            write_cell(data, cells[c], column_letters(int64_t(c)) + row_number, w);
            widest[c] = std::max(widest[c], w);
        }
        data += "</row>";
    }
    std::string cols = "<cols>";
    if (have_widths) {
        for (size_t k = 1; k <= widths.size(); ++k)
            cols += "<col min=\"" + num(k) + "\" max=\"" + num(k) + "\" width=\"" + one_place(widths[k - 1]) +
                    "\" customWidth=\"1\"/>";
    } else {
        for (size_t k = 1; k <= most_cells; ++k) {
            // A column with nothing to measure counts as 8 wide. Three is added for room and the
            // result held between 10 and 50, so a width of 4 gives 10, 20 gives 23 and 60 gives
            // 50. The bounds check matters when no row had cells, because widest is then empty.
            double w = k - 1 < widest.size() && widest[k - 1] ? double(widest[k - 1]) : 8.0;
            double estimate = std::max(10.0, std::min(50.0, w + 3));
            cols += "<col min=\"" + num(k) + "\" max=\"" + num(k) + "\" width=\"" + one_place(estimate) +
                    "\" customWidth=\"1\"/>";
        }
    }
    cols += "</cols>";
    std::string pane;
    if (!freeze.empty()) {
        // The counts are the columns and rows that come before the named cell: "C3" freezes two
        // columns and two rows. The values set here apply when the text is a single character.
        long split_col = 1, split_row = 4;
        if (freeze.size() >= 2) {
            unsigned char c0 = std::toupper(static_cast<unsigned char>(freeze[0]));
            split_col = c0 >= 'A' && c0 <= 'Z' ? c0 - 'A' : 1;
            // The lower limit covers "A1" and texts without a row number, where the subtraction
            // gives 0 or -1.
            split_row = std::max(0L, std::atol(freeze.c_str() + 1) - 1);
        }
        pane = "<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"" + num(split_col) + "\" ySplit=\"" +
               num(split_row) + "\" topLeftCell=\"" + xml_escape(freeze) +
               "\" activePane=\"bottomRight\" state=\"frozen\"/></sheetView></sheetViews>";
    }
    std::string merge_text;
    // The element is left out when there are no merges, because the format does not allow an empty
    // one.
    if (!merges.empty()) {
        merge_text = "<mergeCells count=\"" + num(merges.size()) + "\">";
        for (const std::string& m : merges) merge_text += "<mergeCell ref=\"" + m + "\"/>";
        merge_text += "</mergeCells>";
    }
    // The worksheet schema fixes this order: properties, view, columns, data, merges, page setup.
    // Readers may reject a part that has them in another order. fitToPage switches on the scaling
    // of the last element: one page wide and, through the 0, as many pages tall as needed.
    sheet.xml = std::string(kDeclaration) + "<worksheet xmlns=\"" + kMainNs +
                "\"><sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>" + pane + cols + "<sheetData>" + data +
                "</sheetData>" + merge_text +
                "<pageSetup orientation=\"landscape\" fitToWidth=\"1\" fitToHeight=\"0\"/></worksheet>";
    return true;
}

docs::ZipEntry part(std::string name, const std::string& text) {
    docs::ZipEntry e;
    e.name = std::move(name);
    e.data.assign(text.begin(), text.end());
    e.mode = 420;
    return e;
}

}  // namespace

// Builds all sheets first, so an error in any of them ends the call before a package part is made.
// The parts around the sheets are then written from the number of sheets and their names.
Value bi_xlsx_create(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty()) {
        err = "xlsx_create() requires 1 argument (spec map or rows list)";
        return make_nil();
    }
    std::vector<XlsxSheet> sheets;
    const Value& spec = args[0];
    if (const Value* list = map_key_of(spec, "sheets")) {
        // Once the key "sheets" is there, a wrong or empty value is an error; the map is not tried
        // as a single sheet instead.
        if (list->tag != ValueTag::List || list->as_list().empty()) {
            err = "xlsx_create(): sheets is a list of one or more sheets";
            return make_nil();
        }
        for (const Value& s : list->as_list()) {
            XlsxSheet sheet;
            // The default name counts the sheets done so far, so an unnamed second sheet is
            // "Sheet2". It goes through the same duplicate check, and clashes if an earlier sheet
            // was given that name.
            if (!write_sheet(s, "Sheet" + num(sheets.size() + 1), sheet, err)) return make_nil();
            // Spreadsheet programs ignore case in sheet names, so "Data" and "data" cannot stand
            // in one workbook.
            for (const XlsxSheet& earlier : sheets)
                if (lower_ascii(earlier.name) == lower_ascii(sheet.name)) {
                    err = "xlsx_create(): two sheets are named \"" + sheet.name + "\"";
                    return make_nil();
                }
            sheets.push_back(std::move(sheet));
        }
    } else if (spec.tag == ValueTag::Map || spec.tag == ValueTag::List) {
        XlsxSheet sheet;
        if (!write_sheet(spec, "Sheet1", sheet, err)) return make_nil();
        sheets.push_back(std::move(sheet));
    } else {
        err = "xlsx_create() argument must be a map or a list of rows";
        return make_nil();
    }
    const size_t n = sheets.size();
    const std::string rel_type = std::string(kDocRelNs) + "/";
    std::string types = package_parts_head("Types", "http://schemas.openxmlformats.org/package/2006/content-types");
    types += "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
             "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
             "  <Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n";
    // The number i ties a sheet together: its file name, its content type, its sheetId and its
    // relationship id all use it. The loops below must count in the same way, or the workbook
    // points at the wrong part.
    for (size_t i = 1; i <= n; ++i)
        types += "  <Override PartName=\"/xl/worksheets/sheet" + num(i) +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n";
    types += "  <Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n</Types>";
    // The entry point of the package: readers start from this relationship to find the workbook
    // part.
    std::string rels = package_parts_head("Relationships", kRelsNs) + "  <Relationship Id=\"rId1\" Type=\"" + rel_type +
                       "officeDocument\" Target=\"xl/workbook.xml\"/>\n</Relationships>";
    std::string workbook = std::string(kDeclaration) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kDocRelNs +
                           "\">\n  <sheets>";
    for (size_t i = 1; i <= n; ++i)
        workbook += "<sheet name=\"" + xml_escape(sheets[i - 1].name) + "\" sheetId=\"" + num(i) + "\" r:id=\"rId" +
                    num(i) + "\"/>";
    workbook += "</sheets>\n</workbook>";
    std::string book_rels = package_parts_head("Relationships", kRelsNs);
    for (size_t i = 1; i <= n; ++i)
        book_rels += "  <Relationship Id=\"rId" + num(i) + "\" Type=\"" + rel_type + "worksheet\" Target=\"worksheets/sheet" +
                     num(i) + ".xml\"/>\n";
    // Styles take the first id after the sheets: with three sheets that is rId4. The workbook text
    // does not name this id, as readers find the part by its relationship type.
    book_rels += "  <Relationship Id=\"rId" + num(n + 1) + "\" Type=\"" + rel_type +
                 "styles\" Target=\"styles.xml\"/>\n</Relationships>";
    std::vector<docs::ZipEntry> parts;
    parts.push_back(part("[Content_Types].xml", types));
    parts.push_back(part("_rels/.rels", rels));
    parts.push_back(part("xl/workbook.xml", workbook));
    parts.push_back(part("xl/_rels/workbook.xml.rels", book_rels));
    for (size_t i = 1; i <= n; ++i) parts.push_back(part("xl/worksheets/sheet" + num(i) + ".xml", sheets[i - 1].xml));
    parts.push_back(part("xl/styles.xml", write_styles()));
    // Has to stay ahead of write_zip, so that a workbook over the limits gives a message in place
    // of an archive.
    if (!docs::zip_fits(parts)) {
        err = "xlsx_create(): the workbook would pass 65,535 entries or 4 GiB (ZIP64 is not written)";
        return make_nil();
    }
    return make_bytes(docs::write_zip(parts, 6));
}

}  // namespace ovex::userland::velth
