// Encrypted documents: the standard security handler's keys (RC4 and AES),
// per-object keys, and decrypting strings and streams as they are read.
#include <array>
#include <span>

#include "crypto/aes_modes.h"
#include "crypto/md5.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "docs/pdf_read/pdf_doc.h"

namespace ovex::userland::velth::pdf {

namespace {

constexpr std::string_view kNeedsPassword = "the PDF needs a password to open (pass {password: ...})";
constexpr std::string_view kWrongPassword = "the password does not open this PDF";

// The length is given because the bytes include a NUL, where a view made from the bare literal
// would end.
const std::string_view kPadding(
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
    32);

// A view, not a copy: the text has to outlive the call that uses the span.
std::span<const std::uint8_t> us(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

template <std::size_t N>
std::string str(const std::array<std::uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
}

std::string md5_bytes(std::string_view data) { return str(crypto::md5(us(data))); }

// Encrypting and decrypting are the same operation, so this serves for both.
std::string rc4(std::string_view key, std::string_view data) {
    std::string out(data);
    // An empty key would make the modulo below divide by zero, so the data goes back unchanged.
    if (key.empty()) return out;
    std::array<std::uint8_t, 256> s;
    for (int i = 0; i < 256; ++i) s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // The byte type does the wrapping at 256 that the cipher needs; a and b below rely on it too.
    std::uint8_t j = 0;
    for (std::size_t i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(key[i % key.size()]));
        std::swap(s[i], s[j]);
    }
    std::uint8_t a = 0, b = 0;
    for (char& c : out) {
        ++a;
        b = static_cast<std::uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ s[static_cast<std::uint8_t>(s[a] + s[b])]);
    }
    return out;
}

// The key for pass i of the repeated RC4; pass 0 is the key itself.
std::string xor_key(std::string_view k, int i) {
    std::string out(k);
    for (char& c : out) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ i);
    return out;
}

// Gives exactly 32 bytes: "abc" is followed by the first 29 bytes of the padding, an empty
// password becomes the whole padding, and a longer one is cut.
std::string pad_password(std::string_view pw) {
    std::string out(pw.substr(0, 32));
    out.append(kPadding.substr(0, 32 - out.size()));
    return out;
}

// IV in the first block, then the data; the padding is trimmed by its last byte.
bool aes_cbc_decrypt_with_iv(std::string_view key, std::string_view in, std::string& out) {
    out.clear();
    // Up to 16 bytes hold no data beyond an IV and count as empty text; any other length that is
    // not whole blocks fails.
    if (in.size() < 32 || in.size() % 16 != 0) return in.size() <= 16;
    std::string plain(in.size() - 16, '\0');
    if (!crypto::aes_cbc_decrypt(us(key), us(in.substr(0, 16)), us(in.substr(16)),
                                 {reinterpret_cast<std::uint8_t*>(plain.data()), plain.size()}))
        return false;
    const std::uint8_t p = static_cast<std::uint8_t>(plain.back());
    // 32 bytes ending in the value 5 keep 27. A last byte outside 1 to 16 is no padding count, so
    // everything is kept.
    const std::size_t keep = (p >= 1 && p <= 16) ? plain.size() - p : plain.size();
    out.assign(plain, 0, keep);
    return true;
}

// The values of the encryption dictionary that the password checks work from. setup_security fills
// them all in before it calls a method.
struct Handler {
    std::int32_t r = 2;
    std::size_t n = 5;
    std::string o, u, id;
    std::int64_t p = 0;
    bool encrypt_metadata = true;

    // The order of the pieces fed to MD5 is fixed by the format; changing it gives a different key
    // and every password fails.
    std::string compute_file_key(std::string_view password) const {
        std::string in = pad_password(password);
        in.append(o.substr(0, 32));
        // The permissions go in as 32 bits, low byte first, so -4 adds FC FF FF FF.
        const std::uint32_t p32 = static_cast<std::uint32_t>(p);
        for (int k = 0; k < 4; ++k) in.push_back(static_cast<char>((p32 >> (8 * k)) & 0xFF));
        in.append(id);
        if (r >= 4 && !encrypt_metadata) in.append("\xFF\xFF\xFF\xFF");
        std::string h = md5_bytes(in);
        if (r >= 3)
            for (int k = 0; k < 50; ++k) h = md5_bytes(std::string_view(h).substr(0, n));
        return h.substr(0, n);
    }

