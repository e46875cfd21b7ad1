/*
 * Keeps the table of functions through which the web server asks a pane, and swaps it when another
 * is installed. The first lookup fills in a default table if nothing was installed before it.
 * Lookup and install share one lock, but the reference handed out is used after that lock is
 * released, so replaced tables are kept.
 */
#include "ui/web/pane_services.h"

#include <mutex>

#include "ui/face/theme.h"

namespace ovex::userland::velth {

namespace {

// Every answer as for a pane that is not a ui.pane.
PaneServices without_ui_panes() {
    PaneServices s;
    const std::string not_ui = "that pane is not a ui.pane";
    s.pane_list = [](Vm&, UiPaneInfo&) { return false; };
    s.has_no_view = [](Vm&, std::uint64_t) { return false; };
    s.uses_workers = [](Vm&, std::uint64_t) { return false; };
    s.machine = [](Vm&, std::uint64_t) { return std::string(); };
    s.theme_name = [](Vm&, std::uint64_t) { return std::string(); };
    s.theme_css = [](Vm&, std::uint64_t) { return face::theme_page_css(0, 0); };
    // The comma sets err first and then yields false, so the failure carries its reason.
    s.page_json = [not_ui](Vm&, std::uint64_t, std::string&, std::string& err) { return err = not_ui, false; };
    s.page_html = s.page_json;
    s.act = [not_ui](Vm&, std::uint64_t, const std::string&, const HeaderList&, std::string& err) {
        return err = not_ui, false;
    };
    s.key = [not_ui](Vm&, std::uint64_t, const std::string&, const std::string&, std::string& err) {
        return err = not_ui, false;
    };
    // Succeeds, since there is nothing to open; false would make WebUi::page log an error.
    s.open = [](Vm&, std::uint64_t, const std::string&, std::string&) { return true; };
    s.match_route = [](Vm&, std::uint64_t, const std::string&, const std::string&) { return false; };
    s.route_machine = [](Vm&, std::uint64_t, const std::string&, const std::string&) { return std::string(); };
    s.route = [](Vm&, std::uint64_t, const RouteRequest&, RouteAnswer&, std::string&, const HeadWriter&,
                 const BodyWriter&) { return false; };
    s.route_in_worker = [](Vm&, std::uint64_t, const RouteRequest&, WorkerRoute&, std::string&, const HeadWriter&,
                           const BodyWriter&) { return false; };
    s.writer_take = [](WorkerRoute&, RouteAnswer&, std::string& err) { return err = "no route ran", false; };
    // Null with err left alone means there is no watch, not that one failed.
    s.watch = [](Vm&, std::uint64_t, const std::string*, std::string&) { return std::shared_ptr<WorkerCall>(); };
    return s;
}

std::mutex services_lock;
std::shared_ptr<const PaneServices> current;
// Replaced tables stay alive: request threads may still hold a reference.
std::vector<std::shared_ptr<const PaneServices>> retired;

}  // namespace

// Two calls may give different tables when an install falls between them, so code that needs
// matching answers should keep one reference.
const PaneServices& pane_services() {
    std::lock_guard<std::mutex> g(services_lock);
    if (!current) current = std::make_shared<const PaneServices>(without_ui_panes());
    return *current;
}

void install_pane_services(PaneServices services) {
    std::lock_guard<std::mutex> g(services_lock);
    // Nothing is retired when the install comes before any lookup.
    if (current) retired.push_back(current);
    current = std::make_shared<const PaneServices>(std::move(services));
}

}  // namespace ovex::userland::velth
