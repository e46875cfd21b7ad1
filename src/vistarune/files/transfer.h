// Files and folders moving over the file lane of one session. Either side
// sends the same way (offer, chunks while the lane's backlog allows, end)
// and receives the same way (into NAME.part, renamed to NAME when every
// announced byte is in). Only the machine serves requests.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hal/file_ops.h"
#include "vistarune/files/listing.h"

namespace ovex::vistarune {

class Session;

inline constexpr uint8_t kFileLane = 3;
inline constexpr size_t kFileChunk = 49152;
inline constexpr uint64_t kFileBacklogLimit = 196608;
// The most a fast path may hold queued ahead of the pace.
inline constexpr uint64_t kFileBacklogCeiling = 16777216;
inline constexpr size_t kSendPathLimit = 20000;
inline constexpr uint64_t kFreeSpaceMargin = 67108864;
// Outcomes kept for a caller that never takes them (a window, say): the
// oldest go first.
inline constexpr size_t kOutcomesKept = 100000;

struct OutgoingFile {
    std::string name;  // as offered: a file name or "Folder/sub/file"
    std::string local_path;
    std::string dest;
    std::ifstream stream;
    uint64_t size = 0;
    uint64_t sent = 0;
    uint64_t ticket = 0;  // given when offered
    // The last file of a request the machine answered: once it leaves the
    // queue, the asking side is told that everything it asked for was
    // offered.
    bool last_of_request = false;
};

// How one file ended, as the command line reports it: stored (sent or
// received, with the path that holds it) or not, with the line to show.
struct TransferOutcome {
    std::string name;  // as offered
    std::string path;  // where it was stored; empty when it was not
    std::string line;  // "Sent PATH", "Received PATH" or "Failed: ..."
    bool failed = false;
    // A sent file the receiver said it stored; false for one handed to an
    // older receiver that tells nothing back.
    bool confirmed = false;
};

// The receiver's verdict on a file offered with a ticket: 'r', the ticket,
// stored (u8), then the stored path or the reason it was not stored.
struct FileVerdict {
    uint64_t ticket = 0;
    bool stored = false;
    std::string text;
};
std::vector<uint8_t> verdict_message(const FileVerdict& v);
bool read_verdict_message(const uint8_t* data, size_t size, FileVerdict& v);

// What a machine adds to its answer of a request, which older viewers
// ignore: 's' [span text] a part of the folder it does not send, 'k' [span
// path][u64 files] the request taken with that many files, 'a' [span file
// name] the last of them offered. False for anything else.
bool read_request_note(const uint8_t* data, size_t size, uint8_t& letter, std::string& text);

// The journal of a settings folder: the .part files this account's
// receivers are writing, so that one left by a process that died is known
// as such and given up by the next receiver of the same file.
std::string receiving_journal(const std::string& settings_folder);

class FileTransfer {
public:
    // `peer` names the other side (its machine id); a new offer from the
    // same peer of a file whose .part an earlier session of it is still
    // writing on this thread takes that file over, since the earlier one
    // can no longer finish. `journal` may be empty (no journal kept).
    explicit FileTransfer(std::string downloads, std::string peer = {}, std::string journal = {});
    // A half-received file leaves no .part behind.
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // `named` (when not empty) is how the other side named `path`, for the
    // error texts. Every part of a folder that is not queued (a folder that
    // cannot be read, a link to a folder, anything neither file nor folder)
    // is a "Skipped: " outcome, and its text (the part's name, ": " and why)
    // goes into `left_out` when given.
    bool send_path(const std::string& path, std::string& error, const std::string& dest,
                   const std::string& named = {}, std::vector<std::string>* left_out = nullptr);
    void request_file(Session& session, const std::string& path, const std::string& local_folder);
    // Asks for a listing, counted: its answer also tells that every file
    // handed over before it was taken, verdict or none.
    void request_listing(Session& session, const std::string& path);
    // Sends while lane 3's backlog is below its limit; true while files remain.
    bool send_file(Session& session);
    // Lane 3's backlog limit: a tenth of a second at the session's rate, at
    // least kFileBacklogLimit and at most kFileBacklogCeiling.
    static uint64_t backlog_limit(const Session& session);
    // True when send_file would send something now: a loop may wake for it
    // as soon as the lane drains instead of at its next turn.
    bool ready_to_send(const Session& session) const;
    std::string receive_files(Session& session, const std::vector<uint8_t>& message, bool serves_files);
    std::string file_progress_text() const;
    void abort_receive();

