// The viewer's side of the remote command line: this process's terminal
// joined to a connected viewer's console operations until the machine's
// shell ends or the connection does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ovex::vistarune {

enum class ConsolePhase { waiting, shown, ended };

// What the console window needs of a viewer; the viewer's own operations
// stand behind it.
class ConsoleViewer {
public:
    virtual ~ConsoleViewer() = default;
    virtual ConsolePhase state(std::string& text) = 0;
    virtual void open_console(int cols, int rows) = 0;
    virtual void resize_console(int cols, int rows) = 0;
    virtual void console_input(std::span<const uint8_t> bytes) = 0;
    // False once the console has closed and nothing is left to take.
    virtual bool take_console_output(std::vector<uint8_t>& bytes, std::string& close_reason) = 0;
};

// True on failure with the error text set; false when the command line
// ended normally. Blocks until then.
bool run_console_window(ConsoleViewer& viewer, std::string& error);

// Appends the UTF-8 of one typed UTF-16 unit, `repeat` times (at least
// once), holding a high surrogate until its low half comes; anything else
// drops a pending high surrogate.
void append_key_unit(char16_t unit, int repeat, char16_t& pending, std::string& out);

}  // namespace ovex::vistarune
