#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/images/jpeg.h"

namespace ovex::userland::velth {

namespace {

DecodedImage bad(std::string m) { return decoded_image_fail(error_kind::invalid, std::move(m)); }
DecodedImage unsupported(std::string m) { return decoded_image_fail(error_kind::unsupported, std::move(m)); }

struct JpegHuffTable {
    bool present = false;
    std::int32_t mincode[17] = {}, maxcode[18] = {}, valptr[17] = {};
    std::uint8_t symbols[256] = {};
};

struct JpegComponent {
    int id = 0, h = 1, v = 1, tq = 0, td = 0, ta = 0;
    std::int32_t predictor = 0;
    std::size_t pw = 0, ph = 0;
    std::vector<std::uint8_t> plane;
    // Progressive frames keep every coefficient until the end of the file.
    std::size_t bx = 0, by = 0;
    std::vector<std::int16_t> coefs;
};

struct JpegBitReader {
    const std::uint8_t* data;
    std::size_t size, pos;
    std::uint32_t byte = 0;
    int left = 0;
    bool hit_marker = false;

    int read_bit() {
        if (left == 0) {
            if (pos >= size) {
                hit_marker = true;
                return 0;
            }
            const std::uint8_t b = data[pos++];
            if (b == 0xFF) {
                if (pos < size && data[pos] == 0x00) {
                    ++pos;
                } else {
                    hit_marker = true;
                    --pos;
                    return 0;
                }
            }
            byte = b, left = 8;
        }
        --left;
        return int(byte >> left & 1);
    }
    std::uint32_t receive(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | std::uint32_t(read_bit());
        return v;
    }
    int decode_symbol(const JpegHuffTable& t) {
        std::int32_t code = read_bit();
        int len = 1;
        while (code > t.maxcode[len]) {
            code = code * 2 + read_bit();
            if (++len > 16) return -1;
        }
        const std::int32_t index = t.valptr[len] + code - t.mincode[len];
        if (index < 0 || index > 255) return -1;
        return t.symbols[index];
    }
    void restart() {
        left = 0, hit_marker = false;
        while (pos + 1 < size && data[pos] == 0xFF && data[pos + 1] == 0xFF) ++pos;
        if (pos + 1 < size && data[pos] == 0xFF && data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7) pos += 2;
    }
};

std::int32_t extend(std::uint32_t v, int s) {
    if (s == 0) return 0;
    return v < (1u << (s - 1)) ? std::int32_t(v) - (1 << s) + 1 : std::int32_t(v);
}

const float (&idct_table())[8][8] {
    static const auto t = [] {
        struct T {
            float v[8][8];
        } r;
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                r.v[x][u] = std::cos(float((2 * x + 1) * u) * 3.14159265358979f / 16) * (u == 0 ? 0.35355339f : 0.5f);
        return r;
    }();
    return t.v;
}

void jpeg_idct(const std::int32_t coef[64], const std::uint16_t quant[64], std::uint8_t* out, std::size_t stride) {
    const auto& T = idct_table();
    float tmp[8][8];
    for (int v = 0; v < 8; ++v) {
        float row[8] = {};
        for (int u = 0; u < 8; ++u) {
            // The product is taken in 64 bits and clamped: crafted files can
            // pair large coefficients with large table entries.
            const std::int64_t p = std::clamp<std::int64_t>(std::int64_t(coef[v * 8 + u]) * quant[v * 8 + u], INT32_MIN, INT32_MAX);
            if (p == 0) continue;
            for (int x = 0; x < 8; ++x) row[x] += float(p) * T[x][u];
        }
        std::memcpy(tmp[v], row, sizeof row);
    }
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) {
            float s = 0;
            for (int v = 0; v < 8; ++v) s += tmp[v][x] * T[y][v];
            s += 128.5f;
            out[std::size_t(y) * stride + std::size_t(x)] = std::uint8_t(std::clamp(s, 0.0f, 255.0f));
        }
}

DecodedImage jpeg_to_rgb(std::uint32_t w, std::uint32_t h, const std::vector<JpegComponent>& comps, int hmax, int vmax) {
    std::vector<std::uint32_t> px(std::size_t(w) * h);
    std::vector<std::uint8_t> s(comps.size());
    for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) {
            for (std::size_t k = 0; k < comps.size(); ++k) {
                const JpegComponent& c = comps[k];
                const std::uint8_t* p = c.plane.data();
                if (c.h == hmax && c.v == vmax) {
                    s[k] = p[std::min<std::size_t>(i, c.ph - 1) * c.pw + std::min<std::size_t>(j, c.pw - 1)];
                    continue;
                }
                auto axis = [](float f, std::size_t n, std::size_t& a, std::size_t& b, float& wgt) {
                    a = std::min<std::size_t>(std::size_t(std::max(f, 0.0f)), n - 1);
                    b = a + 1 < n ? a + 1 : a;
                    wgt = f < 0 ? 0 : f - float(a);
                };
                std::size_t x0, x1, y0, y1;
                float wx, wy;
                axis((float(j) + 0.5f) * float(c.h) / float(hmax) - 0.5f, c.pw, x0, x1, wx);
                axis((float(i) + 0.5f) * float(c.v) / float(vmax) - 0.5f, c.ph, y0, y1, wy);
                const float top = float(p[y0 * c.pw + x0]) + (float(p[y0 * c.pw + x1]) - float(p[y0 * c.pw + x0])) * wx;
                const float bottom = float(p[y1 * c.pw + x0]) + (float(p[y1 * c.pw + x1]) - float(p[y1 * c.pw + x0])) * wx;
                s[k] = std::uint8_t(std::clamp(top + (bottom - top) * wy + 0.5f, 0.0f, 255.0f));
            }
            std::uint32_t r, g, b;
            if (comps.size() == 1) {
                r = g = b = s[0];
            } else {
                const float Y = s[0], cb = float(s[1]) - 128, cr = float(s[2]) - 128;
                r = std::uint32_t(std::clamp(std::trunc(Y + 1.402f * cr + 0.5f), 0.0f, 255.0f));
                g = std::uint32_t(std::clamp(std::trunc(Y - 0.344136f * cb - 0.714136f * cr + 0.5f), 0.0f, 255.0f));
                b = std::uint32_t(std::clamp(std::trunc(Y + 1.772f * cb + 0.5f), 0.0f, 255.0f));
            }
            px[std::size_t(i) * w + j] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return decoded_image_ok(w, h, std::move(px));
}

struct ProgressiveScan {
    JpegBitReader& r;
    int ss, se, ah, al;
    const JpegHuffTable* dc;
    const JpegHuffTable* ac;
    std::uint32_t eobrun = 0;
    bool ok = true;

