#include "vistarune/files/transfer.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "apphost/app_files.h"
#include "hal/file_identity.h"
#include "hal/folder_files.h"
#include "hal/install.h"
#include "hal/self.h"
#include "hal/thread.h"
#include "vistarune/files/destination.h"
#include "vistarune/session/session.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {
namespace fs = std::filesystem;

namespace {

std::string native(const fs::path& p) {
    fs::path q = p;
    q.make_preferred();
    return utf8_path(q);
}

// A name is free when neither it nor its .part is there; a status that cannot
// be read counts as free, so a folder we may not inspect still gets a try.
bool name_is_free(const fs::path& candidate) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(candidate, ec);
    if (!ec && st.type() != fs::file_type::not_found) return false;
    fs::path part = candidate;
    part += ".part";
    st = fs::symlink_status(part, ec);
    return ec || st.type() == fs::file_type::not_found;
}

std::vector<std::string> relative_parts(const std::string& name) {
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty() && cur != "." && cur != "..") parts.push_back(safe_file_name(cur));
        cur.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\') flush();
        else cur += c;
    }
    flush();
    if (parts.empty()) parts.push_back("file");
    return parts;
}

void remove_quietly(const std::string& path) {
    std::error_code ec;
    fs::remove(fs_path(path), ec);
}

// The device names Windows reads into any folder, and COM or LPT with any
// fourth character.
bool reserved_stem(const std::string& name) {
    if (!apps::windows_device_of(name).empty()) return true;
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
}

void put_offer(Session& session, const OutgoingFile& f) {
    ByteWriter w;
    if (f.dest.empty() && f.name.find('/') == std::string::npos) {
        w.put_u8('o');
    } else {
        w.put_u8('O');
        w.put_string(f.dest);
    }
    w.put_string(f.name);
    w.put_u64(f.size);
    // After the fields an older receiver reads: it ignores the ticket and
    // answers with notices alone.
    w.put_u64(f.ticket);
    session.send(kFileLane, w.bytes());
}

void put_notice(Session& session, const std::string& text) {
    ByteWriter w;
    w.put_u8('x');
    w.put_string(text);
    session.send(kFileLane, w.bytes());
}

// The notes of read_request_note.
void put_text_message(Session& session, uint8_t letter, const std::string& text) {
    ByteWriter w;
    w.put_u8(letter);
    w.put_string(text);
    session.send(kFileLane, w.bytes());
}

// The .part files being written in this process, each by one transfer.
struct PartOwner {
    FileTransfer* owner = nullptr;
    std::string peer;
    std::thread::id thread;
};
hal::Mutex parts_lock;
// Never destroyed: a receiver that outlives it at exit (one held by a
// static) still gives its part up on its way out.
std::map<std::string, PartOwner>& parts_in_process() {
    static auto* parts = new std::map<std::string, PartOwner>;
    return *parts;
}

// The journal's lines: "* PID IDENTITY PROGRAM\tPART" when a receiver begins,
// "- PART" when its .part is gone (renamed or removed). Appends are whole
// lines, so receivers in several processes may share it. IDENTITY tells the
// .part that receiver made from a file of the user's that took the name
// later; lines of older receivers ("+ PID PROGRAM\tPART") have none, and
// their files are never given up.
struct Writer {
    std::int64_t pid = 0;
    std::string identity;
    std::string program;
};

std::string journal_line(const std::string& part, const Writer& w) {
    return "* " + std::to_string(w.pid) + " " + w.identity + " " + w.program + "\t" + part;
}