    bool check_user_key(std::string_view key) const {
        // Revision 2 compares all 32 bytes; later revisions define only the first 16, so the rest
        // of U is ignored.
        if (r == 2) return u.size() >= 32 && rc4(key, kPadding) == std::string_view(u).substr(0, 32);
        std::string x = rc4(key, md5_bytes(std::string(kPadding) + id));
        // Starts at 1 because the line above already made the pass with the plain key.
        for (int i = 1; i <= 19; ++i) x = rc4(xor_key(key, i), x);
        return u.size() >= 16 && x.substr(0, 16) == std::string_view(u).substr(0, 16);
    }

    std::string r6_hash(std::string_view pw, std::string_view salt, std::string_view udata) const {
        std::string k = str(crypto::sha256(us(std::string(pw) + std::string(salt) + std::string(udata))));
        for (int i = 0;; ++i) {
            std::string k1;
            const std::string unit = std::string(pw) + k + std::string(udata);
            // 64 copies always make a multiple of 16 bytes, so the encryption needs no padding.
            k1.reserve(unit.size() * 64);
            for (int rep = 0; rep < 64; ++rep) k1 += unit;
            std::string e(k1.size(), '\0');
            // k is at least 32 bytes long after any of the three hashes: the first 16 are the key
            // and the next 16 the IV.
            if (!crypto::aes_cbc_encrypt(us(std::string_view(k).substr(0, 16)), us(std::string_view(k).substr(16, 16)), us(k1),
                                         {reinterpret_cast<std::uint8_t*>(e.data()), e.size()}))
                return k.substr(0, 32);
            // The first 16 bytes stand for one big number taken modulo 3. As 256 leaves 1 when
            // divided by 3, the sum of the bytes gives the same remainder.
            unsigned sum = 0;
            for (int b = 0; b < 16; ++b) sum += static_cast<std::uint8_t>(e[static_cast<std::size_t>(b)]);
            switch (sum % 3) {
            case 0: k = str(crypto::sha256(us(e))); break;
            case 1: k = str(crypto::sha384(us(e))); break;
            default: k = str(crypto::sha512(us(e))); break;
            }
            // At least 64 rounds run. Round i = 63 ends the loop if the last byte is at most 32,
            // and the limit rises by one each round, so it ends by i = 286 at the latest.
            if (i >= 63 && static_cast<int>(static_cast<std::uint8_t>(e.back())) <= i - 31) break;
        }
        // k may be 48 or 64 bytes at this point, but only 32 are the result.
        return k.substr(0, 32);
    }

    std::string aes256_password_hash(std::string_view pw, std::string_view salt, std::string_view udata) const {
        if (r == 5) return str(crypto::sha256(us(std::string(pw) + std::string(salt) + std::string(udata))));
        return r6_hash(pw, salt, udata);
    }
};

// Answers "Identity" when no filter is named, and "V2" when the named filter gives no method.
// setup_security turns "V2" into neither AES nor plain, which means RC4.
std::string crypt_filter_method(Doc& doc, const ObjPtr& dict, std::string_view key) {
    const ObjPtr name = resolve_ref(doc, dict_get(dict, key));
    if (!is_kind(name, ObjKind::Name) || name->text == "Identity") return "Identity";
    const ObjPtr cf = resolve_ref(doc, dict_get(dict, "CF"));
    const ObjPtr filter = cf ? doc.lookup(cf, name->text) : ObjPtr{};
    const ObjPtr cfm = filter ? doc.lookup(filter, "CFM") : ObjPtr{};
    return is_kind(cfm, ObjKind::Name) ? cfm->text : "V2";
}

}  // namespace

std::string Crypt::object_key(std::int32_t num, std::int32_t gen, bool aes) const {
    // From revision 5 on, one key serves every object.
    if (r >= 5) return file_key;
    std::string in = file_key;
    for (int k = 0; k < 3; ++k) in.push_back(static_cast<char>((static_cast<std::uint32_t>(num) >> (8 * k)) & 0xFF));
    for (int k = 0; k < 2; ++k) in.push_back(static_cast<char>((static_cast<std::uint32_t>(gen) >> (8 * k)) & 0xFF));
    if (aes) in.append("sAlT");
    // A 5-byte file key gives 10 bytes; a 16-byte one would give 21 and is held to 16.
    return md5_bytes(in).substr(0, std::min<std::size_t>(file_key.size() + 5, 16));
}

