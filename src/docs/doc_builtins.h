// The document builtins: paged HTML as PDF files and page pictures, CSV
// text, XLSX workbooks and ZIP archives, as globals and again under short
// names in the global map "doc".
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;
struct PagedLayout;

// pdf_render(html, css?, options?): the PDF file as bytes.
// pdf_page_image(html, css?, options?): one page as a new canvas.
Value bi_pdf_render(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_pdf_page_image(Vm& vm, std::vector<Value>& args, std::string& err);

// The paged builtins' arguments: (html, css?, options?) read into out's page
// geometry and a source, which docs/paged then lays out; `name` starts every
// message.
bool lay_out_paged(std::vector<Value>& args, const char* name, PagedLayout& out, std::string& err);

Value bi_csv_format(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_csv_parse(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_xlsx_create(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_zip_create(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_unzip(Vm& vm, std::vector<Value>& args, std::string& err);

// One data field of CSV text as a value: nil, a bool, an int, a real or
// the text itself. Without `types` the text is kept.
Value csv_cell_value(bool types, const std::string& field);

// Splits CSV text into records of fields, quotes removed. Never fails:
// an unclosed quote runs to the end.
std::vector<std::vector<std::string>> csv_records(const char* text, size_t length);

// Workbook text pieces: XML text with the five entities and control bytes
// as _xHHHH_; a column's letters from 0 (A); a cell style's format index,
// 0 to 39; a real as the shortest text that reads back; the style sheet.
std::string xml_escape(const std::string& text);
std::string column_letters(int64_t index);
int style_index(const Value& v);
std::string real_text(double r);
std::string decimal_cell_text(const Value& v);
std::string write_styles();

// Helpers the document builtins share: a string's or a bytes value's bytes
// (false for any other kind); a map value's entry, null when absent or not
// a map; a record made a row by the columns, nil where it lacks one.
bool text_or_bytes(const Value& v, const char*& data, size_t& size);
const Value* map_key_of(const Value& map, const char* key);
std::vector<Value> record_row(const MapObj& record, const std::vector<std::string>& columns);

// Truncates a number toward zero, saturating, for the int-like options
// (levels, modes); 0 for anything that is not a number.
int64_t number_to_int(const Value& v);

// pdf_render, pdf_page_image, zip_create, unzip, xlsx_create, csv_format, csv_parse and the
// map "doc".
void register_doc_builtins(Vm& vm);

}  // namespace ovex::userland::velth