std::map<std::string, Writer> read_journal(const std::string& journal) {
    std::map<std::string, Writer> open;
    std::ifstream in(fs_path(journal), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 2 && line.compare(0, 2, "- ") == 0) {
            open.erase(line.substr(2));
            continue;
        }
        const size_t tab = line.find('\t');
        const bool with_identity = line.compare(0, 2, "* ") == 0;
        if (line.size() < 3 || (!with_identity && line.compare(0, 2, "+ ") != 0) || tab == std::string::npos)
            continue;
        std::istringstream head(line.substr(2, tab - 2));
        Writer w;
        head >> w.pid;
        if (with_identity) head >> w.identity;
        head.get();
        std::getline(head, w.program);
        if (w.pid > 0) open[line.substr(tab + 1)] = w;
    }
    return open;
}

void append_journal(const std::string& journal, const std::string& line) {
    if (journal.empty()) return;
    std::ofstream out(fs_path(journal), std::ios::binary | std::ios::app);
    out << line << '\n';
}

// Whether this system can tell a running program from a dead one at all:
// where it cannot, no journal is kept and no .part is ever given up.
bool can_tell_running() {
    static const bool can = hal::inst::process_runs(hal::own_process_id(), hal::executable_path());
    return can;
}

}  // namespace

std::vector<uint8_t> verdict_message(const FileVerdict& v) {
    ByteWriter w;
    w.put_u8('r');
    w.put_u64(v.ticket);
    w.put_u8(v.stored ? 1 : 0);
    w.put_string(v.text);
    return std::move(w.bytes());
}

bool read_verdict_message(const uint8_t* data, size_t size, FileVerdict& v) {
    if (size < 1 || data[0] != 'r') return false;
    ByteReader r(data + 1, size - 1);
    FileVerdict got;
    got.ticket = r.get_u64();
    got.stored = r.get_u8() != 0;
    got.text = r.get_string();
    if (!r.ok() || got.ticket == 0) return false;
    v = std::move(got);
    return true;
}

bool read_request_note(const uint8_t* data, size_t size, uint8_t& letter, std::string& text) {
    if (size < 1 || (data[0] != 's' && data[0] != 'k' && data[0] != 'a')) return false;
    ByteReader r(data + 1, size - 1);
    std::string got = r.get_string();
    if (data[0] == 'k') r.get_u64();
    if (!r.ok()) return false;
    letter = data[0];
    text = std::move(got);
    return true;
}

std::string receiving_journal(const std::string& settings_folder) {
    if (settings_folder.empty() || !can_tell_running()) return {};
    return native(fs_path(settings_folder) / "receiving");
}

std::string safe_file_name(const std::string& name) {
    size_t slash = name.find_last_of("/\\");
    std::string s = slash == std::string::npos ? name : name.substr(slash + 1);
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
    }
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    // Cut before the reserved-name test, so what is kept is what was tested,
    // and never inside a UTF-8 character.
    if (s.size() > 200) {
        size_t from = s.size() - 200;
        while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) ++from;
        s.erase(0, from);
    }
    if (s.empty() || reserved_stem(s)) s = "file-" + s;
    return s;
}

