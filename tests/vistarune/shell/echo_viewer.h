// A console viewer whose machine echoes what it is sent, for the console
// window tests.
#pragma once

#include <string>
#include <vector>

#include "vistarune/shell/console_window.h"

namespace console_test {

using namespace ovex::vistarune;

// Stands in for a viewer whose machine echoes what it is sent.
struct EchoViewer : ConsoleViewer {
    ConsolePhase phase = ConsolePhase::shown;
    std::string text, out;
    bool closed = false;
    int asks = 0;
    ConsolePhase state(std::string& t) override {
        ++asks;
        t = text;
        return phase;
    }
    void open_console(int c, int r) override { out += "open " + std::to_string(c) + "x" + std::to_string(r) + "\n"; }
    void resize_console(int c, int r) override { out += "size " + std::to_string(c) + "x" + std::to_string(r) + "\n"; }
    void console_input(std::span<const uint8_t> b) override {
        std::string s(b.begin(), b.end());
        out += "got:" + s + "\n";
        if (s.find('q') != std::string::npos) closed = true;
    }
    bool take_console_output(std::vector<uint8_t>& bytes, std::string& reason) override {
        bytes.assign(out.begin(), out.end());
        out.clear();
        reason.clear();
        return !closed;
    }
};

}  // namespace console_test