void Crypt::decrypt(std::string& data, std::int32_t num, std::int32_t gen, bool is_stream) const {
    // The encryption dictionary's own strings are not encrypted, so its object is left alone.
    if (!encrypted || num == encrypt_num) return;
    if (is_stream ? plain_streams : plain_strings) return;
    const bool aes = is_stream ? aes_streams : aes_strings;
    const std::string key = object_key(num, gen, aes);
    if (aes) {
        std::string plain;
        // When AES decryption fails the data stays as it was read.
        if (aes_cbc_decrypt_with_iv(key, data, plain)) data = std::move(plain);
    } else {
        data = rc4(key, data);
    }
}

// Works in place, so an object must pass through once only: a second RC4 pass would bring the
// encrypted bytes back. For a stream this covers the strings in its dictionary, not its data.
void Doc::decrypt_strings(const ObjPtr& obj, std::int32_t num, std::int32_t gen, int depth) {
    if (!obj || depth > 64 || num == crypt.encrypt_num) return;
    switch (obj->kind) {
    case ObjKind::String: crypt.decrypt(obj->text, num, gen, false); break;
    case ObjKind::Array:
        for (const auto& it : obj->items) decrypt_strings(it, num, gen, depth + 1);
        break;
    case ObjKind::Dict:
    case ObjKind::Stream:
        for (const auto& e : obj->entries) decrypt_strings(e.value, num, gen, depth + 1);
        break;
    default: break;
    }
}