std::string safe_relative_path(const std::string& name) {
    std::string out;
    for (const std::string& p : relative_parts(name)) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

namespace {

// NAME as its numbered copies split it: "a.txt" into "a" and ".txt"; a
// leading dot starts no extension.
void stem_and_ext(const std::string& name, std::string& stem, std::string& ext) {
    size_t dot = name.rfind('.');
    if (dot == 0) dot = std::string::npos;
    stem = dot == std::string::npos ? name : name.substr(0, dot);
    ext = dot == std::string::npos ? "" : name.substr(dot);
}

}  // namespace

std::string unique_path(const std::string& folder, const std::string& name) {
    const fs::path dir = fs_path(folder);
    fs::path first = dir / fs_path(name);
    if (name_is_free(first)) return native(first);
    std::string stem, ext;
    stem_and_ext(name, stem, ext);
    for (int n = 2; n <= 999; ++n) {
        fs::path candidate = dir / fs_path(stem + " (" + std::to_string(n) + ")" + ext);
        if (name_is_free(candidate)) return native(candidate);
    }
    return {};
}

std::string percent_text(uint64_t done, uint64_t total) {
    if (total == 0) return "100%";
    unsigned __int128 p = static_cast<unsigned __int128>(done) * 100 / total;
    return std::to_string(static_cast<uint64_t>(p)) + "%";
}

std::string progress_text(uint64_t done, uint64_t total) {
    std::string s = percent_text(done, total);
    if (total / 100 <= 1000000) return s;
    auto mb = [](uint64_t n) {
        const uint64_t tenths = n / 100000;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    };
    return s + " (" + mb(done) + " of " + mb(total) + " MB)";
}

std::string downloads_folder() {
    fs::path p = fs_path(home_folder()) / "Downloads";
    std::error_code ec;
    fs::create_directories(p, ec);
    return native(p);
}

FileTransfer::FileTransfer(std::string downloads, std::string peer, std::string journal)
    : downloads_(std::move(downloads)), peer_(std::move(peer)), journal_(std::move(journal)) {}

// The journal is read and written under the parts lock, so the receivers of
// one process never lose each other's lines. Another process may still lose
// one in a rewrite; its .part is then merely never given up.
void FileTransfer::own_part() {
    parts_lock.lock();
    parts_in_process()[incoming_part_] = {this, peer_, std::this_thread::get_id()};
    if (journaled()) {
        // A file that cannot be told apart from a later one is left out
        // and so never given up.
        Writer w{hal::own_process_id(), hal::file_identity(incoming_part_), hal::executable_path()};
        if (!w.identity.empty() && w.identity.find_first_of(" \t") == std::string::npos)
            append_journal(journal_, journal_line(incoming_part_, w));
    }
    parts_lock.unlock();
}

void FileTransfer::release_part() {
    parts_lock.lock();
    auto& parts = parts_in_process();
    if (auto it = parts.find(incoming_part_); it != parts.end() && it->second.owner == this) parts.erase(it);
    if (journaled()) {
        // Kept: the entries whose .part is still there. None: it starts afresh.
        std::ostringstream kept;
        for (const auto& [part, w] : read_journal(journal_)) {
            std::error_code ec;
            if (part != incoming_part_ && fs::exists(fs_path(part), ec))
                kept << (w.identity.empty() ? "+ " + std::to_string(w.pid) + " " + w.program + "\t" + part
                                            : journal_line(part, w))
                     << "\n";
        }
        std::ofstream(fs_path(journal_), std::ios::binary | std::ios::trunc) << kept.str();
    }
    parts_lock.unlock();
}

// A folder name the peer chose could hold a line end: such a .part is left
// out of the journal rather than let it write lines of its own.
bool FileTransfer::journaled() const {
    return !journal_.empty() && incoming_part_.find_first_of("\r\n") == std::string::npos;
}

namespace {

// Whether `part` is the .part of NAME or of a numbered NAME (N) in `folder`,
// as unique_path names them.
bool part_of(const std::string& part, const std::string& folder, const std::string& name) {
    const fs::path p = fs_path(part);
    if (native(p.parent_path()) != native((fs_path(folder) / "x").parent_path())) return false;
    std::string file = utf8_path(p.filename());
    if (file.size() < 5 || file.compare(file.size() - 5, 5, ".part") != 0) return false;
    file.resize(file.size() - 5);
    if (file == name) return true;
    std::string stem, ext;
    stem_and_ext(name, stem, ext);
    if (file.size() < stem.size() + ext.size() + 4 || file.compare(0, stem.size() + 2, stem + " (") != 0 ||
        file.compare(file.size() - ext.size() - 1, ext.size() + 1, ")" + ext) != 0)
        return false;
    const std::string number = file.substr(stem.size() + 2, file.size() - stem.size() - ext.size() - 3);
    if (number.empty() || number.size() > 3 || number[0] == '0') return false;
    for (char c : number)
        if (c < '0' || c > '9') return false;
    return std::stoi(number) >= 2;
}

}  // namespace

void FileTransfer::give_up_stale_parts(const std::string& folder, const std::string& name) {
    std::vector<FileTransfer*> cut;
    std::vector<std::string> stale;
    parts_lock.lock();
    std::set<std::string> in_process;
    for (const auto& [part, writer] : parts_in_process()) {
        if (!part_of(part, folder, name)) continue;
        in_process.insert(part);
        // The same peer offering the file again: its earlier session is cut.
        // Only on this thread may that transfer be ended from here.
        if (!peer_.empty() && writer.peer == peer_ && writer.owner != this &&
            writer.thread == std::this_thread::get_id())
            cut.push_back(writer.owner);
    }
    if (!journal_.empty()) {
        // A .part the journal does not name is someone else's file; one it
        // names whose writer is gone can never be finished, whatever number
        // its name was given, unless the file there now is another that
        // took the name (a browser's own download, say).
        for (const auto& [part, writer] : read_journal(journal_)) {
            if (in_process.count(part) || !part_of(part, folder, name)) continue;
            std::error_code ec;
            if (fs::symlink_status(fs_path(part), ec).type() != fs::file_type::regular) continue;
            if (writer.identity.empty() || hal::file_identity(part) != writer.identity) continue;
            if (writer.pid == hal::own_process_id() || !hal::inst::process_runs(writer.pid, writer.program))
                stale.push_back(part);
        }
    }
    for (const std::string& part : stale) remove_quietly(part);
    parts_lock.unlock();
    for (FileTransfer* owner : cut) owner->abort_receive();
}

FileTransfer::~FileTransfer() { abort_receive(); }

bool FileTransfer::queue_file(const std::string& name, const std::string& local_path, const std::string& dest) {
    std::error_code ec;
    uint64_t size = fs::file_size(fs_path(local_path), ec);
    if (ec) return false;
    auto f = std::make_unique<OutgoingFile>();
    f->name = name;
    f->local_path = local_path;
    f->dest = dest;
    f->size = size;
    outgoing_.push_back(std::move(f));
    return true;
}

bool FileTransfer::send_path(const std::string& path, std::string& error, const std::string& dest,
                             const std::string& named, std::vector<std::string>* left_out) {
    const std::string& shown = named.empty() ? path : named;
    const fs::path p = fs_path(path);
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (!ec && st.type() == fs::file_type::directory) {
        std::string trimmed = path;
        while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
        size_t cut = trimmed.find_last_of("/\\");
        std::string label = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
        if (label.empty() || label.back() == ':') label = "folder";

        // Depth first, each folder's entries in the system's order. Links to
        // folders (and junctions) are not entered; every part left out is
        // named, so that a folder is never taken as sent whole when it was not.
        auto skip = [&](const std::string& part, const std::string& why) {
            const std::string text = label + "/" + part + ": " + why;
            outcome({label + "/" + part, "", "Skipped: " + text, true, false});
            if (left_out) left_out->push_back(text);
        };
        struct Frame {
            std::string dir, rel;
            std::vector<hal::FolderItem> items;
            size_t next = 0;
        };
        auto top = hal::list_folder(path);
        if (!top.ok) {
            error = shown + " cannot be opened";
            return false;
        }
        std::vector<Frame> frames;
        frames.push_back({path, "", std::move(*top), 0});
        size_t queued = 0;
        while (!frames.empty()) {
            Frame& f = frames.back();
            if (f.next >= f.items.size()) {
                frames.pop_back();
                continue;
            }
            const hal::FolderItem& item = f.items[f.next++];
            const std::string local = utf8_path(fs_path(f.dir) / fs_path(item.name));
            const std::string rel = f.rel.empty() ? item.name : f.rel + "/" + item.name;
            if (item.kind == hal::PathKind::folder) {
                if (item.link) {
                    skip(rel + "/", "a link to a folder, not followed");
                    continue;
                }
                auto inner = hal::list_folder(local);
                if (!inner.ok) {
                    skip(rel + "/", "cannot be read");
                    continue;
                }
                frames.push_back({local, rel, std::move(*inner), 0});
                continue;
            }
            if (item.kind == hal::PathKind::file) {
                if (queued >= kSendPathLimit) {
                    error = shown + " holds more than 20000 files: the first 20000 are sent";
                    break;
                }
                if (queue_file(label + "/" + rel, local, dest)) ++queued;
                else skip(rel, "cannot be read");
                continue;
            }
            if (item.kind == hal::PathKind::missing && item.link) skip(rel, "a link that leads nowhere");
            else if (item.kind == hal::PathKind::error) skip(rel, "cannot be read");
            else skip(rel, "not a file or a folder");
        }
        if (queued == 0) {
            error = shown + " holds no files";
            return false;
        }
        return true;
    }
    if (!ec && st.type() == fs::file_type::regular) {
        std::ifstream test(p, std::ios::binary);
        if (!test) {
            error = shown + " cannot be read";
            return false;
        }
        test.close();
        if (!queue_file(utf8_path(p.filename()), path, dest)) {
            error = shown + " cannot be read";
            return false;
        }
        return true;
    }
    error = shown + " is not a file or a folder here";
    return false;
}

void FileTransfer::request_file(Session& session, const std::string& path, const std::string& local_folder) {
    ByteWriter w;
    if (local_folder.empty()) {
        w.put_u8('q');
        w.put_string(path);
    } else {
        requested_.insert(local_folder);
        w.put_u8('Q');
        w.put_string(path);
        w.put_string(local_folder);
    }
    session.send(kFileLane, w.bytes());
}

uint64_t FileTransfer::backlog_limit(const Session& session) {
    // The pump runs once per turn of its owner's loop, which on a busy
    // machine can come tens of milliseconds late: a fixed limit would cap
    // the file at limit / turn, far below a fast path, while one sized by
    // the rate keeps the lane fed and still lets a request queued behind
    // the file leave within about the same tenth of a second.
    const double r = session.rate() * 0.1;
    if (!(r > static_cast<double>(kFileBacklogLimit))) return kFileBacklogLimit;
    return std::min<uint64_t>(kFileBacklogCeiling, static_cast<uint64_t>(r));
}

bool FileTransfer::send_file(Session& session) {
    std::vector<uint8_t> chunk;
    const uint64_t limit = backlog_limit(session);
    while (!outgoing_.empty() && session.backlog(kFileLane) < limit) {
        OutgoingFile& f = *outgoing_.front();
        if (!front_open_) {
            f.stream.open(fs_path(f.local_path), std::ios::binary);
            if (!f.stream) {
                put_notice(session, f.name + " cannot be read");
                given_up(f, " cannot be read");
                drop_front(session);
                continue;
            }
            front_open_ = true;
            f.ticket = next_ticket_++;
            awaiting_[f.ticket] = Awaiting{f.name, false, 0};
            put_offer(session, f);
            continue;
        }
        if (f.sent < f.size) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(f.size - f.sent, kFileChunk));
            chunk.resize(1 + want);
            chunk[0] = 'd';
            f.stream.read(reinterpret_cast<char*>(chunk.data() + 1), static_cast<std::streamsize>(want));
            size_t got = static_cast<size_t>(f.stream.gcount());
            if (got > 0) {
                chunk.resize(1 + got);
                session.send(kFileLane, chunk);
                f.sent += got;
                bytes_handed_ += got;
                continue;
            }
            put_notice(session, f.name + " could not be read to its end");
            awaiting_.erase(f.ticket);
            given_up(f, " could not be read to its end");
            drop_front(session);
            continue;
        }
        session.send(kFileLane, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("e"), 1));
        // A file the receiver has already refused is not reported sent.
        if (auto it = awaiting_.find(f.ticket); it != awaiting_.end()) {
            it->second.handed = true;
            it->second.listings_before = listings_asked_;
            last_text_ = "Sent " + f.name;
        }
        drop_front(session);
    }
    return !outgoing_.empty();
}

