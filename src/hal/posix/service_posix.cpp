// No service manager here: the service is a Windows thing.
#include "hal/service.h"

namespace ovex::hal::svc {

namespace {
Error windows_only() { return Error(error_kind::invalid, "the service exists only on Windows"); }
}  // namespace

bool available() { return false; }
std::u16string full_path(std::string_view) { return {}; }
bool is_program_file(std::u16string_view) { return false; }
bool installed() { return false; }
Result<std::string> install(std::u16string_view, std::u16string_view) { return windows_only(); }
Result<std::string> remove() { return windows_only(); }
Result<void> run_dispatcher(void (*)(Runtime&, void*), void*) { return windows_only(); }

}  // namespace ovex::hal::svc
