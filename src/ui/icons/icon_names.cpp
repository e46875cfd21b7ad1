/*
 * Turns an icon name into the number the painter draws, by binary search over a table that is
 * sorted while compiling. The hand-written rows are grouped by number so aliases sit together, and
 * a second array holds the same rows in name order for the search. Both arrays are constants, so
 * lookups need no setup, allocate nothing and can run on several threads at once.
 */
#include "ui/icons/icon_names.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace ovex::userland::velth {

namespace {

using Name = std::pair<std::string_view, int>;

// Number 22 (the return arrow) has a drawing and no name.
constexpr Name kNames[] = {
    {"terminal", 1},    {"shell", 1},        {"code", 2},          {"editor", 2},
    {"database", 3},    {"fast_tables", 3},  {"tables", 3},        {"browser", 4},
    {"globe", 4},       {"web", 4},          {"email", 5},         {"mail", 5},
    {"inspector", 6},   {"settings", 6},     {"sliders", 6},       {"cog", 7},
    {"gear", 7},        {"flame", 8},        {"hot", 8},           {"box", 9},
    {"inventory", 9},   {"sku", 9},          {"sql", 10},          {"cluster", 11},
    {"nodes", 11},      {"sys", 11},         {"search", 12},       {"play", 13},
    {"stop", 14},       {"close", 15},       {"minimize", 16},     {"maximize", 17},
    {"arrowup", 18},    {"up", 18},          {"arrowdown", 19},    {"down", 19},
    {"arrowleft", 20},  {"back", 20},        {"left", 20},         {"arrowright", 21},
    {"next", 21},       {"right", 21},       {"cmd", 23},          {"command", 23},
    {"check", 24},      {"spark", 25},       {"sparkle", 25},      {"avatar", 26},
    {"user", 26},       {"power", 27},       {"reply", 28},        {"reply_all", 29},
    {"replyall", 29},   {"forward", 30},     {"flag", 31},         {"delete", 32},
    {"trash", 32},      {"archive", 33},     {"refresh", 34},      {"sync", 34},
    {"copy", 35},       {"sun", 36},         {"moon", 37},         {"attachment", 38},
    {"paperclip", 38},  {"add", 39},         {"plus", 39},         {"minus", 40},
    {"remove", 40},     {"filter", 41},      {"funnel", 41},       {"download", 42},
    {"export", 42},     {"first", 43},       {"skipback", 43},     {"last", 44},
    {"skipforward", 44}, {"columns", 45},    {"connect", 46},      {"plug", 46},
    {"chevron", 47},    {"chevrondown", 47}, {"chevronup", 48},    {"camera", 49},
    {"alert", 50},      {"danger", 50},      {"warning", 50},      {"floor", 51},
    {"map", 51},        {"mic", 52},         {"microphone", 52},   {"menu", 53},
    {"chat", 54},       {"message", 54},     {"send", 55},         {"eye", 56},
    {"show", 56},       {"eye_off", 57},     {"hide", 57},         {"computer", 58},
    {"desktop", 58},    {"monitor", 58},     {"files", 59},        {"folder", 59},
    {"chevron_right", 60}, {"chevronright", 60}, {"edit", 61},     {"pencil", 61},
    {"share", 62},      {"more", 63},        {"read", 64},         {"sound", 64},
    {"speaker", 64},    {"volume", 64},      {"print", 65},        {"printer", 65},
    {"layers", 66},     {"queue", 66},       {"stack", 66},        {"card", 67},
    {"payment", 67},    {"terminal_card", 67}, {"call", 68},       {"phone", 68},
    {"bars", 69},       {"chart", 69},       {"report", 69},
};

// The array takes its size from the row table, so a new row may go anywhere in it and needs no
// count or order kept by hand. Pairs compare by name first, which is the order the search relies
// on.
constexpr auto kSorted = [] {
    std::array<Name, std::size(kNames)> a{};
    std::copy(std::begin(kNames), std::end(kNames), a.begin());
    std::sort(a.begin(), a.end());
    return a;
}();

}  // namespace

int icon_id(std::string_view name) {
    // The comparison looks at the name alone, so the number in a row plays no part in the search.
    auto it = std::lower_bound(kSorted.begin(), kSorted.end(), name,
                               [](const Name& n, std::string_view k) { return n.first < k; });
    // The search yields the first name not less than the key, which need not be a match, so
    // equality is checked too. "mai" lands on "mail" and gives 0; "zoom" sorts after the last row,
    // reaches the end and also gives 0.
    return it != kSorted.end() && it->first == name ? it->second : 0;
}

}  // namespace ovex::userland::velth