void FileTransfer::drop_front(Session& session) {
    const bool last = outgoing_.front()->last_of_request;
    const std::string name = outgoing_.front()->name;
    outgoing_.pop_front();
    front_open_ = false;
    if (last) put_text_message(session, 'a', name);
}

bool FileTransfer::ready_to_send(const Session& session) const {
    return !outgoing_.empty() && session.backlog(kFileLane) < backlog_limit(session);
}

void FileTransfer::abort_receive() {
    if (!incoming_) return;
    incoming_.reset();
    remove_quietly(incoming_part_);
    release_part();
}

std::string FileTransfer::send_failure(Session& session, const std::string& text) {
    put_notice(session, text);
    return text;
}

std::string FileTransfer::refuse_file(Session& session, const std::string& text) {
    outcome({incoming_offered_, "", "Failed: " + incoming_offered_ + ": " + text, true, false});
    if (incoming_ticket_ == 0) return send_failure(session, text);
    session.send(kFileLane, verdict_message({incoming_ticket_, false, text}));
    incoming_ticket_ = 0;
    return text;
}

void FileTransfer::outcome(TransferOutcome o) {
    if (!keep_outcomes_) return;
    if (outcomes_.size() >= kOutcomesKept) outcomes_.pop_front();
    outcomes_.push_back(std::move(o));
}

