// Every widget family's layouts, installed by name before the first lookup,
// with the engine's toast and icon-name hooks.
// An explicit call links each family's file into every program that lays a
// face out, which a static registrar in a library would not.
#include "ui/face/face.h"
#include "ui/face/kinds_buttons.h"
#include "ui/face/kinds_fields.h"
#include "ui/face/kinds_panels.h"
#include "ui/face/kinds_pictures.h"
#include "ui/face/kinds_status.h"
#include "ui/face/kinds_text.h"
#include "ui/face/layout.h"
#include "ui/face/toasts.h"

namespace ovex::userland::face {

void install_kind_families() {
    install_button_kinds();
    register_field_kinds();
    register_text_kinds();
    install_table_kinds();
    register_panel_kinds();
    register_plot_kinds();
    install_status_kinds();
    install_picture_kinds();
    install_toast_hooks();
}

}  // namespace ovex::userland::face
