// Frames inside sealed packets: reliable lanes, unreliable channels,
// acknowledgements, loss detection, retransmission and duplicates.
#include <algorithm>

#include "vistarune/session/session_impl.h"

namespace ovex::vistarune {

namespace {

constexpr uint8_t kEnd = 0, kAck = 1, kPiece = 2, kProbe = 3, kProbeAnswer = 4, kUnreliable = 5, kClose = 6,
                  kKeepalive = 7;
constexpr uint8_t kLaneOrder[4] = {0, 2, 1, 3};
constexpr size_t kPacketsPerCall = 256;
constexpr size_t kPieceRoomEnd = 1142;  // the plaintext's end less a piece frame's 16 bytes
constexpr size_t kPiecesBelow = 1098;   // room for a useful piece, 60 bytes
constexpr uint32_t kAckEvery = 8;

}  // namespace

bool Session::Impl::queue_message(uint8_t lane, std::span<const uint8_t> bytes) {
    if (bytes.size() > session_limits::kMaxMessage || lane > 3) return false;
    auto held = std::make_shared<const std::vector<uint8_t>>(
        bytes.empty() ? std::vector<uint8_t>{0} : std::vector<uint8_t>(bytes.begin(), bytes.end()));
    bool wake_loop;
    {
        lock.lock();
        if (has_ended) {
            lock.unlock();
            return false;
        }
        Lane& l = lanes[lane];
        wake_loop = lane == 0 || l.backlog == 0;
        l.backlog += held->size();
        l.queue.push_back({l.next_send++, std::move(held), 0});
        lock.unlock();
    }
    if (wake_loop) wake();
    return true;
}

void Session::Impl::queue_unreliable(uint8_t channel, std::span<const uint8_t> bytes) {
    if (bytes.size() > session_limits::kMaxUnreliable) return;
    lock.lock();
    if (has_ended) {
        lock.unlock();
        return;
    }
    const uint32_t seq = ++unreliable_counter[channel];
    unreliable_pending[channel] = {seq, std::vector<uint8_t>(bytes.begin(), bytes.end())};
    lock.unlock();
    wake();
}

bool Session::Impl::has_data() const {
    if (!retransmit.empty()) return true;
    for (const Lane& l : lanes)
        if (!l.queue.empty()) return true;
    return false;
}

void Session::Impl::write_piece(ByteWriter& w, const Piece& p) {
    w.put_u8(kPiece);
    w.put_u8(p.lane);
    w.put_u32(p.message);
    w.put_u32(p.offset);
    w.put_u32(p.total);
    w.put_u16(static_cast<uint16_t>(p.length));
    w.put_raw(p.bytes->data() + p.offset, p.length);
}

void Session::Impl::send_packet_record(std::vector<uint8_t>& plaintext, std::vector<Piece> pieces, bool duplicate,
                                       std::shared_ptr<bool> marker) {
    const uint64_t t = now();
    const uint64_t number = send_packet(ref(current), plaintext);
    if (pieces.empty()) return;
    SentPacket rec;
    rec.snap = cc.on_sent(static_cast<uint32_t>(plaintext.size() + 42), t);
    if (duplicate) rec.snap.app_limited = true;
    rec.pieces = std::move(pieces);
    rec.duplicated = duplicate;
    rec.acked = std::move(marker);
    outstanding.emplace(number, std::move(rec));
}

void Session::Impl::requeue_outstanding() {
    for (auto& [number, rec] : outstanding) {
        if (rec.acked && *rec.acked) continue;
        for (const Piece& p : rec.pieces) retransmit[{p.lane, p.message, p.offset}] = p;
    }
    outstanding.clear();
}

void Session::Impl::send_pending() {
    // A machine with something to send before the viewer has sent anything
    // but probes takes the path it last heard the viewer on; the viewer's
    // next packet that is not a probe still moves it.
    if (!setup.viewer && current < 0 && is_connected && has_data()) {
        for (size_t i = 0; i < paths.size(); ++i)
            if (paths[i].last_heard != 0 &&
                (current < 0 || paths[i].last_heard > paths[static_cast<size_t>(current)].last_heard))
                current = static_cast<int>(i);
    }
    if (!is_connected || current < 0 || has_ended) return;
    const uint64_t t = now();
    cc.refill(t);
    if (!sink_) open_outbox();
    if (!outstanding.empty()) {
        const uint64_t reference = std::max(outstanding.rbegin()->second.snap.send_time, cc.last_delivery);
        if (t > reference && t - reference > cc.timeout_us()) {
            requeue_outstanding();
            cc.on_timeout();
        }
    }
    for (size_t n = 0; n < kPacketsPerCall; ++n) {
        const bool data = has_data();
        const bool can_send = data && cc.can_send();
        const bool ack_is_due = ack_due != 0 && ack_due <= t;
        if (!can_send && !ack_is_due && unreliable_pending.empty()) {
            if (!data) cc.set_app_limited();
            break;
        }
        std::vector<uint8_t> plain;
        plain.reserve(session_limits::kPlaintext);
        ByteWriter w(plain);
        if (ack_is_due || (need_ack > 0 && can_send)) write_ack(w);
        for (auto it = unreliable_pending.begin(); it != unreliable_pending.end();) {
            if (plain.size() + it->second.bytes.size() + 8 >= session_limits::kPlaintext) break;
            w.put_u8(kUnreliable);
            w.put_u8(it->first);
            w.put_u32(it->second.sequence);
            w.put_u16(static_cast<uint16_t>(it->second.bytes.size()));
            w.put_raw(it->second.bytes);
            it = unreliable_pending.erase(it);
        }
        std::vector<Piece> pieces;
        if (can_send) {
            while (plain.size() < kPiecesBelow) {
                const uint32_t room = static_cast<uint32_t>(kPieceRoomEnd - plain.size());
                Piece p;
                if (!retransmit.empty()) {
                    auto it = retransmit.begin();
                    p = it->second;
                    if (p.length > room) {
                        Piece rest = p;
                        rest.offset += room;
                        rest.length -= room;
                        p.length = room;
                        retransmit.erase(it);
                        retransmit[{rest.lane, rest.message, rest.offset}] = rest;
                    } else {
                        retransmit.erase(it);
                    }
                } else {
                    Lane* lane = nullptr;
                    uint8_t which = 0;
                    for (uint8_t k : kLaneOrder)
                        if (!lanes[k].queue.empty()) {
                            lane = &lanes[k];
                            which = k;
                            break;
                        }
                    if (!lane) break;
                    OutMessage& m = lane->queue.front();
                    const uint64_t unsent = m.bytes->size() - m.sent;
                    p.lane = which;
                    p.message = m.number;
                    p.offset = static_cast<uint32_t>(m.sent);
                    p.length = static_cast<uint32_t>(std::min<uint64_t>(room, unsent));
                    p.total = static_cast<uint32_t>(m.bytes->size());
                    p.bytes = m.bytes;
                    m.sent += p.length;
                    lane->backlog -= p.length;
                    if (m.sent == m.bytes->size()) lane->queue.pop_front();
                }
                write_piece(w, p);
                pieces.push_back(std::move(p));
            }
        }
        send_packet_record(plain, std::move(pieces), false, nullptr);
    }
    cc.note_held(has_data());
    // Under loss, spare capacity re-sends what is still unacknowledged, so a
    // single loss costs no round trip.
    if (cc.loss_rate > 0.01 && !has_data()) {
        std::vector<uint64_t> numbers;
        for (const auto& [number, rec] : outstanding) numbers.push_back(number);
        for (uint64_t number : numbers) {
            auto it = outstanding.find(number);
            if (it == outstanding.end()) continue;
            SentPacket& rec = it->second;
            if (rec.duplicated || rec.pieces.empty() || t - rec.snap.send_time < 2000) continue;
            if (rec.snap.size > cc.credit ||
                static_cast<double>(cc.in_flight + rec.snap.size) > cc.flight_limit())
                break;
            std::vector<uint8_t> plain;
            ByteWriter w(plain);
            for (const Piece& p : rec.pieces) write_piece(w, p);
            rec.duplicated = true;
            if (!rec.acked) rec.acked = std::make_shared<bool>(false);
            send_packet_record(plain, rec.pieces, true, rec.acked);
        }
    }
    if (outbox_open) flush_outbox();
}

void Session::Impl::write_ack(ByteWriter& w) {
    if (ranges.empty()) return;
    w.put_u8(kAck);
    w.put_u64(ranges.front().first);
    w.put_u32(static_cast<uint32_t>(std::min<uint64_t>(now() - highest_arrival, 1000000)));
    const size_t count = std::min(ranges.size(), session_limits::kAckRanges);
    w.put_u8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const uint64_t gap = i == 0 ? 0 : ranges[i - 1].second - ranges[i].first;
        w.put_u32(static_cast<uint32_t>(gap));
        w.put_u32(static_cast<uint32_t>(std::min<uint64_t>(ranges[i].first - ranges[i].second, 4294967295u)));
    }
    ack_due = 0;
    need_ack = 0;
}

