// The viewing side of one remote-desktop connection: it reaches a machine
// by id or number, asks to be admitted, decodes the pictures, keeps what
// the machine reports, reconnects after a loss, and takes the user's input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hal/result.h"
#include "vistarune/codec/image.h"
#include "vistarune/desktop/desktop.h"
#include "vistarune/files/listing.h"
#include "vistarune/files/transfer.h"
#include "vistarune/session/session.h"
#include "vistarune/settings/store.h"

namespace ovex::vistarune {

struct ViewerState {
    std::string phase;
    std::string text;
    std::string id;
    std::string machine;
    std::string system;
    std::vector<Monitor> monitors;
    int32_t monitor = 0;
    bool view_only = false;
    uint64_t frame = 0, cursor = 0, clipboard = 0, clip_image = 0;
    uint32_t fps = 0;
    double rtt = 0, mbit = 0, loss = 0;
    std::string path;
    uint64_t sent = 0, received = 0;
    std::string transfer;
    bool exact = false;
    int32_t width = 0, height = 0;
    bool in_control = true, shared = false, shut_out = false;
};

// How a viewer reaches machines. The defaults go through the machine's
// relay; tests and the bed driver put others in.
struct ViewerParts {
    std::function<Result<SessionSetup>(const RelayAt& relay, const Identity& own, const std::string& machine_id)> dial;
    std::function<Result<std::vector<std::string>>(const RelayAt& relay, const std::vector<std::string>& texts)>
        lookup;
};

class Viewer {
public:
    struct Ask {
        Store::Machine machine;
        std::string code;
        bool remember = true;
        bool sound = true;
        int32_t path = 0;  // 1 direct, 2 relay over UDP, 3 relay over TCP, else any
        std::string downloads;
        bool hands_off = false;
        std::function<void()> on_picture;
    };

    Viewer(const Store& store, Ask ask);
    Viewer(const Store& store, Ask ask, ViewerParts parts);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Stops without waiting for the threads.
    void end();
    ViewerState state() const;
    Store::Machine machine() const;

    void press_button(int32_t button, bool down, int32_t x, int32_t y);
    void wheel(double dx, double dy, int32_t x, int32_t y);
    void key(const std::string& name, int32_t down);
    void typed(const std::string& name, const std::string& text);
    void text(const std::string& text);
    void move(int32_t x, int32_t y);
    void release();
    void lock();
    void attention();
    void set_control(int32_t mode);
    void set_quality(int32_t quality);
    void set_monitor(int32_t index);
    void set_sound(int32_t on);
    void set_clipboard(const std::string& text);
    bool set_clipboard_image(const std::vector<uint8_t>& bytes);
    void open_console(int32_t cols, int32_t rows);
    void resize_console(int32_t cols, int32_t rows);
    void console_input(const std::vector<uint8_t>& bytes);
    bool take_console_output(std::vector<uint8_t>& out, std::string& close_reason);
    // Folder listings and files, through the machine's file lane.
    void list(const std::string& folder);
    Listing listing() const;
    void get_file(const std::string& remote_path, const std::string& local_folder);
    bool send_file(const std::string& local_path, std::string& error, const std::string& remote_folder);
    // How the files of this viewing ended since the last call, and how many
    // are still queued here or waiting for the machine's word.
    struct Transfers {
        std::vector<TransferOutcome> done;
        size_t queued = 0, awaiting = 0;
        // Bytes of files that have left here or arrived here so far: while
        // it grows the transfer is alive, whatever its percent says.
        uint64_t moved = 0;
        // The machine says when it has offered all that was asked for
        // (tells_end), and how many answered requests have files to come.
        bool tells_end = false;
        size_t offering = 0;
        bool receiving = false;
    };
    Transfers transfers();
    std::string clipboard() const;
    std::vector<uint8_t> clipboard_image() const;
    CursorShape cursor() const;
    bool pointer(int32_t& x, int32_t& y) const;

    // The picture scaled to fit the rectangle, centred; x, y, w, h come back
    // as the rectangle drawn. False when nothing was drawn.
    bool draw(uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y, int32_t& w, int32_t& h);
    // One to one from picture position sx, sy, which comes back clamped.
    bool draw_unscaled(uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y, int32_t& w, int32_t& h,
                       int32_t& sx, int32_t& sy);
    void print_stats();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The words a user sees for a session, relay or admission reason.
std::string viewer_error_text(const std::string& reason);
// Resolves a 10-digit number to the machine id it belongs to; empty on
// success or when the id is no number, else the error text.
std::string lookup_number_at_relay(Store::Machine& machine, const ViewerParts& parts = {});

// Output weights of an area-averaging scale of m sources onto n outputs;
// each output's weights sum to 1024.
struct DrawWeights {
    std::vector<int32_t> first;   // first source of each output
    std::vector<int32_t> offset;  // where each output's weights start, n + 1 entries
    std::vector<int32_t> weight;
};
DrawWeights draw_weights(int32_t n, int32_t m);

// What Viewer::draw and Viewer::draw_unscaled do with the picture they hold.
bool draw_picture(const Image& picture, uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y, int32_t& w,
                  int32_t& h);
bool draw_picture_unscaled(const Image& picture, uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y,
                           int32_t& w, int32_t& h, int32_t& sx, int32_t& sy);

}  // namespace ovex::vistarune
