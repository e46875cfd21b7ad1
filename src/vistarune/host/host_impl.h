// The host's inner state, shared by its desk loop, the guests' frames
// threads and the sessions' receive callbacks.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hal/thread.h"
#include "vistarune/codec/image.h"
#include "vistarune/files/transfer.h"
#include "vistarune/host/host.h"
#include "vistarune/relay/member.h"

namespace ovex::vistarune {

inline constexpr size_t kMaxGuests = 24;
inline constexpr uint64_t kAdmissionWindowUs = 30000000;
inline constexpr int32_t kAllMonitors = 255;

// Frames a guest may have unacknowledged at this round trip (ms).
inline uint32_t frames_allowed(double rtt_ms) {
    return uint32_t(std::min(rtt_ms < 0 ? 0.0 : rtt_ms, 600.0) * 0.0625) + 3;
}
// Bytes one frame may take: a new picture gets the rate over the time since
// the last one, a sharpening a sixtieth of a second's worth.
inline uint64_t frame_budget(double rate, double interval_s, bool fresh) {
    return uint64_t(std::clamp(fresh ? rate * interval_s : rate / 60, 3000.0, 600000.0));
}

struct Host::Impl : std::enable_shared_from_this<Host::Impl> {
    // One captured picture, shared by every guest that watches its monitor.
    struct Frame {
        Image picture;
        int32_t monitor = 0;
    };

    struct View {
        int32_t x = 0, y = 0, width = 0, height = 0;
        int32_t divisor = 1;
        bool combined = false;
    };

    struct Guest {
        std::unique_ptr<Session> session;
        std::string name;
        std::string id;
        std::atomic<bool> admitted{false};
        std::atomic<bool> wants_sound{false};
        bool hands_off = false;
        bool link = false;
        int32_t monitor = 0;
        uint64_t arrived = 0;
        std::atomic<int32_t> quality{0};
        std::unique_ptr<FileTransfer> files;
        std::unique_ptr<Shell> shell;
        std::vector<std::string> held_modifiers;
        std::vector<std::string> typed_keys;
        bool altgr_pending = false;
        bool altgr_used = false;
        hal::Thread thread;
        std::atomic<bool> stop{false};

        hal::Mutex lock;
        hal::CondVar wake;
        std::shared_ptr<const Frame> frame;
        bool waiting = true;
        bool taken = false;
        std::atomic<uint32_t> sent{0};
        std::atomic<uint32_t> acked{0};

        void send(std::span<const uint8_t> bytes, uint8_t on_lane = 0) { session->send(on_lane, bytes); }
        void send_text(char letter, std::string_view text);
    };
    using GuestPtr = std::shared_ptr<Guest>;

    Impl(Store s, std::function<void(const std::string&)> n, HostParts p);

    // ---- guests and admission ----
    void note(const std::string& text) const {
        if (note_fn) note_fn(text);
    }
    uint64_t now() const { return parts.clock(); }
    void add_guest(SessionSetup setup);
    bool admit(Guest& g, ByteReader& r);
    void run_desk();
    void run_sound();
    void read_guest(const GuestPtr& g, size_t& index, bool& removed);
    void guest_leaves(const GuestPtr& g);
    void end_all();
    void wake_desk();

    // ---- the screen ----
    bool open_desktop();
    void close_desktop();
    void screen_turn(bool any_admitted);
    bool capture_one(int32_t m, int32_t wait_ms, bool& end_turn);
    void capture_all(bool& end_turn);
    bool capture_failed(const std::string& error, bool& end_turn);
    void reread_monitors();
    void publish_frame(int32_t m, bool force);
    void compose_all(Image& out);
    bool view(int32_t m, View& out) const;
    static bool to_picture(const std::vector<Monitor>& monitors, const View& v, int32_t x, int32_t y, int32_t& px,
                           int32_t& py);
    static void to_desktop(const std::vector<Monitor>& monitors, const View& v, int32_t px, int32_t py, int32_t& dx,
                           int32_t& dy);
    void run_frames(const GuestPtr& g);
    void send_monitors(Guest& g);
    void send_pointer(Guest& g);
    void send_control(Guest& g);
    void send_all(std::span<const uint8_t> bytes);

    // ---- input, control, clipboard, console ----
    void handle_input(Guest& g, uint8_t letter, ByteReader& r);
    void pointer_move(Guest& g, std::span<const uint8_t> bytes);
    void set_control(int mode, const std::string& text);
    void update_block();
    void control_turn();
    void key_input(Guest& g, const std::string& name, bool down);
    void text_input(Guest& g, const std::string& key, const std::string& text);
    void poll_clipboard();
    void pump_console(Guest& g);

    Store store;
    std::function<void(const std::string&)> note_fn;
    HostParts parts;
    std::unique_ptr<RelayMember> relay_member;
    hal::Thread desk_thread;
    hal::Thread sound_thread;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> most_allowed{0};

    mutable hal::Mutex guests_lock;
    std::vector<GuestPtr> pending;
    std::vector<GuestPtr> guests;
    std::vector<GuestPtr> link_guests;
    std::string screen_text = "starting";

    std::string desktop_error;
    int32_t wrong_count = 0;
    uint64_t lockout_until = 0;

    hal::Mutex desktop_lock;
    std::unique_ptr<Desktop> desktop;
    std::vector<Monitor> monitors;
    struct Slot {
        Image picture;
        std::shared_ptr<const Frame> frame;
    };
    std::map<int32_t, Slot> frames;
    CursorShape cursor;
    bool cursor_known = false;
    int32_t pointer_x = -1, pointer_y = -1;
    uint64_t last_keep_awake = 0;
    hal::Mutex waker_lock;
    std::function<void()> waker;
    uint64_t next_open = 0;
    uint64_t first_failure = 0;
    bool files_moving = false;  // a guest's file pump had more to send this turn

    bool control = false;
    bool shared = false;
    bool blocked = false;
    std::atomic<int32_t> control_request{-1};
    std::atomic<bool> viewer_controls{false};
    std::atomic<bool> shared_mirror{false};
    std::atomic<bool> shut_out{false};
    uint64_t last_lock_request = 0;
    bool lock_requested = false;
    std::string clip_text;
    std::vector<uint8_t> clip_image;
    uint64_t last_clipboard_check = 0;
};

}  // namespace ovex::vistarune