void Session::Impl::on_ack(ByteReader& r) {
    const uint64_t largest = r.get_u64();
    const uint32_t delay = r.get_u32();
    const uint8_t count = r.get_u8();
    // The ranges are read even when the acknowledgement is ignored, so the
    // frames after it are found where they are.
    std::vector<std::pair<uint64_t, uint64_t>> acked;  // (high, low)
    uint64_t high = largest, low = 0;
    bool sane = true;
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t gap = r.get_u32();
        const uint32_t length = r.get_u32();
        if (!r.ok()) break;  // cut short: what was read still counts
        if (!sane) continue;
        if (i > 0) {
            if (gap > low) {
                sane = false;
                continue;
            }
            high = low - gap;
        }
        if (length > high) {
            sane = false;
            continue;
        }
        low = high - length;
        acked.push_back({high, low});
    }
    if (largest >= next_number) return;
    const uint64_t t = now();
    bool any = false;
    DeliverySnapshot last;
    // The round trip is timed on the largest number. When that packet carried
    // no pieces (an acknowledgement or keepalive of our own, which keeps no
    // record), the newest recorded packet of the same range stands in for it:
    // otherwise a sender whose newest packet is always such a one never
    // learns its round trip and stays held to the smallest flight.
    uint64_t timed = largest;
    if (!acked.empty() && !outstanding.count(largest)) {
        auto it = outstanding.upper_bound(acked[0].first);
        if (it != outstanding.begin() && (--it)->first >= acked[0].second) timed = it->first;
    }
    for (size_t i = 0; i < acked.size(); ++i) {
        for (auto it = outstanding.lower_bound(acked[i].second); it != outstanding.end() && it->first <= acked[i].first;) {
            cc.on_acked(it->second.snap, t, it->first == timed, delay, i > 0);
            if (it->second.acked) *it->second.acked = true;
            last = it->second.snap;
            any = true;
            it = outstanding.erase(it);
        }
    }
    largest_acked = std::max(largest_acked, largest);
    if (!any) return;
    cc.finish_ack(last, t);
    detect_losses();
}

