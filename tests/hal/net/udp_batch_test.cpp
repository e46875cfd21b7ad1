// Batched datagrams on loopback. Sends: every datagram arrives whole and in
// order across more than one system call and through runs the system cuts
// itself, a refused one stops the batch at its index with the reason, and
// sending resumes after it. Receives: whole, in order, with the sender, a
// datagram too long for its slot dropped without leaving a hole, a wait that
// runs out giving nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hal/remote_udp.h"

using namespace ovex::hal;

namespace {

DualAddress loopback(std::uint16_t port) {
    DualAddress a;
    const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    std::memcpy(a.address, mapped, 16);
    a.port = port;
    return a;
}

std::vector<std::uint8_t> datagram(std::size_t index, std::size_t size) {
    std::vector<std::uint8_t> d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(index * 31 + i);
    return d;
}

// Everything waiting at the receiver, up to want datagrams.
std::vector<std::vector<std::uint8_t>> drain(DualUdp& rx, std::size_t want) {
    std::vector<std::vector<std::uint8_t>> got;
    std::vector<std::uint8_t> buffer(2048);
    while (got.size() < want) {
        DualAddress from;
        const int n = rx.receive(from, buffer.data(), buffer.size(), 1000000);
        if (n <= 0) break;
        got.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return got;
}

struct Ends {
    std::unique_ptr<DualUdp> tx, rx;
};

Ends open_ends() {
    Ends e;
    auto tx = DualUdp::open(0);
    auto rx = DualUdp::open(0);
    EXPECT_TRUE(tx.ok && rx.ok);
    if (tx.ok) e.tx = std::move(tx.value());
    if (rx.ok) e.rx = std::move(rx.value());
    return e;
}

}  // namespace

TEST(UdpBatch, EveryDatagramArrivesWholeAndInOrderAcrossSeveralCalls) {
    Ends e = open_ends();
    ASSERT_TRUE(e.tx && e.rx);
    // More than one system call takes at once: long runs of one size (sent
    // as one piece and cut by the system where it can), a shorter one that
    // ends a run, then sizes that differ, so a resumed call that skipped or
    // repeated one, or a run cut at the wrong size, would show.
    const std::size_t count = 400;
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = i == 70 ? 600 : i == 71 ? 1 : i < 200 ? 1190 : 1 + (i * 37) % 1200;
        sent.push_back(datagram(i, size));
    }
    std::vector<ByteSpan> list(sent.begin(), sent.end());
    std::string error = "stale";
    EXPECT_EQ(e.tx->send_batch(loopback(e.rx->port()), list.data(), list.size(), error), count);
    EXPECT_EQ(error, "");
    const auto got = drain(*e.rx, count);
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(got[i], sent[i]) << "datagram " << i;
}

TEST(UdpBatch, RefusedDatagramStopsTheBatchAtItsIndexAndTheRestCanFollow) {
    Ends e = open_ends();
    ASSERT_TRUE(e.tx && e.rx);
    // The third is longer than any datagram can be.
    std::vector<std::vector<std::uint8_t>> sent = {datagram(0, 100), datagram(1, 200), datagram(2, 70000),
                                                   datagram(3, 300), datagram(4, 400)};
    std::vector<ByteSpan> list(sent.begin(), sent.end());
    std::string error;
    const DualAddress to = loopback(e.rx->port());
    ASSERT_EQ(e.tx->send_batch(to, list.data(), list.size(), error), 2u);
    EXPECT_NE(error, "");
    EXPECT_NE(error, "no room");
    // Refused at once, again, when the batch starts with it.
    error.clear();
    EXPECT_EQ(e.tx->send_batch(to, list.data() + 2, 3, error), 0u);
    EXPECT_NE(error, "");
    EXPECT_EQ(e.tx->send_batch(to, list.data() + 3, 2, error), 2u);
    EXPECT_EQ(error, "");
    const auto got = drain(*e.rx, 4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], sent[0]);
    EXPECT_EQ(got[1], sent[1]);
    EXPECT_EQ(got[2], sent[3]);
    EXPECT_EQ(got[3], sent[4]);
}

TEST(UdpBatch, BatchedReceivesAreWholeInOrderAndDropWhatDoesNotFit) {
    Ends e = open_ends();
    ASSERT_TRUE(e.tx && e.rx);
    // More than one receive call takes; the 1500-byte ones do not fit their
    // 1300-byte slots, one of them first in a call's slots and one within.
    const std::size_t count = 150;
    std::vector<std::vector<std::uint8_t>> sent, fitting;
    std::vector<ByteSpan> list;
    for (std::size_t i = 0; i < count; ++i) {
        const bool long_one = i == 0 || i == 37 || i == 38 || i == 149;
        sent.push_back(datagram(i, long_one ? 1500 : 1 + (i * 53) % 1300));
        if (!long_one) fitting.push_back(sent.back());
    }
    for (const auto& d : sent) list.emplace_back(d);
    std::string error;
    ASSERT_EQ(e.tx->send_batch(loopback(e.rx->port()), list.data(), list.size(), error), count);

    std::vector<std::uint8_t> space(1300 * 64, 0xEE);
    ReceiveSlot slots[64];
    for (std::size_t i = 0; i < 64; ++i) {
        slots[i].buffer = space.data() + i * 1300;
        slots[i].capacity = 1300;
    }
    std::vector<std::vector<std::uint8_t>> got;
    int calls = 0;
    while (got.size() < fitting.size()) {
        const int n = e.rx->receive_batch(slots, 64, 1000000);
        ASSERT_GT(n, 0) << "after " << got.size();
        ++calls;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(slots[i].from.port, e.tx->port());
            EXPECT_EQ(slots[i].from.address[15], 1);
            got.emplace_back(slots[i].buffer, slots[i].buffer + slots[i].size);
        }
    }
    EXPECT_GE(calls, 2);
    ASSERT_EQ(got.size(), fitting.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], fitting[i]) << "datagram " << i;
    // The last one sent did not fit: nothing is left, and a short wait ends empty.
    EXPECT_EQ(e.rx->receive_batch(slots, 64, 20000), 0);
    // A batch of one is a plain receive.
    const std::vector<std::uint8_t> one = datagram(7, 10);
    ASSERT_TRUE(e.tx->send(loopback(e.rx->port()), one.data(), one.size()));
    ASSERT_EQ(e.rx->receive_batch(slots, 1, 1000000), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(slots[0].buffer, slots[0].buffer + slots[0].size), one);
}
