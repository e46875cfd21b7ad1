#include "vistarune/service/command_line.h"

#include "hal/text.h"

namespace ovex::vistarune {

std::u16string quote_for_command_line(std::u16string_view text, bool force) {
    if (!force && !text.empty() && text.find_first_of(u" \t\n\v\"") == std::u16string_view::npos)
        return std::u16string(text);
    std::u16string out = u"\"";
    std::size_t backslashes = 0;
    for (char16_t c : text) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        out.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote they are doubled so that it stays a quote.
    out.append(2 * backslashes, u'\\');
    out += u'"';
    return out;
}

std::u16string build_command_line(std::u16string_view program, std::optional<std::u16string_view> raw,
                                  const std::vector<std::string>& args) {
    std::u16string line = quote_for_command_line(program, true);
    if (raw) {
        line += u' ';
        line += *raw;
    }
    for (const std::string& a : args) {
        line += u' ';
        line += quote_for_command_line(hal::utf8_to_utf16(a), false);
    }
    return line;
}

}  // namespace ovex::vistarune