// Tries the password as the user's and then as the owner's. Nothing is decrypted until install
// sets crypt.encrypted; on failure err says why.
bool Doc::setup_security(const ObjPtr& encrypt, std::string_view password, std::string& err) {
    ObjPtr dict = encrypt;
    if (is_kind(encrypt, ObjKind::Ref)) {
        crypt.encrypt_num = encrypt->num;
        dict = resolve_ref(*this, get_object(encrypt->num), 1);
    }
    if (!is_kind(dict, ObjKind::Dict)) {
        err = "the encryption dictionary could not be read";
        return false;
    }
    const ObjPtr filter = resolve_ref(*this, dict_get(dict, "Filter"));
    if (!is_name(filter, "Standard")) {
        err = "encrypted with the \"" + (is_kind(filter, ObjKind::Name) ? filter->text : std::string("?")) +
              "\" security handler; only the standard (password) handler can be opened";
        return false;
    }
    auto num = [&](std::string_view key, double fallback) { return number_or(resolve_ref(*this, dict_get(dict, key)), fallback); };
    Handler h;
    const double v = num("V", 0), r = num("R", 2), length = num("Length", 40);
    // Clamped while still a double, because converting one that does not fit the integer type is
    // undefined.
    crypt.v = static_cast<std::int32_t>(std::max(-1e9, std::min(v, 1e9)));
    crypt.r = static_cast<std::int32_t>(std::max(-1e9, std::min(r, 1e9)));
    h.r = crypt.r;
    const ObjPtr o = resolve_ref(*this, dict_get(dict, "O"));
    const ObjPtr u = resolve_ref(*this, dict_get(dict, "U"));
    if (!is_kind(o, ObjKind::String) || !is_kind(u, ObjKind::String)) {
        err = "the encryption dictionary has no /O or /U";
        return false;
    }
    h.o = o->text;
    h.u = u->text;
    h.p = static_cast<std::int64_t>(std::max(-9e18, std::min(num("P", 0), 9e18)));
    const ObjPtr em = resolve_ref(*this, dict_get(dict, "EncryptMetadata"));
    // Counts as true unless the entry is a boolean that says false.
    h.encrypt_metadata = !(is_kind(em, ObjKind::Bool) && !em->boolean);
    const ObjPtr ids = lookup(trailer, "ID");
    if (is_kind(ids, ObjKind::Array) && !ids->items.empty()) {
        const ObjPtr first = resolve_ref(*this, ids->items[0]);
        if (is_kind(first, ObjKind::String)) h.id = first->text;
    }
    // Below version 4 there are no named filters, so the flags keep their defaults.
    if (crypt.v >= 4) {
        auto set = [](const std::string& m, bool& aes, bool& plain) {
            aes = m == "AESV2" || m == "AESV3";
            plain = m == "Identity" || m == "None";
        };
        set(crypt_filter_method(*this, dict, "StrF"), crypt.aes_strings, crypt.plain_strings);
        set(crypt_filter_method(*this, dict, "StmF"), crypt.aes_streams, crypt.plain_streams);
    }
    // Length is in bits: 128 gives 16 bytes and 40 gives 5.
    const double bytes_len = std::max(0.0, std::min(length, 1024.0)) / 8;
    h.n = std::min<std::size_t>(static_cast<std::size_t>(bytes_len), 16);
    // Revision 2 uses 5 bytes whatever Length says, and a shorter length is raised to 5.
    if (h.r == 2 || h.n < 6) h.n = 5;
    auto install = [&](std::string key) {
        crypt.file_key = std::move(key);
        crypt.encrypted = true;
        return true;
    };
    const auto refused = [&]() {
        err = password.empty() ? kNeedsPassword : kWrongPassword;
        return false;
    };
    if (h.r < 5) {
        // The empty password comes first, so a file with an empty user password opens whatever
        // password was passed.
        for (const std::string_view cand : {std::string_view(), password}) {
            const std::string key = h.compute_file_key(cand);
            if (h.check_user_key(key)) return install(key);
            if (password.empty()) break;
        }
        // As an owner password it does not give the file key directly: it decrypts O into the user
        // password, which then takes the usual path.
        if (!password.empty()) {
            std::string hash = md5_bytes(pad_password(password));
            if (h.r >= 3)
                for (int k = 0; k < 50; ++k) hash = md5_bytes(hash);
            const std::string k = hash.substr(0, h.n);
            std::string w = h.o.substr(0, 32);
            if (h.r >= 3) {
                for (int i = 19; i >= 0; --i) w = rc4(xor_key(k, i), w);
            } else {
                w = rc4(k, w);
            }
            // With the right password w is the user password already padded to 32 bytes, which
            // pad_password leaves unchanged.
            const std::string key = h.compute_file_key(w);
            if (h.check_user_key(key)) return install(key);
        }
        return refused();
    }
    const ObjPtr oe = resolve_ref(*this, dict_get(dict, "OE"));
    const ObjPtr ue = resolve_ref(*this, dict_get(dict, "UE"));
    // O and U each hold a 32-byte hash, an 8-byte salt for checking and an 8-byte salt for the
    // key. The size test keeps the substr calls below in range.
    if (!oe || !ue || h.o.size() < 48 || h.u.size() < 48) {
        err = "an AES-256 encryption dictionary without /UE or /OE";
        return false;
    }
    const std::string_view pw = password.substr(0, 127);
    const std::string_view U(h.u), O(h.o);
    std::string inter;
    ObjPtr wrapped;
    if (h.aes256_password_hash(pw, U.substr(32, 8), {}) == U.substr(0, 32)) {
        // The second salt gives another hash of the same password, used as the key that unwraps
        // the file key.
        inter = h.aes256_password_hash(pw, U.substr(40, 8), {});
        wrapped = ue;
    } else if (h.aes256_password_hash(pw, O.substr(32, 8), U.substr(0, 48)) == O.substr(0, 32)) {
        inter = h.aes256_password_hash(pw, O.substr(40, 8), U.substr(0, 48));
        wrapped = oe;
    } else {
        return refused();
    }
    if (wrapped->text.size() < 32) {
        err = "the wrapped file key is short";
        return false;
    }
    // The file key is two whole blocks without padding, so it must not go through
    // aes_cbc_decrypt_with_iv, which would take the first block as the IV and might trim the end.
    std::string key(32, '\0');
    const std::array<std::uint8_t, 16> iv{};
    if (!crypto::aes_cbc_decrypt(us(inter), iv, us(std::string_view(wrapped->text).substr(0, 32)),
                                 {reinterpret_cast<std::uint8_t*>(key.data()), key.size()})) {
        err = "the wrapped file key is short";
        return false;
    }
    return install(std::move(key));
}

}  // namespace ovex::userland::velth::pdf