void FileTransfer::given_up(const OutgoingFile& f, const std::string& why) {
    outcome({f.name, "", "Failed: " + f.name + why, true, false});
}

std::vector<TransferOutcome> FileTransfer::take_outcomes() {
    std::vector<TransferOutcome> out(std::make_move_iterator(outcomes_.begin()),
                                     std::make_move_iterator(outcomes_.end()));
    outcomes_.clear();
    return out;
}

std::vector<TransferOutcome> FileTransfer::unfinished(const std::string& why) const {
    std::vector<TransferOutcome> out;
    auto failed = [&](const std::string& name, const char* how) {
        out.push_back({name, "", "Failed: " + name + how + why, true, false});
    };
    for (const auto& [ticket, a] : awaiting_) failed(a.name, a.handed ? " may not have arrived: " : " was cut off: ");
    for (const auto& f : outgoing_)
        if (f->ticket == 0) failed(f->name, " was cut off: ");
    if (incoming_) failed(incoming_offered_, " was cut off: ");
    return out;
}

void FileTransfer::request_listing(Session& session, const std::string& path) {
    ++listings_asked_;
    ovex::vistarune::request_listing(session, path);
}

std::string FileTransfer::on_verdict(Session& session, const uint8_t* data, size_t size, bool serves_files) {
    FileVerdict v;
    if (!read_verdict_message(data, size, v)) return {};
    auto it = awaiting_.find(v.ticket);
    if (it == awaiting_.end()) return {};
    const std::string name = std::move(it->second.name);
    awaiting_.erase(it);
    if (v.stored) {
        outcome({name, v.text, "Sent " + v.text, false, true});
        // The machine notes only what goes wrong with what it sends.
        return serves_files ? std::string() : "Sent " + v.text;
    }
    const std::string line = "Failed: " + name + ": " + v.text;
    outcome({name, "", line, true, false});
    // The refused file is not streamed on to its end: the receiver drops
    // what still comes of it, and the next file's offer follows at once.
    if (front_open_ && !outgoing_.empty() && outgoing_.front()->ticket == v.ticket) drop_front(session);
    return line;
}

