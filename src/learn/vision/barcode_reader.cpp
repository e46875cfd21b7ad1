// The barcode reader's frame: grey conversion, the reader order, the work
// split of the line scan and the tally of its reads.
#include "learn/vision/barcode_reader.h"

#include <algorithm>
#include <exception>

#include "core/vm/vm.h"
#include "hal/thread.h"
#include "learn/vision/barcode_lines.h"
#include "learn/vision/barcode_qr_find.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

GreyImage grey_over_white(const uint32_t* pixels, int32_t width, int32_t height) {
    GreyImage g;
    g.width = width;
    g.height = height;
    g.stride = width;
    const size_t n = size_t(width) * size_t(height);
    g.pixels.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t p = pixels[i];
        const int32_t a = int32_t(p >> 24), r = int32_t((p >> 16) & 255), gr = int32_t((p >> 8) & 255),
                      b = int32_t(p & 255);
        const int32_t l = (77 * r + 150 * gr + 29 * b) >> 8;
        g.pixels[i] = uint8_t(((l - 255) * a + 65025) / 255);
    }
    return g;
}

void scan_one_d_threads(const GreyImage& image, std::vector<BarcodeRead>& results, uint32_t threads,
                        uint32_t refuse_mask) {
    const float step = std::max(float(std::min(image.width, image.height)) / 60, 6.0f);
    const uint32_t c = std::clamp<uint32_t>(threads, 1, 8);
    std::vector<TallyMap> tallies(c);
    auto run_items = [&](uint32_t t) {
        for (uint32_t item = t; item < 24; item += c) scan_angle(image, int(item), step, tallies[t]);
    };
    // A worker's exception (memory running out) is carried to the calling
    // thread and thrown there once every worker has been joined.
    std::vector<std::exception_ptr> failures(c);
    std::vector<ovex::hal::Thread> workers;
    workers.reserve(c);
    {
        // Joins every started worker however this block is left.
        struct JoinAll {
            std::vector<ovex::hal::Thread>& w;
            ~JoinAll() {
                for (ovex::hal::Thread& t : w)
                    if (t.joinable()) t.join();
            }
        } join_all{workers};
        for (uint32_t t = 1; t < c; ++t) {
            if (refuse_mask & (1u << t)) {
                workers.emplace_back();
                continue;
            }
            workers.emplace_back([&run_items, &failures, t] {
                try {
                    run_items(t);
                } catch (...) {
                    failures[t] = std::current_exception();
                }
            });
        }
        run_items(0);
        // A worker the system refused leaves its items to the calling thread,
        // so none is skipped; its tally map stays its own, keeping the merge.
        for (uint32_t t = 1; t < c; ++t)
            if (!workers[t - 1].joinable()) run_items(t);
    }
    for (const std::exception_ptr& e : failures)
        if (e) std::rethrow_exception(e);
    TallyMap merged;
    for (const TallyMap& m : tallies)
        for (const auto& [key, tally] : m) {
            ReadTally& into = merged[key];
            if (into.count == 0) into.x0 = tally.x0, into.y0 = tally.y0, into.x1 = tally.x1, into.y1 = tally.y1;
            into.count += tally.count;
        }
    for (const auto& [key, tally] : merged) {
        // One line may cross marks that happen to decode, a symbol's own
        // bars among them; a code counts once a second read agrees. A line
        // reads a symbol in one direction only, so that is a second line.
        if (tally.count < 2) continue;
        results.push_back({key.first, key.second, {{tally.x0, tally.y0}, {tally.x1, tally.y1}}});
    }
}

void scan_one_d(const GreyImage& image, std::vector<BarcodeRead>& results) {
    scan_one_d_threads(image, results, ovex::hal::processor_count());
}

std::vector<BarcodeRead> read_barcodes(const uint32_t* pixels, int32_t width, int32_t height, BarcodeEnable enable) {
    std::vector<BarcodeRead> results;
    if (width < 16 || height < 16) return results;
    const GreyImage grey = grey_over_white(pixels, width, height);
    if (enable.qr) read_qr(grey, results);
    if (enable.one_d) scan_one_d(grey, results);
    return results;
}

Value bi_image_barcodes(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t>* px = nullptr;
    if (!canvas_pixels_arg(args[0], w, h, px, err, "image_barcodes")) return make_nil();
    BarcodeEnable enable;
    if (args.size() > 1) {
        if (const MapObj* opts = args[1].map_obj()) {
            if (const Value* v = opts->find("one_d"); v && v->tag == ValueTag::Bool) enable.one_d = v->as_bool();
            if (const Value* v = opts->find("qr"); v && v->tag == ValueTag::Bool) enable.qr = v->as_bool();
        }
    }
    std::vector<BarcodeRead> reads = read_barcodes(px->data(), w, h, enable);
    std::vector<Value> list;
    list.reserve(reads.size());
    for (const BarcodeRead& r : reads) {
        std::vector<Value> corners;
        for (const BarcodePoint& p : r.corners)
            corners.push_back(make_list({make_real(double(p.x)), make_real(double(p.y))}));
        auto m = new_map();
        m->set("format", make_string(r.format));
        m->set("text", make_string(r.text));
        m->set("corners", make_list(std::move(corners)));
        list.push_back(make_map_value(std::move(m)));
    }
    return make_list(std::move(list));
}

}  // namespace ovex::userland::velth