void Session::Impl::detect_losses() {
    const uint64_t t = now();
    const double srtt = cc.srtt;
    const double slow = std::max(0.001, srtt) * 1.25 + 0.002;
    for (auto it = outstanding.begin(); it != outstanding.end() && it->first < largest_acked;) {
        const double age = static_cast<double>(t - it->second.snap.send_time) / 1e6;
        const bool lost = (largest_acked >= it->first + 12 && age > 0.9 * srtt) || age > slow;
        if (!lost) {
            ++it;
            continue;
        }
        if (!(it->second.acked && *it->second.acked))
            for (const Piece& p : it->second.pieces) retransmit[{p.lane, p.message, p.offset}] = p;
        cc.on_lost(it->second.snap.size);
        it = outstanding.erase(it);
    }
}

void Session::Impl::reset_congestion() {
    requeue_outstanding();
    stall_mark = 0;
    cc.reset();
}

void Session::Impl::deliver(SessionMessage m) {
    received.push_back(std::move(m));
    changed.notify_all();
    if (receiver) receiver();
}

void Session::Impl::on_fragment(uint8_t lane, uint32_t m, uint32_t o, uint32_t t, std::span<const uint8_t> b) {
    Lane& l = lanes[lane];
    if (m < l.next_expected) return;
    const uint64_t ahead = m - l.next_expected;
    bool bad = false;
    if (!admitted) bad = lane != 0 || ahead > 4 || t > session_limits::kBeforeAdmission;
    else bad = t > session_limits::kMaxMessage;
    if (bad || o > t || b.size() > t - o || ahead > 100000) {
        end("Protocol error");
        return;
    }
    auto it = l.partial.find(m);
    if (it == l.partial.end()) {
        if (partial_total + t > session_limits::kPartialBytes) {
            end("too much data at once");
            return;
        }
        it = l.partial.emplace(m, Partial{std::vector<uint8_t>(t), {}}).first;
        partial_total += t;
    } else if (it->second.bytes.size() != t) {
        end("Protocol error");
        return;
    }
    Partial& part = it->second;
    std::copy(b.begin(), b.end(), part.bytes.begin() + o);
    uint32_t begin = o, end_at = static_cast<uint32_t>(o + b.size());
    auto& rs = part.ranges;
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    bool placed = false;
    for (const auto& r : rs) {
        if (r.second < begin) {
            merged.push_back(r);
        } else if (r.first > end_at) {
            if (!placed) merged.push_back({begin, end_at}), placed = true;
            merged.push_back(r);
        } else {
            begin = std::min(begin, r.first);
            end_at = std::max(end_at, r.second);
        }
    }
    if (!placed) merged.push_back({begin, end_at});
    rs = std::move(merged);
    for (;;) {
        auto next = l.partial.find(l.next_expected);
        if (next == l.partial.end()) break;
        const Partial& p = next->second;
        if (!(p.ranges.size() == 1 && p.ranges[0].first == 0 && p.ranges[0].second == p.bytes.size())) break;
        partial_total -= p.bytes.size();
        SessionMessage msg;
        msg.lane = lane;
        msg.bytes = std::move(next->second.bytes);
        l.partial.erase(next);
        ++l.next_expected;
        deliver(std::move(msg));
    }
}