std::string FileTransfer::on_offer(Session& session, const uint8_t* data, size_t size, bool with_dest,
                                   bool serves_files) {
    abort_receive();
    ByteReader r(data + 1, size - 1);
    std::string dest = with_dest ? r.get_string() : std::string();
    std::string name = r.get_string();
    uint64_t announced = r.get_u64();
    if (!r.ok()) return {};
    // An older sender puts no ticket: it is told by notices.
    const uint64_t ticket = r.remaining() >= 8 ? r.get_u64() : 0;
    incoming_size_ = announced;
    incoming_received_ = 0;
    incoming_ticket_ = ticket;
    incoming_offered_ = name;

    std::string base = downloads_;
    if (!dest.empty() && serves_files) {
        std::string refused;
        if (!whole_path(dest, home_folder(), base, refused)) return refuse_file(session, refused);
    } else if (!dest.empty() && requested_.count(dest)) {
        base = dest;
    }
    std::vector<std::string> parts = with_dest ? relative_parts(name) : std::vector<std::string>{safe_file_name(name)};
    fs::path folder = fs_path(base);
    for (size_t i = 0; i + 1 < parts.size(); ++i) folder /= fs_path(parts[i]);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows when the file is made
    incoming_name_ = parts.back();
    const std::string folder_text = native(folder);

    fs::space_info space = fs::space(folder, ec);
    if (!ec) {
        uint64_t need = announced > UINT64_MAX - kFreeSpaceMargin ? UINT64_MAX : announced + kFreeSpaceMargin;
        if (space.available < need) return refuse_file(session, "no room for " + incoming_name_);
    }

    give_up_stale_parts(folder_text, incoming_name_);
    // The .part is created only where no file of that name exists; one that
    // appears between the test and the creation moves us to the next name.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string final_path = unique_path(folder_text, incoming_name_);
        if (final_path.empty()) break;
        auto made = hal::create_new_file(final_path + ".part");
        if (made.ok) {
            incoming_final_ = final_path;
            incoming_part_ = final_path + ".part";
            incoming_folder_ = folder_text;
            incoming_ = std::move(*made);
            own_part();
            return {};
        }
        if (made.error.kind != error_kind::conflict) break;
    }
    return refuse_file(session, "cannot write into " + folder_text);
}

