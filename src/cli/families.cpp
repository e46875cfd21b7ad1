/*
 * Adds the builtin families to one Vm by calling each area's registrar in turn, the core one
 * first. No state is kept here: the Vm passed in is the only thing handed on, so every Vm that is
 * to offer these families needs its own call.
 */
#include "cli/families.h"

#include "bytes/bytes_builtins.h"
#include "docs/doc_builtins.h"
#include "docs/markup/page_text.h"
#include "docs/parquet/parquet.h"
#include "docs/pdf_read/pdf_text.h"
#include "hal/startup_code.h"
#include "learn/egraph/simplify.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/tokenizer/tokenizer_builtins.h"
#include "learn/vision/vision_builtins.h"
#include "net/db/sql_text.h"
#include "r3d/scene/gltf.h"
#include "r3d/r3d_builtins.h"
#include "stdlib/stdlib_builtins.h"
#include "tensor/tensor.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/canvas_text.h"
#include "ui/images/image_builtins.h"
#include "ui/painters/painter_builtins.h"
#include "ui/panes/pane.h"

namespace velth_cli {

// A new family from an area above the core needs its header included and its registrar called in
// this list. The registrars are called as plain statements, so none of them reports a failure to
// this function. They come from more than one namespace, hence the full qualification on each
// line.
VELTH_STARTUP_CODE void register_program_builtins(ovex::userland::velth::Vm& vm) {
    ovex::userland::velth::register_core_builtins(vm);
    ovex::userland::velth::register_sql_text_builtins(vm);
    ovex::userland::velth::register_page_text_builtins(vm);
    ovex::userland::velth::register_doc_builtins(vm);
    ovex::docs::parquet::register_parquet_builtins(vm);
    ovex::userland::velth::register_pdf_text_builtins(vm);
    ovex::userland::velth::register_bytes_builtins(vm);
    ovex::userland::velth::register_tensor_builtins(vm);
    ovex::userland::velth::register_egraph_builtins(vm);
    ovex::userland::velth::register_tokenizer_builtins(vm);
    ovex::userland::velth::register_sketch_builtins(vm);
    ovex::userland::velth::register_canvas_builtins(vm);
    ovex::userland::velth::register_canvas_text_builtins(vm);
    ovex::userland::velth::register_r3d_builtins(vm);
    ovex::userland::velth::register_gltf_builtins(vm);
    ovex::userland::velth::register_image_builtins(vm);
    ovex::userland::velth::register_painter_builtins(vm);
    ovex::userland::velth::register_vision_builtins(vm);
    ovex::userland::velth::register_pane_builtins(vm);
}

}  // namespace velth_cli