void Session::Impl::on_message(std::span<const uint8_t> plaintext, uint64_t number, int path) {
    const uint64_t t = now();
    record_received(number, t);
    ByteReader r(plaintext);
    bool needs_ack = false, probe_packet = false;
    while (r.remaining() > 0 && !has_ended) {
        const uint8_t type = r.get_u8();
        if (type == kEnd) break;
        if (type == kAck) {
            on_ack(r);
            if (!r.ok()) break;
        } else if (type == kPiece) {
            const uint8_t lane = r.get_u8();
            const uint32_t m = r.get_u32(), o = r.get_u32(), total = r.get_u32();
            const uint16_t len = r.get_u16();
            if (!r.ok() || lane > 3 || r.remaining() < len) break;
            const uint8_t* bytes = r.current();
            r.skip(len);
            on_fragment(lane, m, o, total, std::span<const uint8_t>(bytes, len));
            needs_ack = true;
        } else if (type == kProbe || type == kProbeAnswer) {
            const uint32_t probe = r.get_u32();
            if (!r.ok()) break;
            probe_packet = true;
            if (type == kProbe) {
                uint8_t answer[5] = {kProbeAnswer, static_cast<uint8_t>(probe), static_cast<uint8_t>(probe >> 8),
                                     static_cast<uint8_t>(probe >> 16), static_cast<uint8_t>(probe >> 24)};
                send_packet(ref(path), answer);
            } else {
                on_probe_answer(probe, path, t);
            }
        } else if (type == kUnreliable) {
            const uint8_t channel = r.get_u8();
            const uint32_t seq = r.get_u32();
            const uint16_t len = r.get_u16();
            if (!r.ok() || r.remaining() < len) break;
            SessionMessage msg;
            msg.unreliable = true;
            msg.channel = channel;
            msg.bytes.resize(len);
            r.get_bytes(msg.bytes.data(), len);
            uint32_t& last = unreliable_delivered[channel];
            if (seq > last && admitted && received.size() < session_limits::kUnreliableQueue) {
                last = seq;
                deliver(std::move(msg));
            }
        } else if (type == kClose) {
            std::string text = r.get_string();
            end(text);
            return;
        } else if (type == kKeepalive) {
            // Only keeps the path heard.
        } else {
            break;
        }
    }
    if (has_ended) return;
    if (!setup.viewer && !probe_packet && number > highest_following) {
        highest_following = number;
        const int before = current;
        current = path;
        if (before >= 0 && before != path) reset_congestion();
    }
    if (needs_ack) {
        // An acknowledgement costs either end as much as a packet of data
        // (on a short path the sending call carries it through every hop),
        // so a steady flow is acknowledged every kAckEvery packets; a gap,
        // which loss detection waits on, at once; a lone packet within 4 ms.
        // The gap is the one this packet opened: the newest range is this
        // packet alone, above older ones. Any gap left in the ranges would
        // otherwise make every later packet of the flow a gap.
        ++need_ack;
        const bool opened_gap = ranges.size() >= 2 && ranges.front().first == number && ranges.front().second == number;
        if (need_ack >= kAckEvery || opened_gap) ack_due = t;
        else if (ack_due == 0) ack_due = t + 4000;
    }
}

bool Session::Impl::take_message(SessionMessage& out) {
    if (received.empty()) return false;
    out = std::move(received.front());
    received.pop_front();
    return true;
}

}  // namespace ovex::vistarune