std::string FileTransfer::on_end(Session& session) {
    bool closed = incoming_->close();
    const bool full = !closed && incoming_->disk_full();
    incoming_.reset();
    if (incoming_received_ != incoming_size_ || !closed) {
        remove_quietly(incoming_part_);
        release_part();
        return refuse_file(session, closed ? incoming_name_ + " came incomplete"
                                           : "cannot write " + incoming_final_ + (full ? ": the disk is full" : ""));
    }
    // A file that appeared under the final name meanwhile is kept: ours
    // takes the next free name instead.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        Error e = hal::move_file_no_replace(incoming_part_, incoming_final_);
        if (e.kind == error_kind::ok) {
            release_part();
            if (incoming_ticket_ != 0) session.send(kFileLane, verdict_message({incoming_ticket_, true, incoming_final_}));
            incoming_ticket_ = 0;
            outcome({incoming_offered_, incoming_final_, "Received " + incoming_final_, false, false});
            return "Received " + incoming_final_;
        }
        if (e.kind != error_kind::conflict) break;
        std::string next = unique_path(incoming_folder_, incoming_name_);
        if (next.empty()) break;
        incoming_final_ = next;
    }
    // The whole file stays in its .part, which is no longer being written.
    release_part();
    return refuse_file(session, "cannot write " + incoming_final_);
}

