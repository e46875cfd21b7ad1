// Face values: truth, equality, display text and numbers, their JSON form,
// the lenient reader and the calendar date texts.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "hal/clock.h"
#include "hal/json.h"
#include "hal/number_text.h"
#include "ui/face/face.h"

namespace ovex::userland::face {

namespace {

// Values can hold themselves through shared lists and records; writing stops
// this deep and writes "null" there instead of running forever.
constexpr int kMaxWriteDepth = 256;

// Gives items() something to return by reference when there is no list.
const Value::List& empty_list() {
    static const Value::List empty;
    return empty;
}

void append_text(const Value& v, std::string& out, int depth);
// append_text hands records to this function, so it has to be declared ahead of it.
void append_json(const Value& v, std::string& out, int depth);

// List items are joined with a comma and a space, without brackets; nil adds nothing, and neither
// does a list at the depth limit. depth is passed on to append_json, so lists and records nested
// in one another share one count.
void append_text(const Value& v, std::string& out, int depth) {
    switch (v.tag) {
        case Value::kNumber: out += number_text(v.number); break;
        case Value::kText: out += v.text; break;
        case Value::kBool: out += v.flag ? "true" : "false"; break;
        case Value::kList: {
            if (!v.list || depth >= kMaxWriteDepth) break;
            bool first = true;
            for (const Value& item : *v.list) {
                if (!first) out += ", ";
                first = false;
                append_text(item, out, depth + 1);
            }
            break;
        }
        case Value::kRecord: append_json(v, out, depth); break;
        default: break;
    }
}

// The depth check comes before anything is written, so a value cut off there is a whole null and
// the brackets around it still close. An unset list or record is written as an empty one.
void append_json(const Value& v, std::string& out, int depth) {
    if (depth > kMaxWriteDepth) {
        out += "null";
        return;
    }
    switch (v.tag) {
        case Value::kNumber:
            // JSON has no way to write NaN or infinity.
            if (std::isnan(v.number) || std::isinf(v.number)) out += "null";
            else out += number_text(v.number);
            return;
        case Value::kText: out += json_text(v.text); return;
        case Value::kBool: out += v.flag ? "true" : "false"; return;
        case Value::kList: {
            out += '[';
            if (v.list) {
                bool first = true;
                for (const Value& item : *v.list) {
                    if (!first) out += ',';
                    first = false;
                    append_json(item, out, depth + 1);
                }
            }
            out += ']';
            return;
        }
        case Value::kRecord: {
            out += '{';
            if (v.record) {
                bool first = true;
                for (const auto& [name, item] : *v.record) {
                    if (!first) out += ',';
                    first = false;
                    out += json_text(name);
                    out += ':';
                    append_json(item, out, depth + 1);
                }
            }
            out += '}';
            return;
        }
        default: out += "null"; return;
    }
}

// One to three bytes cover everything up to 0xFFFF, the largest value four hex digits can give.
// 0xE9 becomes the bytes C3 A9.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Matches a prefix, so "nullable" matches "null". The size test comes before the index, which
// keeps a word cut off by the end of the text from being read past it.
bool starts_with_at(const std::string& text, std::uint64_t pos, const char* word) {
    for (std::uint64_t i = 0; word[i]; ++i) {
        if (pos + i >= text.size() || text[pos + i] != word[i]) return false;
    }
    return true;
}

}  // namespace

const Value::List& Value::items() const {
    return tag == kList && list ? *list : empty_list();
}

// Whatever else the value held, it becomes a record. A known name gets the new value in its old
// place, so fields keep the order of first insertion. The record is held by shared pointer, so the
// change shows in other values that share it.
void Value::set_field(const std::string& name, Value v) {
    if (tag != kRecord || !record) {
        tag = kRecord;
        record = std::make_shared<Record>();
    }
    for (auto& pair : *record) {
        if (pair.first == name) {
            pair.second = std::move(v);
            return;
        }
    }
    record->emplace_back(name, std::move(v));
}

// Null means no such field or not a record at all. The pointer aims into the record's own storage,
// so use it before the record changes.
const Value* Value::field(const std::string& name) const {
    if (tag != kRecord || !record) return nullptr;
    for (const auto& pair : *record) {
        if (pair.first == name) return &pair.second;
    }
    return nullptr;
}

// An empty list is false but an empty record is true. NaN is false, and the text "0" is true
// because it is not empty.
bool Value::truthy() const {
    switch (tag) {
        case kNumber: return number != 0 && !std::isnan(number);
        case kText: return !text.empty();
        case kBool: return flag != 0;
        case kList: return list && !list->empty();
        case kRecord: return true;
        default: return false;
    }
}

// The order of the tests decides how mixed types compare: a number on either side makes both
// numbers, then a bool makes both truth values, then nil matches nil alone. So 3 equals "3", and
// nil equals 0 but not an empty text.
bool Value::equals(const Value& other) const {
    if (tag == kNumber || other.tag == kNumber) {
        // The tolerance absorbs rounding, as in 0.1 + 0.2 against 0.3. NaN comes out unequal to
        // everything.
        return std::fabs(to_number() - other.to_number()) < 1e-9;
    }
    if (tag == kBool || other.tag == kBool) return truthy() == other.truthy();
    if (tag == kNil || other.tag == kNil) return tag == kNil && other.tag == kNil;
    if (tag == kText && other.tag == kText) return text == other.text;
    // Left for lists and records, against each other or against text: a list of 1 and 2 equals the
    // text "1, 2".
    return to_text() == other.to_text();
}

std::string Value::to_text() const {
    if (tag == kText) return text;
    std::string out;
    append_text(*this, out, 0);
    return out;
}

// Takes the number at the front and ignores what follows it, so "12px" gives 12. An end pointer
// still at the start means no number was found.
double read_number(const std::string& text) {
    char* end = nullptr;
    double x = hal::parse_double(text.c_str(), &end);
    return end == text.c_str() ? 0.0 : x;
}

// A list counts as its length; a record or nil counts as 0.
double Value::to_number() const {
    switch (tag) {
        case kNumber: return number;
        case kText: return read_number(text);
        case kBool: return flag ? 1.0 : 0.0;
        case kList: return list ? static_cast<double>(list->size()) : 0.0;
        default: return 0.0;
    }
}

std::string Value::to_json() const {
    std::string out;
    append_json(*this, out, 0);
    return out;
}

std::string number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    // to_chars prints as printf does in the "C" locale, without its cost.
    char buf[40];
    std::to_chars_result r;
    // Whole numbers print without an exponent while they fit a long long, whose limit is about
    // 9.22e18, so the range test has to guard the cast. The cast also drops the sign of -0.
    if (x == std::floor(x) && std::fabs(x) < 9.2e18) {
        r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x));
    } else {
        // Ten significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 10);
    }
    return std::string(buf, r.ptr);
}

