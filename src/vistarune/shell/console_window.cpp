#include "vistarune/shell/console_window.h"

#include <chrono>
#include <thread>

#include "hal/terminal.h"

namespace ovex::vistarune {
namespace {

void put_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void append_key_unit(char16_t unit, int repeat, char16_t& pending, std::string& out) {
    if (repeat < 1) repeat = 1;
    for (int i = 0; i < repeat; ++i) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (pending) put_utf8(0x10000 + ((char32_t(pending) - 0xD800) << 10) + (char32_t(unit) - 0xDC00), out);
            else put_utf8(0xFFFD, out);  // a lone low half: the system's replacement
            pending = 0;
            continue;
        }
        pending = 0;
        put_utf8(unit, out);
    }
}

bool run_console_window(ConsoleViewer& viewer, std::string& error) {
    std::string text;
    for (int ask = 0;; ++ask) {
        ConsolePhase phase = viewer.state(text);
        if (phase == ConsolePhase::shown) break;
        if (phase == ConsolePhase::ended || ask == 399) {
            error = text.empty() ? "not connected" : text;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    auto terminal = hal::open_terminal();
    if (!terminal) {
        error = "there is no terminal to show the command line in";
        return true;
    }
    int cols = 100, rows = 30;
    terminal->size(cols, rows);
    viewer.open_console(cols, rows);

    char16_t pending = 0;
    std::string reason;
    std::vector<uint8_t> output;
    for (;;) {
        hal::TerminalInput in;
        terminal->poll_input(10, in);
        for (const hal::KeyUnit& k : in.units) append_key_unit(k.unit, k.repeat, pending, in.bytes);
        if (in.resized) {
            terminal->size(cols, rows);
            viewer.resize_console(cols, rows);
        }
        if (!in.bytes.empty())
            viewer.console_input({reinterpret_cast<const uint8_t*>(in.bytes.data()), in.bytes.size()});
        output.clear();
        bool open = viewer.take_console_output(output, reason);
        if (!output.empty()) terminal->write(output.data(), output.size());
        if (!open) break;
        if (viewer.state(text) == ConsolePhase::ended) {
            reason = "the connection ended: " + text;
            break;
        }
    }
    terminal.reset();  // the terminal's settings come back before we report
    if (!reason.empty()) {
        error = reason;
        return true;
    }
    return false;
}

}  // namespace ovex::vistarune