std::string FileTransfer::receive_files(Session& session, const std::vector<uint8_t>& message, bool serves_files) {
    if (message.empty()) return {};
    const uint8_t* data = message.data();
    const size_t size = message.size();
    switch (data[0]) {
    case 'q':
    case 'Q': {
        ByteReader r(data + 1, size - 1);
        std::string path = r.get_string();
        std::string folder = data[0] == 'Q' ? r.get_string() : std::string();
        if (!r.ok()) return {};
        if (!serves_files) return send_failure(session, "this machine gives no files");
        std::string error, whole;
        if (!path.empty() && !whole_path(path, home_folder(), whole, error)) return send_failure(session, error);
        std::vector<std::string> left_out;
        const size_t before = outgoing_.size();
        const bool queued = send_path(whole, error, folder, path, &left_out);
        for (const std::string& part : left_out) put_text_message(session, 's', part);
        if (!queued) return send_failure(session, error);
        if (!error.empty()) put_notice(session, error);
        outgoing_.back()->last_of_request = true;
        ByteWriter w;
        w.put_u8('k');
        w.put_string(path);
        w.put_u64(outgoing_.size() - before);
        session.send(kFileLane, w.bytes());
        return "Sending " + path;
    }
    case 'l': {
        ByteReader r(data + 1, size - 1);
        std::string path = r.get_string();
        if (!r.ok()) return {};
        if (!serves_files) return send_failure(session, "this machine shows no folders");
        // Named as offers are, so a listing of a relative folder shows where
        // a file sent there lands.
        Listing listing;
        std::string whole, refused;
        if (path.empty() || whole_path(path, home_folder(), whole, refused)) {
            listing = list_folder(whole);
        } else {
            listing.path = path;
            listing.error = refused;
        }
        session.send(kFileLane, listing_message(path, listing));
        return {};
    }
    case 'L': {
        if (read_listing_message(data, size, listing_)) ++listing_.serial;
        // Every file handed over before that listing was asked for has been
        // taken: one still without a verdict went to a receiver that gives
        // none, which is all it can be told by.
        ++listings_answered_;
        for (auto it = awaiting_.begin(); it != awaiting_.end();) {
            if (it->second.handed && it->second.listings_before < listings_answered_) {
                outcome({it->second.name, "", "Sent " + it->second.name, false, false});
                it = awaiting_.erase(it);
            } else {
                ++it;
            }
        }
        return {};
    }
    case 'r':
        return on_verdict(session, data, size, serves_files);
    case 's':
    case 'k':
    case 'a': {
        uint8_t letter = 0;
        std::string text;
        if (serves_files || !read_request_note(data, size, letter, text)) return {};
        if (letter == 'k') {
            tells_end_ = true;
            ++offering_;
            return {};
        }
        if (letter == 'a') {
            if (offering_ > 0) --offering_;
            return {};
        }
        outcome({text.substr(0, text.rfind(": ")), "", "Skipped: " + text, true, false});
        return "Skipped: " + text;
    }
    case 'x': {
        ByteReader r(data + 1, size - 1);
        std::string text = r.get_string();
        if (!r.ok()) text.clear();
        abort_receive();
        outcome({"", "", "Failed: " + text, true, false});
        return "Failed: " + text;
    }
    case 'o':
    case 'O':
        return on_offer(session, data, size, data[0] == 'O', serves_files);
    case 'd': {
        // A refused file's bytes, dropped here, still show that the lane moves.
        const uint64_t n = size - 1;
        bytes_in_ += n;
        if (!incoming_) return {};
        if (n > incoming_size_ - incoming_received_) {
            abort_receive();
            return refuse_file(session, "a file longer than it said");
        }
        if (!incoming_->write(data + 1, size - 1)) {
            const bool full = incoming_->disk_full();
            abort_receive();
            return refuse_file(session, "cannot write " + incoming_final_ + (full ? ": the disk is full" : ""));
        }
        incoming_received_ += n;
        return {};
    }
    case 'e':
        if (!incoming_) return {};
        return on_end(session);
    default:
        return {};
    }
}

std::string FileTransfer::file_progress_text() const {
    if (!outgoing_.empty()) {
        const OutgoingFile& f = *outgoing_.front();
        std::string s = "Sending " + f.name + " " + progress_text(f.sent, f.size);
        if (outgoing_.size() >= 2) s += ", " + std::to_string(outgoing_.size() - 1) + " more to go";
        return s;
    }
    if (incoming_) return "Receiving " + incoming_name_ + " " + progress_text(incoming_received_, incoming_size_);
    return {};
}

}  // namespace ovex::vistarune