// Shows at most two decimals: 1234567.5 is printed as 1234567.50, sheds its trailing zero and ends
// as 1,234,567.5. NaN gives an empty text, unlike in number_text.
std::string format_number_grouped(double x) {
    if (std::isnan(x)) return "";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    double m = std::fabs(x);
    // The largest double has 309 digits before the point, so 400 bytes hold any finite value with
    // its decimals.
    char buf[400];
    if (std::fabs(m - std::round(m)) < 1e-9) std::snprintf(buf, sizeof buf, "%.0f", m);
    else std::snprintf(buf, sizeof buf, "%.2f", m);
    std::string digits = buf;
    std::string whole = digits, frac;
    if (auto dot = digits.find('.'); dot != std::string::npos) {
        whole = digits.substr(0, dot);
        frac = digits.substr(dot + 1);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
    }
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: in 1234567, before indexes 1
        // and 4.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    // The sign stays unless nothing but zeros is shown: -0.25 is "-0.25",
    // while -0.001 (printed 0) has nothing to be negative about.
    bool all_zero = whole.find_first_not_of('0') == std::string::npos &&
                    frac.find_first_not_of('0') == std::string::npos;
    std::string out = (x < 0 && !all_zero) ? "-" : "";
    out += grouped;
    if (!frac.empty()) out += "." + frac;
    return out;
}

std::string json_text(const std::string& text) { return hal::json_quote(ensure_utf8(text)); }

void ValueReader::skip_space() {
    while (pos < text.size()) {
        char c = text[pos];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++pos;
    }
}

