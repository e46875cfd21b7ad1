// The pdf_text builtin: a PDF file's page texts, paragraphs, table rows,
// optional lines with cells, its information and warnings.
#pragma once

#include <string>

namespace ovex::userland::velth {

class Vm;
void register_pdf_text_builtins(Vm& vm);

}  // namespace ovex::userland::velth
