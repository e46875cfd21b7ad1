// The viewer's inner state: what its main thread keeps under the state and
// picture locks, and the counters the statistics line reads.
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include "hal/thread.h"
#include "vistarune/codec/image.h"
#include "vistarune/files/transfer.h"
#include "vistarune/sound/sound_path.h"
#include "vistarune/viewer/viewer.h"

namespace ovex::vistarune {

enum ViewerPhase : int32_t { connecting = 0, asking = 1, shown = 2, reconnecting = 3, ended = 4 };
const char* viewer_phase_name(int32_t phase);

struct Viewer::Impl {
    Impl(const Store& store, Ask a, ViewerParts p);

    void keep_connected();
    bool run(bool reconnect);
    // One received message; false ends the attempt (reason set), and
    // `refused` tells that no reconnect may follow.
    bool handle(const std::shared_ptr<Session>& session, class ScreenDecoder& decoder, SessionMessage& m,
                bool& admitted, bool& refused, std::string& reason);
    void fail(int32_t phase, const std::string& reason);
    // Sends on lane 0 while shown; the caller holds no lock.
    void send(std::span<const uint8_t> bytes);
    // Under the state lock: the file pump and its last text; true while
    // files remain to be sent.
    bool pump_files();
    // Under the state lock, once the session has ended: what a cut transfer
    // leaves on the transfer line.
    void files_cut(const std::string& reason);

    Identity identity;
    std::string own_name;
    std::string journal;  // of the .part files this account's receivers write
    Ask ask;
    ViewerParts parts;
    hal::Thread main_thread;
    hal::Thread sound_thread;
    SoundQueue sound;
    std::atomic<bool> stop{false};
    std::atomic<bool> sound_on{true};
    std::atomic<int32_t> quality{0};

    mutable hal::Mutex state_lock;
    int32_t phase = connecting;
    std::string text;
    std::string reported_id, reported_name, reported_system;
    std::vector<Monitor> monitors;
    int32_t monitor = 0;
    int32_t picture_monitor = -1;  // the monitor the last decoded frame showed
    bool view_only = false;
    uint64_t pictures = 0, cursors = 0, clip_texts = 0, clip_images = 0;
    bool exact = false;
    bool in_control = true, shared = false, shut_out = false;
    int32_t width = 0, height = 0;
    std::shared_ptr<Session> session;
    std::unique_ptr<FileTransfer> files;
    std::string transfer_text;
    uint64_t transfer_time = 0;
    // Files handed to the session whose every byte the machine has not yet
    // acknowledged; a session ending meanwhile turns "Sent" into a failure.
    std::vector<std::string> unconfirmed;
    // Outcomes of the attempts whose file transfer is gone, not yet taken.
    std::vector<TransferOutcome> outcomes;
    std::vector<uint8_t> console_output;
    std::string console_reason;
    bool console_closed = false;
    std::string clip_text;
    std::vector<uint8_t> clip_image;
    std::deque<uint64_t> arrivals;

    mutable hal::Mutex picture_lock;
    Image picture;
    CursorShape cursor;
    int32_t pointer_x = -1, pointer_y = 0;

    std::atomic<uint64_t> decode_us{0}, decoded{0}, decoded_bytes{0}, draw_us{0}, draws{0}, stats_period{0};
};

// The statistics line, at most every five seconds, when VISTARUNE_STATS says so.
void print_viewer_stats(Viewer::Impl& v);

}  // namespace ovex::vistarune