// Reads one value at pos and leaves pos behind it. Malformed input raises no error: a text that
// ends early gives what was read so far, and something unreadable gives nil. The list and record
// loops go round again only after consuming a comma, so they end.
Value ValueReader::read(int depth) {
    skip_space();
    // The limit of 64 levels bounds the recursion, and so the stack, on deeply nested input.
    if (depth > 64 || pos >= text.size()) return Value();
    char c = text[pos];
    if (c == '{') {
        ++pos;
        Value rec = Value::make_record();
        skip_space();
        if (pos >= text.size()) return rec;
        if (text[pos] == '}') {
            ++pos;
            return rec;
        }
        for (;;) {
            skip_space();
            // A key may be any value and is named by its text. A list or
            // record met as a key inside another key is named "": each
            // level would quote the text below it again, so keys of keys
            // would grow the name twofold per level.
            bool nested = in_key > 0;
            // A count rather than a flag, since keys can nest. nested is taken before the
            // increment, so the outermost key keeps its full text.
            ++in_key;
            Value key = read(depth + 1);
            --in_key;
            std::string name = nested && (key.tag == Value::kList || key.tag == Value::kRecord) ? std::string()
                                                                                               : key.to_text();
            skip_space();
            // The colon is optional: {"a" 1} reads like {"a":1}.
            if (pos < text.size() && text[pos] == ':') ++pos;
            Value item = read(depth + 1);
            // A repeated key replaces the earlier value, so {"a":1,"a":2} leaves 2.
            rec.set_field(name, std::move(item));
            skip_space();
            if (pos >= text.size()) break;
            if (text[pos] == ',') {
                ++pos;
                if (pos >= text.size()) break;
                continue;
            }
            if (text[pos] == '}') ++pos;
            break;
        }
        return rec;
    }
    if (c == '[') {
        ++pos;
        Value list = Value::make_list();
        skip_space();
        if (pos >= text.size()) return list;
        if (text[pos] == ']') {
            ++pos;
            return list;
        }
        for (;;) {
            list.push(read(depth + 1));
            skip_space();
            if (pos >= text.size()) break;
            if (text[pos] == ',') {
                ++pos;
                if (pos >= text.size()) break;
                continue;
            }
            if (text[pos] == ']') ++pos;
            break;
        }
        return list;
    }
    if (c == '"') {
        ++pos;
        std::string out;
        while (pos < text.size()) {
            char b = text[pos];
            if (b == '"') {
                ++pos;
                break;
            }
            // A backslash that ends the text has nothing to escape and is kept as itself.
            if (b == '\\' && pos + 1 < text.size()) {
                char e = text[pos + 1];
                pos += 2;
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'u':
                        // The digits build the code point from the left: 0041 gives 4 * 16 + 1 =
                        // 65, the letter A. With fewer than four characters left, the u is kept as
                        // a plain letter.
                        if (pos + 4 <= text.size()) {
                            unsigned cp = 0;
                            for (int i = 0; i < 4; ++i) {
                                int d = hex_digit(static_cast<unsigned char>(text[pos + i]));
                                if (d < 0) break;
                                cp = cp * 16 + static_cast<unsigned>(d);
                            }
                            pos += 4;
                            append_utf8(out, cp);
                        } else {
                            out += 'u';
                        }
                        break;
                    // Covers the quote, the backslash and the slash, which stand for themselves.
                    default: out += e; break;
                }
                continue;
            }
            out += b;
            ++pos;
        }
        return Value::make_text(std::move(out));
    }
    if (starts_with_at(text, pos, "true")) {
        pos += 4;
        return Value::make_bool(true);
    }
    if (starts_with_at(text, pos, "false")) {
        pos += 5;
        return Value::make_bool(false);
    }
    if (starts_with_at(text, pos, "null")) {
        pos += 4;
        return Value();
    }
    // c_str() ends in a NUL, which stops the number reader at the end of the text.
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    double x = hal::parse_double(start, &end);
    if (end > start) {
        pos += static_cast<std::uint64_t>(end - start);
        return Value::make_number(x);
    }
    // Steps over the unreadable character so that the next read starts past it.
    ++pos;
    return Value();
}

// Reads the first value and ignores what follows it; an empty text gives nil.
Value parse_value(const std::string& text) {
    ValueReader reader(text);
    return reader.read(0);
}

std::string date_text(int year, int month, int day) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

namespace {

// Days since 1970-01-01 to the proleptic Gregorian date.
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so
    // month lengths need no leap case. For 1970-01-01, z is 719468, era 4, doe 135080, yoe 369,
    // doy 306 and mp 10, which gives 1 January, with the year 1969 then raised to 1970.
    z += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative z is
    // shifted first to round down.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: one per 1460 days, one given back per 36524,
    // and one more on the era's last day.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, every five months span 153 days, which lets one division find the month.
    std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    if (m <= 2) ++y;
}

}  // namespace

// rem is the time within the day, from 0 to 86399999. For t = -1 the division gives day 0 and rem
// -1; the correction makes that day -1 and 86399999, the last millisecond of 1969.
void civil_of_ms(std::int64_t t, std::int64_t& year, int& month, int& day, std::int64_t& rem) {
    std::int64_t days = t / 86400000;
    rem = t % 86400000;
    if (rem < 0) {
        rem += 86400000;
        --days;
    }
    civil_from_days(days, year, month, day);
}

std::string today_text() {
    using namespace std::chrono;
    std::int64_t secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    std::int64_t offset = 0;
    // Without a known offset the date is that of UTC.
    if (!hal::local_utc_offset(secs, offset)) offset = 0;
    std::int64_t year = 0;
    int month = 0, day = 0;
    std::int64_t rem = 0;
    // Adding the offset first makes the UTC calendar arithmetic yield the local date.
    civil_of_ms((secs + offset) * 1000, year, month, day, rem);
    return date_text(static_cast<int>(year), month, day);
}

// Looks at the first ten characters, so a timestamp that begins with a date is accepted. The
// outputs are written before the range check and can hold out-of-range numbers when it returns
// false.
bool parse_date(const std::string& text, int& year, int& month, int& day) {
    // The size test comes first because the fixed indexes here and below rely on it.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!digit(i)) return false;
    }
    auto num = [&](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    year = num(0, 4);
    month = num(5, 2);
    day = num(8, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Text that parse_date rejects comes back unchanged; "2001-05-09" becomes "May 9, 2001".
std::string date_label(const std::string& text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y = 0, m = 0, d = 0;
    if (!parse_date(text, y, m, d)) return text;
    // parse_date has checked the month, so m - 1 stays inside the table.
    return std::string(kMonths[m - 1]) + " " + std::to_string(d) + ", " + std::to_string(y);
}

}  // namespace ovex::userland::face
