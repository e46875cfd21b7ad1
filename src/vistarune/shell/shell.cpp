#include "vistarune/shell/shell.h"

#include <algorithm>

#include "hal/shell_process.h"

namespace ovex::vistarune {
namespace {

int clamp_cols(int c) { return std::clamp(c, kShellMinCols, kShellMaxCols); }
int clamp_rows(int r) { return std::clamp(r, kShellMinRows, kShellMaxRows); }

class PlatformShell final : public Shell {
public:
    explicit PlatformShell(std::unique_ptr<hal::ShellProcess> p) : process_(std::move(p)) {}
    size_t read(uint8_t* buffer, size_t capacity) override { return process_->read(buffer, capacity); }
    int write(std::span<const uint8_t> bytes) override {
        return !bytes.empty() && process_->write(bytes.data(), bytes.size()) ? 1 : 0;
    }
    void resize(int cols, int rows) override { process_->resize(clamp_cols(cols), clamp_rows(rows)); }
    bool alive() override { return process_->alive(); }

private:
    std::unique_ptr<hal::ShellProcess> process_;
};

}  // namespace

std::unique_ptr<Shell> make_shell(int cols, int rows, std::string& error) {
    auto p = hal::start_shell_process(clamp_cols(cols), clamp_rows(rows), error);
    if (!p) return nullptr;
    return std::make_unique<PlatformShell>(std::move(p));
}

}  // namespace ovex::vistarune
