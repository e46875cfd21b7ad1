#include "vistarune/files/listing.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "hal/file_ops.h"
#include "vistarune/session/session.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {
namespace fs = std::filesystem;

fs::path fs_path(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_path(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

namespace {

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::string native(const fs::path& p) {
    fs::path q = p;
    q.make_preferred();
    return utf8_path(q);
}

void add_folder(Listing& out, const std::string& label, const fs::path& p) {
    if (!is_folder(p)) return;
    ListingEntry e;
    e.name = label;
    e.path = native(p);
    e.dir = true;
    out.entries.push_back(std::move(e));
}

bool skipped_user(const std::string& name) {
    if (name == "Public" || name == "All Users") return true;
    return name.size() >= 7 && (name.compare(0, 7, "Default") == 0 || name.compare(0, 7, "default") == 0);
}

Listing root_view() {
    Listing out;
    const fs::path home = fs_path(home_folder());
    add_folder(out, "Home", home);
    add_folder(out, "Desktop", home / "Desktop");
    add_folder(out, "Documents", home / "Documents");
    add_folder(out, "Downloads", home / "Downloads");

    std::error_code ec;
    fs::path users = home.parent_path();
    if (!users.empty() && users != home) {
        fs::directory_iterator it(users, ec), end;
        while (!ec && it != end) {
            const fs::path p = it->path();
            const std::string name = utf8_path(p.filename());
            std::error_code e2;
            bool keep = !fs::equivalent(p, home, e2) && p != home && !skipped_user(name) && is_folder(p) &&
                        !fs::is_symlink(it->symlink_status(e2));
            if (keep) {
                add_folder(out, name, p);
                add_folder(out, name + ": Desktop", p / "Desktop");
                add_folder(out, name + ": Documents", p / "Documents");
                add_folder(out, name + ": Downloads", p / "Downloads");
            }
            it.increment(ec);
        }
    }
    for (const std::string& root : hal::drive_roots()) {
        ListingEntry e;
        e.name = e.path = root;
        e.dir = true;
        out.entries.push_back(std::move(e));
    }
    return out;
}

int64_t seconds_since_1970(fs::file_time_type written) {
    // Converted, not worked out from the entry's age: two clocks read a
    // moment apart, each cut to whole seconds, could be a second out.
    const auto utc = std::chrono::file_clock::to_sys(written);
    return static_cast<int64_t>(std::chrono::floor<std::chrono::seconds>(utc).time_since_epoch().count());
}

}  // namespace

std::string home_folder() { return hal::user_home_folder(); }

bool listing_order(const ListingEntry& a, const ListingEntry& b) {
    if (a.dir != b.dir) return a.dir;
    auto fold = [](char c) -> unsigned char {
        unsigned char u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
    };
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

Listing list_folder(const std::string& path) {
    if (path.empty()) return root_view();
    Listing out;
    out.path = path;
    const fs::path folder = fs_path(path);
    if (!is_folder(folder)) {
        out.error = path + " is not a folder";
        return out;
    }
    fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) out.parent = native(parent);

    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
        if (ec != std::errc::permission_denied) out.error = "cannot open " + path + ": " + ec.message();
        return out;
    }
    bool more = false;
    while (it != end) {
        if (out.entries.size() >= kListingLimit) {
            more = true;
            break;
        }
        const fs::directory_entry& d = *it;
        ListingEntry e;
        std::error_code e2;
        e.name = utf8_path(d.path().filename());
        e.path = native(d.path());
        bool take = true;
        if (d.is_directory(e2)) {
            e.dir = true;
        } else if (d.is_regular_file(e2)) {
            uint64_t size = d.file_size(e2);
            e.size = e2 ? 0 : size;
        } else {
            take = false;  // a link to nothing, a device, a pipe
        }
        if (take) {
            auto written = d.last_write_time(e2);
            if (!e2) e.when = seconds_since_1970(written);
            out.entries.push_back(std::move(e));
        }
        it.increment(ec);
        if (ec) break;
    }
    if (more) out.error = "only the first 5000 are shown";
    std::sort(out.entries.begin(), out.entries.end(), listing_order);
    return out;
}

void request_listing(Session& session, const std::string& path) {
    ByteWriter w;
    w.put_u8('l');
    w.put_string(path);
    session.send(3, w.bytes());
}

std::vector<uint8_t> listing_message(const std::string& request, const Listing& listing) {
    ByteWriter w;
    w.put_u8('L');
    w.put_string(request);
    w.put_string(listing.path);
    w.put_string(listing.parent);
    w.put_string(listing.error);
    w.put_u32(static_cast<uint32_t>(listing.entries.size()));
    for (const ListingEntry& e : listing.entries) {
        w.put_string(e.name);
        w.put_string(e.path);
        w.put_u8(e.dir ? 1 : 0);
        w.put_u64(e.size);
        w.put_u64(static_cast<uint64_t>(e.when));
    }
    return std::move(w.bytes());
}

bool read_listing_message(const uint8_t* data, size_t size, Listing& into) {
    ByteReader r(data, size);
    if (r.get_u8() != 'L') return false;
    r.get_string();  // the request echoed
    Listing got;
    got.path = r.get_string();
    got.parent = r.get_string();
    got.error = r.get_string();
    uint32_t count = r.get_u32();
    for (uint32_t i = 0; i < count && i < kListingReadLimit && r.ok(); ++i) {
        ListingEntry e;
        e.name = r.get_string();
        e.path = r.get_string();
        e.dir = r.get_u8() != 0;
        e.size = r.get_u64();
        e.when = static_cast<int64_t>(r.get_u64());
        got.entries.push_back(std::move(e));
    }
    if (!r.ok()) return false;
    got.serial = into.serial;
    into = std::move(got);
    return true;
}

}  // namespace ovex::vistarune