    void block(JpegComponent& c, std::size_t x, std::size_t y) {
        if (x >= c.bx || y >= c.by) return;
        std::int16_t* co = c.coefs.data() + (y * c.bx + x) * 64;
        if (ss == 0) {
            if (ah == 0) {
                const int s = r.decode_symbol(dc[c.td]);
                if (s < 0 || s > 15) {
                    ok = false;
                    return;
                }
                c.predictor = std::int32_t(std::uint32_t(c.predictor) + std::uint32_t(extend(r.receive(s), s)));
                co[0] = std::int16_t(std::uint32_t(c.predictor) << al);
            } else if (r.read_bit()) {
                co[0] = std::int16_t(co[0] | (1 << al));
            }
            return;
        }
        const JpegHuffTable& t = ac[c.ta];
        if (ah == 0) {
            if (eobrun > 0) {
                --eobrun;
                return;
            }
            for (int k = ss; k <= se;) {
                const int rs = r.decode_symbol(t);
                if (rs < 0) {
                    ok = false;
                    return;
                }
                const int run = rs >> 4, size = rs & 15;
                if (size) {
                    k += run;
                    if (k > 63) return;
                    co[jpeg_zigzag[k]] = std::int16_t(std::uint32_t(extend(r.receive(size), size)) << al);
                    ++k;
                } else if (run < 15) {
                    eobrun = (1u << run) - 1 + r.receive(run);
                    return;
                } else {
                    k += 16;
                }
            }
            return;
        }
        const int p1 = 1 << al, m1 = -(1 << al);
        auto correct = [&](std::int16_t& v) {
            if (r.read_bit() && (v & p1) == 0) v = std::int16_t(v >= 0 ? v + p1 : v + m1);
        };
        int k = ss;
        if (eobrun == 0) {
            while (k <= se) {
                const int rs = r.decode_symbol(t);
                if (rs < 0) {
                    ok = false;
                    return;
                }
                int run = rs >> 4;
                const int size = rs & 15;
                int value = 0;
                if (size) {
                    value = r.read_bit() ? p1 : m1;
                } else if (run < 15) {
                    eobrun = (1u << run) + r.receive(run);
                    break;
                }
                while (k <= se) {
                    std::int16_t& v = co[jpeg_zigzag[k]];
                    if (v != 0) {
                        correct(v);
                    } else {
                        if (run == 0) break;
                        --run;
                    }
                    ++k;
                }
                if (value && k <= se) co[jpeg_zigzag[k]] = std::int16_t(value);
                ++k;
            }
        }
        if (eobrun > 0) {
            for (; k <= se; ++k) {
                std::int16_t& v = co[jpeg_zigzag[k]];
                if (v != 0) correct(v);
            }
            --eobrun;
        }
    }
};

bool jpeg_progressive_scan(ProgressiveScan& sc, std::vector<JpegComponent*>& comps, int restart_interval, int hmax,
                           int vmax, std::uint32_t width, std::uint32_t height, std::size_t mcus_x, std::size_t mcus_y) {
    for (auto* c : comps) c->predictor = 0;
    std::size_t ux, uy;
    if (comps.size() == 1) {
        const JpegComponent& c = *comps[0];
        ux = ((std::size_t(width) * std::size_t(c.h) + std::size_t(hmax) - 1) / std::size_t(hmax) + 7) / 8;
        uy = ((std::size_t(height) * std::size_t(c.v) + std::size_t(vmax) - 1) / std::size_t(vmax) + 7) / 8;
    } else {
        ux = mcus_x, uy = mcus_y;
    }
    std::size_t since = 0;
    for (std::size_t y = 0; y < uy && sc.ok; ++y)
        for (std::size_t x = 0; x < ux && sc.ok; ++x) {
            if (restart_interval && since == std::size_t(restart_interval)) {
                sc.r.restart();
                for (auto* c : comps) c->predictor = 0;
                sc.eobrun = 0;
                since = 0;
            }
            ++since;
            if (comps.size() == 1) {
                sc.block(*comps[0], x, y);
                continue;
            }
            for (auto* c : comps)
                for (int m = 0; m < c->v; ++m)
                    for (int i = 0; i < c->h; ++i)
                        sc.block(*c, x * std::size_t(c->h) + std::size_t(i), y * std::size_t(c->v) + std::size_t(m));
        }
    return sc.ok;
}

}  // namespace

