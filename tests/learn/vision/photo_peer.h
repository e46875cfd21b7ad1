// Pictures made by a python3 peer script (photos from the peer's sample
// data, moved, blurred or cut), read back as canvas pixels, with whatever
// else the script prints or writes.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"

namespace vision_test {

struct PeerPictures {
    // Each picture the script passed to put(), in order.
    struct Picture {
        int32_t w = 0, h = 0;
        std::vector<uint32_t> px;
    };
    std::vector<Picture> pictures;
    // Bytes the script passed to put_bytes(), in order.
    std::vector<std::string> blobs;
    // Its other printed lines.
    std::string text;
};

// `body` is python that calls put(img) with HxWx3 or HxWx4 uint8 arrays and
// put_bytes(b); numpy is np.
inline std::optional<PeerPictures> peer_pictures(const std::string& body, const std::string& input = {}) {
    const std::string stem = velth_test::temp_path("velth-photo");
    const std::string script = stem + ".py", data = stem + ".bin";
    {
        std::ofstream f(script);
        f << "import sys, numpy as np\n"
             "_out = open(sys.argv[1], 'wb')\n"
             "def put(img):\n"
             "    img = np.ascontiguousarray(img, dtype=np.uint8)\n"
             "    if img.shape[2] == 3:\n"
             "        img = np.dstack([img, np.full(img.shape[:2], 255, np.uint8)])\n"
             "    print('PICTURE', img.shape[1], img.shape[0])\n"
             "    _out.write(np.ascontiguousarray(img).tobytes())\n"
             "def put_bytes(b):\n"
             "    b = bytes(b)\n"
             "    print('BLOB', len(b))\n"
             "    _out.write(b)\n"
          << body << "\n_out.close()\n";
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + script + " " + data, input);
    std::ifstream in(data, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(script.c_str());
    std::remove(data.c_str());
    if (!out) return std::nullopt;
    PeerPictures r;
    std::istringstream lines(*out);
    size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream l(line);
        std::string word;
        l >> word;
        if (word == "PICTURE") {
            PeerPictures::Picture p;
            l >> p.w >> p.h;
            p.px.resize(size_t(p.w) * size_t(p.h));
            if (at + p.px.size() * 4 > bytes.size()) return std::nullopt;
            for (uint32_t& v : p.px) {
                const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
                v = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
                at += 4;
            }
            r.pictures.push_back(std::move(p));
        } else if (word == "BLOB") {
            size_t n = 0;
            l >> n;
            if (at + n > bytes.size()) return std::nullopt;
            r.blobs.push_back(bytes.substr(at, n));
            at += n;
        } else {
            r.text += line + "\n";
        }
    }
    return r;
}

}  // namespace vision_test
