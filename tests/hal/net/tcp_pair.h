// Two ends of one loopback TCP connection, and the listener that made them.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "hal/connection.h"

namespace velth_test {

struct TcpPair {
    std::unique_ptr<ovex::hal::Listener> listener;
    std::unique_ptr<ovex::hal::Connection> client, server;
};

// Empty ends, with the failure recorded, where loopback would not connect.
inline TcpPair connected_pair() {
    using namespace ovex::hal;
    TcpPair p;
    auto l = tcp_listen(0, true);
    EXPECT_TRUE(l.ok) << l.error.to_text();
    if (!l.ok) return p;
    p.listener = std::move(l.value());
    auto c = tcp_connect("127.0.0.1", p.listener->port(), 5000);
    EXPECT_TRUE(c.ok) << c.error.to_text();
    if (!c.ok) return p;
    p.client = std::move(c.value());
    auto s = p.listener->accept(5000);
    EXPECT_TRUE(s.ok) << s.error.to_text();
    if (s.ok) p.server = std::move(s.value());
    return p;
}

}  // namespace velth_test