DecodedImage decode_jpeg(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* d = bytes.data();
    const std::size_t n = bytes.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return bad("jpeg: bad signature");
    std::uint32_t width = 0, height = 0;
    bool progressive = false;
    int restart_interval = 0;
    std::vector<JpegComponent> comps;
    JpegHuffTable dc[4], ac[4];
    std::uint16_t quant[4][64] = {};
    bool quant_present[4] = {};
    bool progressive_scans = false;

    std::size_t pos = 2;
    while (pos + 1 < n) {
        if (d[pos] != 0xFF) {
            ++pos;
            continue;
        }
        const std::uint8_t m = d[pos + 1];
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            pos += 2;
            continue;
        }
        if (m == 0xD9) break;
        if (pos + 3 >= n) return bad("jpeg: truncated at a segment header");
        const std::size_t len = std::size_t(d[pos + 2]) << 8 | d[pos + 3];
        if (len < 2 || pos + 2 + len > n) return bad("jpeg: a segment runs past the file");
        const std::uint8_t* p = d + pos + 4;
        const std::size_t plen = len - 2;
        const std::size_t next = pos + 2 + len;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            progressive = m == 0xC2;
            if (plen < 6) return bad("jpeg: short SOF");
            if (p[0] != 8) return unsupported("jpeg: only 8-bit samples are decoded here");
            height = std::uint32_t(p[1]) << 8 | p[2];
            width = std::uint32_t(p[3]) << 8 | p[4];
            if (width == 0 || height == 0) return bad("jpeg: zero-sized");
            if (width > max_image_side || height > max_image_side)
                return bad("jpeg: " + uint_to_text(width) + "x" + uint_to_text(height) + " is larger than this machine will decode");
            if (std::uint64_t(width) * height > max_image_pixels) return bad("jpeg: too many pixels to decode here");
            const int count = p[5];
            if (count != 1 && count != 3)
                return unsupported("jpeg: " + uint_to_text(std::uint64_t(count)) + " components (only greyscale and YCbCr)");
            if (plen < 6 + 3 * std::size_t(count)) return bad("jpeg: short component list");
            comps.assign(std::size_t(count), {});
            for (int i = 0; i < count; ++i) {
                JpegComponent& c = comps[std::size_t(i)];
                c.id = p[6 + 3 * i];
                c.h = p[7 + 3 * i] >> 4, c.v = p[7 + 3 * i] & 15, c.tq = p[8 + 3 * i];
                if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3)
                    return bad("jpeg: a component declares sampling this decoder will not follow");
            }
            if (progressive) {
                int hm = 1, vm = 1;
                for (auto& c : comps) hm = std::max(hm, c.h), vm = std::max(vm, c.v);
                for (auto& c : comps) {
                    c.bx = (width + 8 * std::size_t(hm) - 1) / (8 * std::size_t(hm)) * std::size_t(c.h);
                    c.by = (height + 8 * std::size_t(vm) - 1) / (8 * std::size_t(vm)) * std::size_t(c.v);
                    c.coefs.assign(c.bx * c.by * 64, 0);
                }
            }
        } else if (m == 0xC3 || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF)) {
            return unsupported("jpeg: an arithmetic or hierarchical mode this decoder does not read");
        } else if (m == 0xC4) {
            std::size_t at = 0;
            while (plen - at >= 17) {
                const int cls = p[at] >> 4, slot = p[at] & 15;
                if (slot > 3 || cls > 1) return bad("jpeg: a Huffman table names a slot that does not exist");
                int total = 0;
                for (int i = 0; i < 16; ++i) total += p[at + 1 + std::size_t(i)];
                if (total > 256 || at + 17 + std::size_t(total) > plen) return bad("jpeg: a Huffman table runs past its segment");
                JpegHuffTable& t = cls == 0 ? dc[slot] : ac[slot];
                t = JpegHuffTable{};
                std::memcpy(t.symbols, p + at + 17, std::size_t(total));
                std::int32_t code = 0, index = 0;
                for (int L = 1; L <= 16; ++L) {
                    const int c = p[at + std::size_t(L)];
                    t.valptr[L] = index;
                    t.mincode[L] = code;
                    t.maxcode[L] = c ? code + c - 1 : -1;
                    index += c;
                    code = (code + c) * 2;
                }
                t.maxcode[17] = INT32_MAX;
                t.present = true;
                at += 17 + std::size_t(total);
            }
        } else if (m == 0xDB) {
            std::size_t at = 0;
            while (at < plen) {
                const int prec = p[at] >> 4, slot = p[at] & 15;
                if (slot > 3) return bad("jpeg: a quantisation table names a slot that does not exist");
                const std::size_t need = prec == 0 ? 64 : 128;
                if (at + 1 + need > plen) return bad("jpeg: a quantisation table runs past its segment");
                for (int i = 0; i < 64; ++i)
                    quant[slot][jpeg_zigzag[i]] = prec == 0 ? p[at + 1 + std::size_t(i)]
                                                            : std::uint16_t(p[at + 1 + 2 * std::size_t(i)] << 8 | p[at + 2 + 2 * std::size_t(i)]);
                quant_present[slot] = true;
                at += 1 + need;
            }
        } else if (m == 0xDD) {
            if (plen >= 2) restart_interval = p[0] << 8 | p[1];
        } else if (m == 0xDA) {
            if (comps.empty()) return bad("jpeg: a scan before the frame header");
            if (plen == 0) return bad("jpeg: short SOS");
            if (progressive) {
                const std::size_t count = p[0];
                if (count < 1 || count > comps.size() || plen < 2 * count + 4) return bad("jpeg: short scan header");
                std::vector<JpegComponent*> scan;
                for (std::size_t i = 0; i < count; ++i) {
                    JpegComponent* c = nullptr;
                    for (auto& fc : comps)
                        if (fc.id == p[1 + 2 * i]) c = &fc;
                    if (!c) return bad("jpeg: the scan names a component the frame did not");
                    const int tables = p[2 + 2 * i];
                    if (tables > 63 || (tables & 15) > 3) return bad("jpeg: the scan names a table slot that does not exist");
                    c->td = tables >> 4, c->ta = tables & 15;
                    scan.push_back(c);
                }
                const int ss = p[1 + 2 * count], se = p[2 + 2 * count], ah = p[3 + 2 * count] >> 4, al = p[3 + 2 * count] & 15;
                if (se < ss || se > 63 || al > 13 || (ss == 0 && se != 0) || (ss > 0 && count > 1))
                    return bad("jpeg: a progressive scan with impossible bands");
                for (auto* c : scan) {
                    const bool missing = ss > 0 ? !ac[c->ta].present : (ah == 0 && !dc[c->td].present);
                    if (missing) return bad("jpeg: a component uses a Huffman table that never arrived");
                }
                progressive_scans = true;
                int hmax = 1, vmax = 1;
                for (auto& c : comps) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
                JpegBitReader r{d, n, next};
                ProgressiveScan sc{r, ss, se, ah, al, dc, ac};
                const bool ok = jpeg_progressive_scan(sc, scan, restart_interval, hmax, vmax, width, height,
                                                      (width + 8 * std::size_t(hmax) - 1) / (8 * std::size_t(hmax)),
                                                      (height + 8 * std::size_t(vmax) - 1) / (8 * std::size_t(vmax)));
                if (!ok) break;
                std::size_t at = r.pos;
                while (at + 1 < n && !(d[at] == 0xFF && d[at + 1] != 0x00 && !(d[at + 1] >= 0xD0 && d[at + 1] <= 0xD7))) ++at;
                if (at + 1 >= n) break;
                pos = at;
                continue;
            }
            const std::size_t count = p[0];
            if (count != comps.size()) return unsupported("jpeg: a scan over some of the components, which is progressive's shape");
            if (plen < 2 * count + 4) return bad("jpeg: short scan header");
            for (std::size_t i = 0; i < count; ++i) {
                JpegComponent* c = nullptr;
                for (auto& fc : comps)
                    if (fc.id == p[1 + 2 * i]) c = &fc;
                if (!c) return bad("jpeg: the scan names a component the frame did not");
                const int tables = p[2 + 2 * i];
                if (tables > 63 || (tables & 15) > 3) return bad("jpeg: the scan names a table slot that does not exist");
                c->td = tables >> 4, c->ta = tables & 15;
            }
            int hmax = 1, vmax = 1;
            for (auto& c : comps) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
            const std::size_t mx = (width + 8 * std::size_t(hmax) - 1) / (8 * std::size_t(hmax));
            const std::size_t my = (height + 8 * std::size_t(vmax) - 1) / (8 * std::size_t(vmax));
            for (auto& c : comps) {
                c.pw = mx * std::size_t(c.h) * 8, c.ph = my * std::size_t(c.v) * 8;
                c.plane.assign(c.pw * c.ph, 128);
                c.predictor = 0;
                if (!quant_present[c.tq]) return bad("jpeg: a component uses a quantisation table that never arrived");
                if (!dc[c.td].present || !ac[c.ta].present) return bad("jpeg: a component uses a Huffman table that never arrived");
            }
            JpegBitReader r{d, n, next};
            std::int32_t coef[64];
            std::size_t since_restart = 0;
            for (std::size_t y = 0; y < my; ++y)
                for (std::size_t x = 0; x < mx; ++x) {
                    if (restart_interval && since_restart == std::size_t(restart_interval)) {
                        r.restart();
                        for (auto& c : comps) c.predictor = 0;
                        since_restart = 0;
                    }
                    ++since_restart;
                    for (auto& c : comps)
                        for (int bm = 0; bm < c.v; ++bm)
                            for (int bi = 0; bi < c.h; ++bi) {
                                std::fill_n(coef, 64, 0);
                                const int s = r.decode_symbol(dc[c.td]);
                                if (s < 0 || s > 15) return bad("jpeg: a DC coefficient did not decode");
                                // The predictor wraps rather than overflowing on crafted files.
                                c.predictor = std::int32_t(std::uint32_t(c.predictor) + std::uint32_t(extend(r.receive(s), s)));
                                coef[0] = c.predictor;
                                for (int k = 1; k < 64;) {
                                    const int rs = r.decode_symbol(ac[c.ta]);
                                    if (rs < 0) return bad("jpeg: an AC coefficient did not decode");
                                    const int run = rs >> 4, size = rs & 15;
                                    if (size) {
                                        k += run;
                                        if (k > 63) break;
                                        coef[jpeg_zigzag[k]] = extend(r.receive(size), size);
                                        ++k;
                                    } else if (rs == 0xF0) {
                                        k += 16;
                                    } else {
                                        break;
                                    }
                                }
                                const std::size_t ox = (x * std::size_t(c.h) + std::size_t(bi)) * 8;
                                const std::size_t oy = (y * std::size_t(c.v) + std::size_t(bm)) * 8;
                                jpeg_idct(coef, quant[c.tq], c.plane.data() + oy * c.pw + ox, c.pw);
                            }
                }
            return jpeg_to_rgb(width, height, comps, hmax, vmax);
        }
        pos = next;
    }
    if (!progressive || !progressive_scans) return bad("jpeg: unexpected eof");
    int hmax = 1, vmax = 1;
    for (auto& c : comps) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
    std::int32_t coef[64];
    for (auto& c : comps) {
        if (!quant_present[c.tq]) return bad("jpeg: a component uses a quantisation table that never arrived");
        c.pw = c.bx * 8, c.ph = c.by * 8;
        c.plane.assign(c.pw * c.ph, 128);
        for (std::size_t y = 0; y < c.by; ++y)
            for (std::size_t x = 0; x < c.bx; ++x) {
                const std::int16_t* co = c.coefs.data() + (y * c.bx + x) * 64;
                for (int i = 0; i < 64; ++i) coef[i] = co[i];
                jpeg_idct(coef, quant[c.tq], c.plane.data() + y * 8 * c.pw + x * 8, c.pw);
            }
        std::vector<std::int16_t>().swap(c.coefs);
    }
    return jpeg_to_rgb(width, height, comps, hmax, vmax);
}

}  // namespace ovex::userland::velth
