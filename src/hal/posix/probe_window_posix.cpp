#include "hal/probe_window.h"

namespace ovex::hal::desk {

struct ProbeWindow::State {};

ProbeWindow::ProbeWindow(std::unique_ptr<State> s) : s_(std::move(s)) {}
ProbeWindow::~ProbeWindow() = default;

std::unique_ptr<ProbeWindow> ProbeWindow::open(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                               const std::vector<std::uint32_t>&, std::string& error) {
    error = "this system has no desktop of its own";
    return nullptr;
}
void ProbeWindow::fill(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) {}
std::vector<ProbeWindow::Event> ProbeWindow::events() { return {}; }
void ProbeWindow::clear_events() {}
bool ProbeWindow::bring_to_front() { return false; }

}  // namespace ovex::hal::desk
