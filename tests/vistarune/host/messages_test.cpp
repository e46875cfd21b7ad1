// The shared message pieces: what is cut or refused on the way.
#include <gtest/gtest.h>

#include "vistarune/host/messages.h"

using namespace ovex::vistarune;

TEST(HostMessages, MonitorListsAreCutAndReadBack) {
    std::vector<Monitor> mons(20);
    for (int i = 0; i < 20; ++i) mons[size_t(i)] = {std::string(size_t(i + 1), 'm'), -1280 + i, -5, 1280, 720 + i, i == 3, 1.0};
    mons[0].name = std::string(70, 'x');
    ByteWriter w;
    put_monitors(w, mons);
    ByteReader r(w.bytes());
    auto back = read_monitor_list(r);
    ASSERT_EQ(back.size(), 16u);
    EXPECT_EQ(back[0].name, std::string(60, 'x'));
    EXPECT_EQ(back[1].x, -1279);
    EXPECT_EQ(back[1].y, -5);
    EXPECT_EQ(back[15].height, 735);
    EXPECT_TRUE(back[3].primary);
    EXPECT_FALSE(back[4].primary);
    EXPECT_EQ(r.remaining(), 0u);

    // The first incomplete monitor ends the list.
    std::vector<uint8_t> cut(w.bytes().begin(), w.bytes().end() - 3);
    ByteReader rc(cut);
    EXPECT_EQ(read_monitor_list(rc).size(), 15u);
}

TEST(HostMessages, PointerShapes) {
    CursorShape hidden;
    hidden.visible = false;
    hidden.width = 3;  // sizes of a hidden pointer are not sent
    auto m = pointer_message(hidden);
    EXPECT_EQ(m, (std::vector<uint8_t>{'p', 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    CursorShape s{true, 2, 1, 1, 0, {0xFF112233u, 0x00000000u}};
    m = pointer_message(s);
    ByteReader r(m.data() + 1, m.size() - 1);
    auto back = read_pointer_shape(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);

    struct Case {
        uint16_t w, h;
        size_t pixels;
        bool kept;
    };
    for (const Case c : {Case{512, 512, 512 * 512, true}, Case{513, 1, 513, false}, Case{1, 513, 513, false},
                         Case{4, 4, 15, false}, Case{0, 0, 0, true}}) {
        ByteWriter w;
        w.put_u8(1);
        w.put_u16(c.w);
        w.put_u16(c.h);
        w.put_u16(0);
        w.put_u16(0);
        for (size_t i = 0; i < c.pixels; ++i) w.put_u32(uint32_t(i));
        ByteReader rr(w.bytes());
        EXPECT_EQ(read_pointer_shape(rr).has_value(), c.kept) << c.w << "x" << c.h << " with " << c.pixels;
    }
}

TEST(HostMessages, AdmissionRequests) {
    const Identity me = Identity::generate();
    std::array<uint8_t, 32> hello{};
    hello[0] = 7;
    auto full = admission_message(hello, me, std::string(100, 'n'), "pw", 1, 1);
    {
        ByteReader r(full.data() + 1, full.size() - 1);
        auto a = read_admission(r);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->name.size(), 80u);
        EXPECT_EQ(a->secret, "pw");
        EXPECT_EQ(a->remember, 1);
        EXPECT_TRUE(a->link);
        EXPECT_TRUE(admission_signed(*a, hello));
        hello[0] = 8;
        EXPECT_FALSE(admission_signed(*a, hello));
    }
    struct Case {
        const char* what;
        size_t drop;  // bytes cut from the end
        uint8_t link;
        bool parsed, link_guest;
    };
    for (const Case c : {Case{"link byte missing", 1, 1, true, false}, Case{"link byte 2", 0, 2, true, false},
                         Case{"link byte 0", 0, 0, true, false}, Case{"remember missing", 2, 1, false, false}}) {
        auto m = admission_message(hello, me, "v", "", 0, c.link);
        m.resize(m.size() - c.drop);
        ByteReader r(m.data() + 1, m.size() - 1);
        auto a = read_admission(r);
        ASSERT_EQ(a.has_value(), c.parsed) << c.what;
        if (a) {
            EXPECT_EQ(a->link, c.link_guest) << c.what;
        }
    }
}