    const std::string& downloads() const { return downloads_; }
    const Listing& listing() const { return listing_; }
    // "Sent NAME" of the last file wholly handed over; the caller clears it.
    std::string& last_text() { return last_text_; }
    bool receiving() const { return incoming_ != nullptr; }
    // The file being received; meaningful while receiving().
    const std::string& incoming_name() const { return incoming_name_; }
    size_t queued() const { return outgoing_.size(); }
    // Bytes of files that came in on the lane (also those of a refused file
    // that still arrive) and bytes handed to the session: with the lane's
    // backlog, what tells a slow transfer that moves from one that stopped.
    uint64_t bytes_in() const { return bytes_in_; }
    uint64_t bytes_handed() const { return bytes_handed_; }
    // Whether the machine says when it has offered everything asked for
    // (older machines do not), and how many of its answered requests still
    // have files to offer.
    bool tells_end() const { return tells_end_; }
    size_t offering() const { return offering_; }
    // Files offered whose receiver has not yet said how they ended.
    size_t awaiting() const { return awaiting_.size(); }
    // Keeps every file's outcome until taken (off by default: a machine's
    // transfer has no one to take them).
    void keep_outcomes() { keep_outcomes_ = true; }
    std::vector<TransferOutcome> take_outcomes();
    // The files still moving, as failures for a session that ended with
    // `why`: one handed over but not confirmed "may not have arrived".
    std::vector<TransferOutcome> unfinished(const std::string& why) const;
    // The name of the file going out first; empty when none is queued.
    std::string front_name() const { return outgoing_.empty() ? std::string() : outgoing_.front()->name; }

private:
    bool queue_file(const std::string& name, const std::string& local_path, const std::string& dest);
    std::string send_failure(Session& session, const std::string& text);
    // A refusal of the file being offered or received: a verdict when the
    // sender asked for one, else a notice.
    std::string refuse_file(Session& session, const std::string& text);
    std::string on_verdict(Session& session, const uint8_t* data, size_t size, bool serves_files);
    void outcome(TransferOutcome o);
    // Takes the front file off the queue, telling the asking side when it
    // was the last one of a request.
    void drop_front(Session& session);
    void given_up(const OutgoingFile& f, const std::string& why);
    std::string on_offer(Session& session, const uint8_t* data, size_t size, bool with_dest, bool serves_files);
    std::string on_end(Session& session);
    // Before a name is chosen: removes every .part of NAME in FOLDER, under
    // its own or a numbered name, that belongs to a transfer that can no
    // longer finish.
    void give_up_stale_parts(const std::string& folder, const std::string& name);
    void own_part();
    void release_part();
    bool journaled() const;

    std::string downloads_, peer_, journal_;
    std::deque<std::unique_ptr<OutgoingFile>> outgoing_;
    bool front_open_ = false;
    std::string last_text_;
    std::set<std::string> requested_;
    Listing listing_;
    std::unique_ptr<hal::NewFile> incoming_;
    std::string incoming_name_, incoming_final_, incoming_part_, incoming_folder_, incoming_offered_;
    uint64_t incoming_size_ = 0, incoming_received_ = 0;
    uint64_t incoming_ticket_ = 0;  // 0: the sender asked for no verdict
    // Sent files waiting for their verdict, by ticket: the name, whether
    // it was wholly handed over, and how many listings had been asked for
    // by then.
    struct Awaiting {
        std::string name;
        bool handed = false;
        uint64_t listings_before = 0;
    };
    std::map<uint64_t, Awaiting> awaiting_;
    uint64_t next_ticket_ = 1, listings_asked_ = 0, listings_answered_ = 0;
    bool keep_outcomes_ = false;
    std::deque<TransferOutcome> outcomes_;
    uint64_t bytes_in_ = 0, bytes_handed_ = 0;
    bool tells_end_ = false;
    size_t offering_ = 0;
};

std::string downloads_folder();
std::string safe_file_name(const std::string& name);
std::string safe_relative_path(const std::string& name);
// A name under `folder` free both as itself and with ".part" added; empty
// when every numbered name up to 999 is taken.
std::string unique_path(const std::string& folder, const std::string& name);
std::string percent_text(uint64_t done, uint64_t total);
// The progress of one file: its percent, and for a file whose one percent
// is over a megabyte also the bytes, which move while the percent stands.
std::string progress_text(uint64_t done, uint64_t total);

}  // namespace ovex::vistarune
