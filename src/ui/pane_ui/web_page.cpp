// The browser's page of a ui.pane: its HTML and JSON forms.
#include "ui/pane_ui/face_pane.h"

namespace ovex::userland::velth {

bool FacePane::page_html(Vm&, std::string&, std::string& err) {
    err = "the browser page is not written yet";
    return false;
}

bool FacePane::page_json(Vm&, std::string&, std::string& err) {
    err = "the browser page is not written yet";
    return false;
}

bool FacePane::markup_html(const Value&, std::string&, std::string& err, int) {
    err = "the browser page is not written yet";
    return false;
}

}  // namespace ovex::userland::velth
