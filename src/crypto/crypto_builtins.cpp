// Registration of the crypto family, the argument conventions it shares, the
// digest, HMAC, random-byte, comparison and bcrypt builtins, and the
// symmetric ciphers.
#include "crypto/crypto_builtins.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "crypto/aes_modes.h"
#include "crypto/base64.h"
#include "crypto/bcrypt.h"
#include "crypto/gcm.h"
#include "crypto/hex.h"
#include "crypto/hmac.h"
#include "crypto/keccak.h"
#include "crypto/md5.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "hal/platform_host.h"
#include "core/lang/builtin_args.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

// Bounds the string a single script call can make the builtin allocate; the limit itself is still
// allowed.
constexpr std::uint64_t kMaxRandomBytes = 1048576;

// Borrows the string's storage without copying, so the span is good only while that string lives
// and is not resized or reassigned.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

template <std::size_t N>
Value hex_value(const std::array<std::uint8_t, N>& digest) {
    return make_string(crypto::hex_encode(digest));
}

using DigestIn = std::span<const std::uint8_t>;
using DigestHex = std::string (*)(DigestIn);

// Shared body of the digest builtins. The span borrows from args[0], which outlives the digest
// call, so large inputs are hashed without a copy. A value of the wrong kind sets err and gives
// nil before the digest runs. The digests come in as lambdas that capture nothing, which is what
// lets them convert to the plain function pointer DigestHex.
Value digest_builtin(std::vector<Value>& args, std::string& err, const char* name, DigestHex digest) {
    DigestIn data;
    if (!data_arg_view(args[0], data, err, name)) return make_nil();
    return make_string(digest(data));
}

Value bi_sha256(Vm&, std::vector<Value>& args, std::string& err) {
    return digest_builtin(args, err, "sha256", [](DigestIn d) { return crypto::hex_encode(crypto::sha256(d)); });
}
Value bi_sha1(Vm&, std::vector<Value>& args, std::string& err) {
    return digest_builtin(args, err, "sha1", [](DigestIn d) { return crypto::hex_encode(crypto::sha1(d)); });
}
Value bi_sha512(Vm&, std::vector<Value>& args, std::string& err) {
    return digest_builtin(args, err, "sha512", [](DigestIn d) { return crypto::hex_encode(crypto::sha512(d)); });
}
Value bi_sha384(Vm&, std::vector<Value>& args, std::string& err) {
    return digest_builtin(args, err, "sha384", [](DigestIn d) { return crypto::hex_encode(crypto::sha384(d)); });
}
Value bi_md5(Vm&, std::vector<Value>& args, std::string& err) {
    return digest_builtin(args, err, "md5", [](DigestIn d) { return crypto::hex_encode(crypto::md5(d)); });
}
Value bi_keccak256(Vm&, std::vector<Value>& args, std::string& err) {
    return digest_builtin(args, err, "keccak256",
                          [](DigestIn d) { return crypto::hex_encode(crypto::keccak256(d)); });
}

Value bi_hmac_sha256(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "hmac_sha256")) return make_nil();
    if (!want_string_arg(args[1], err, "hmac_sha256")) return make_nil();
    return hex_value(crypto::hmac_sha256(bytes_of(args[0].as_string()), bytes_of(args[1].as_string())));
}

Value bi_hash_equals(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "hash_equals")) return make_nil();
    if (!want_string_arg(args[1], err, "hash_equals")) return make_nil();
    const std::string& a = args[0].as_string();
    const std::string& b = args[1].as_string();
    // The loop indexes b by a's size, so unequal lengths have to leave here. Two empty strings go
    // on, skip the loop and compare equal.
    if (a.size() != b.size()) return make_bool(false);
    // No early exit: the time taken must not tell where the first difference is.
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return make_bool(diff == 0);
}

Value bi_random_bytes(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "random_bytes")) return make_nil();
    // Taken as unsigned, so a negative count lands far above the limit.
    const auto n = static_cast<std::uint64_t>(args[0].to_int());
    // Tested before the string is allocated: -1 has become 18446744073709551615 by now and is
    // refused, 1048576 passes, and 0 gives an empty string.
    if (n > kMaxRandomBytes) {
        err = "random_bytes: length must be between 0 and 1048576";
        return make_nil();
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n > 0) host_random_bytes(out.data(), out.size());
    return make_string(std::move(out));
}

Value bi_bcrypt_hash(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "bcrypt_hash")) return make_nil();
    // Used when the script gives no cost. The cost is an exponent, so 10 means 1024 rounds of key
    // set-up and each step up doubles the time.
    std::int64_t cost = 10;
    if (args.size() > 1) {
        if (!want_number_arg(args[1], err, "bcrypt_hash")) return make_nil();
        cost = args[1].to_int();
        // Compared while still signed: a negative cost fails the lower bound here instead of
        // turning into a huge unsigned number in the cast further down.
        if (cost < 4 || cost > 31) {
            err = "bcrypt_hash: cost must be between 4 and 31";
            return make_nil();
        }
    }
    // A new salt on each call, so hashing the same password twice gives different texts. It needs
    // no separate storage because a bcrypt hash text carries its salt.
    std::uint8_t salt[16];
    host_random_bytes(salt, sizeof salt);
    const std::string& password = args[0].as_string();
    // A bcrypt text has 60 characters, so 64 bytes hold it with its terminator, and the zero fill
    // gives strlen an end to find.
    char out[64] = {};
    if (!crypto::bcrypt_hash(password.data(), password.size(), salt, static_cast<unsigned>(cost), out)) {
        err = "bcrypt_hash: failed to generate hash";
        return make_nil();
    }
    return make_string(std::string(out, std::strlen(out)));
}

// A stored hash comes from outside: its cost decides how long checking takes,
// so one with a cost no real password store uses is refused, not run.
constexpr int kMaxVerifyCost = 16;

// A wrong password gives false, while a hash refused for its cost gives nil with an error, so a
// script can tell the two apart.
Value bi_bcrypt_verify(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_string_arg(args[0], err, "bcrypt_verify")) return make_nil();
    if (!want_string_arg(args[1], err, "bcrypt_verify")) return make_nil();
    {
        const std::string& h = args[1].as_string();
        // Picks out texts shaped like "$2b$12$...", with two digits at positions 4 and 5. The
        // length test comes first so that the indexes up to 6 stay in range. Text of another shape
        // skips the cost check and goes straight to bcrypt_verify.
        if (h.size() >= 7 && h[0] == '$' && h[3] == '$' && h[4] >= '0' && h[4] <= '9' && h[5] >= '0' && h[5] <= '9' &&
            h[6] == '$') {
            // The digits '1' and '7' give 17, which is refused; 16 is still checked. At 2^17
            // rounds, cost 17 would take twice as long as the highest cost allowed.
            int cost = (h[4] - '0') * 10 + (h[5] - '0');
            if (cost > kMaxVerifyCost && cost <= 31) {  // above 31 it is no hash at all
                err = "bcrypt_verify: the hash's cost " + std::to_string(cost) + " is above " +
                      std::to_string(kMaxVerifyCost) + ", too slow to check";
                return make_nil();
            }
        }
    }
    const std::string& password = args[0].as_string();
    // c_str: a zero byte inside the hash text cuts it short, so it cannot match.
    return make_bool(crypto::bcrypt_verify(password.data(), password.size(), args[1].as_string().c_str()));
}

}  // namespace

// On success out points into v's own storage, so v must stay alive and unchanged while the view is
// used. On failure out is left as it was and err names the builtin and the kind it got.
bool data_arg_view(const Value& v, std::span<const std::uint8_t>& out, std::string& err, const char* name) {
    if (v.tag == ValueTag::String) {
        out = bytes_of(v.as_string());
        return true;
    }
    if (v.tag == ValueTag::Bytes) {
        const std::vector<std::uint8_t>& data = v.as_bytes();
        out = {data.data(), data.size()};
        return true;
    }
    err = std::string(name) + "() wants a string or bytes, got a " + type_name(v.tag);
    return false;
}

// For callers that go on to change the data, as the openssl pair does when it pads the text and
// resizes the key. The copy also frees them from the lifetime of v.
bool data_arg_copy(const Value& v, std::string& out, std::string& err, const char* name) {
    std::span<const std::uint8_t> view;
    if (!data_arg_view(v, view, err, name)) return false;
    out.assign(reinterpret_cast<const char*>(view.data()), view.size());
    return true;
}

// Salts, nonces and the random_bytes builtin all draw from the host through here. A zero length
// returns early, so the host is not asked to fill an empty span.
void host_random_bytes(void* data, std::size_t length) {
    if (length == 0) return;
    hal::platform_host().random_bytes(hal::MutableByteSpan(data, length));
}

// The two numbers are the fewest and the most arguments a call may have. The builtins index args
// up to the minimum without checking its size and test args.size() only for optional ones, so
// lowering a minimum here needs a matching check in the function.
VELTH_STARTUP_CODE void install_crypto_builtins(Vm& vm) {
    register_cipher_builtins(vm);
    vm.register_native("hash_equals", 2, 2, bi_hash_equals);
    vm.register_native("random_bytes", 1, 1, bi_random_bytes);
    vm.register_native("sha256", 1, 1, bi_sha256);
    vm.register_native("sha1", 1, 1, bi_sha1);
    vm.register_native("sha512", 1, 1, bi_sha512);
    vm.register_native("sha384", 1, 1, bi_sha384);
    vm.register_native("md5", 1, 1, bi_md5);
    vm.register_native("keccak256", 1, 1, bi_keccak256);
    vm.register_native("hmac_sha256", 2, 2, bi_hmac_sha256);
    vm.register_native("bcrypt_hash", 1, 2, bi_bcrypt_hash);
    vm.register_native("bcrypt_verify", 2, 2, bi_bcrypt_verify);
}

// ---- symmetric ciphers ----
//
// AES-CBC with PKCS#7 padding, AES-GCM with the random nonce carried in
// front, and the openssl-style pair with a method name, base64 or raw output
// and option flags. Misuse a script can see at once (wrong kinds, key sizes,
// methods) raises an error; anything that depends on the secret data
// (padding, tags, base64, lengths) gives nil without a message, so the
// failure reveals nothing more.


namespace {

// Separate bits, tested with &, so a script can combine them: 3 asks for raw output and no padding
// at once.
constexpr std::int64_t kRawData = 1;
constexpr std::int64_t kZeroPadding = 2;
// The AES block size, which also serves as the IV length in CBC and as the largest PKCS#7 padding.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

std::string text_of(const std::vector<std::uint8_t>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size());
}

// The AES-128, AES-192 and AES-256 key lengths. GCM has its own check, which leaves out 24.
bool is_aes_key_size(std::size_t n) { return n == 16 || n == 24 || n == 32; }

// Adds at least one byte, each holding the padding length: 13 bytes get three bytes of 3, and 16
// bytes get a whole extra block of 16s. Without that extra block, a text that happens to end in a
// byte such as 1 could not be told from a padded one.
void pkcs7_pad(std::string& data) {
    const std::size_t p = kBlock - data.size() % kBlock;
    data.append(p, static_cast<char>(p));
}

// Checks and strips the padding; false leaves the data as it was.
bool pkcs7_unpad(std::string& data) {
    if (data.empty()) return false;
    const auto p = static_cast<unsigned char>(data.back());
    // The test against data.size() keeps the subtraction below from wrapping around. A last byte
    // of 3 then requires the last three bytes to be 3; a last byte of 0 or 17 is refused at once.
    if (p < 1 || p > kBlock || p > data.size()) return false;
    for (std::size_t i = data.size() - p; i < data.size(); ++i)
        if (static_cast<unsigned char>(data[i]) != p) return false;
    data.erase(data.end() - p, data.end());
    return true;
}

// CBC over whole blocks; false when the mode refuses.
bool cbc_encrypt(const std::string& key, const std::string& iv, std::string& data) {
    // The result goes into a buffer of its own and replaces data only on success, so a refusal
    // leaves the caller's data untouched. The output is as long as the input, which is why padding
    // has to be done beforehand.
    std::string out(data.size(), '\0');
    if (!crypto::aes_cbc_encrypt(bytes_of(key), bytes_of(iv), bytes_of(data),
                                 {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}))
        return false;
    data = std::move(out);
    return true;
}

// The counterpart of cbc_encrypt. The result still carries any padding; the caller decides whether
// to strip it.
bool cbc_decrypt(const std::string& key, const std::string& iv, std::string& data) {
    std::string out(data.size(), '\0');
    if (!crypto::aes_cbc_decrypt(bytes_of(key), bytes_of(iv), bytes_of(data),
                                 {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}))
        return false;
    data = std::move(out);
    return true;
}

// Goes through every argument the script passed, the optional one included, so the callers can use
// as_string on whatever is there without a further check.
bool want_strings(std::vector<Value>& args, std::string& err, const char* name) {
    for (const Value& v : args)
        if (!want_string_arg(v, err, name)) return false;
    return true;
}

// ---- AES-CBC ----

bool check_cbc_key_iv(const std::string& key, const std::string& iv, std::string& err, const char* name) {
    // Looks at lengths alone, so the message can name the problem without telling anything about
    // the key's contents.
    if (!is_aes_key_size(key.size())) {
        err = std::string(name) + ": the key is 16, 24 or 32 bytes";
        return false;
    }
    if (iv.size() != kBlock) {
        err = std::string(name) + ": the IV is 16 bytes";
        return false;
    }
    return true;
}

Value bi_aes_cbc_encrypt(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_strings(args, err, "aes_cbc_encrypt")) return make_nil();
    const std::string& key = args[0].as_string();
    const std::string& iv = args[1].as_string();
    if (!check_cbc_key_iv(key, iv, err, "aes_cbc_encrypt")) return make_nil();
    // A copy, because padding and encryption rewrite it, while key and iv stay references into
    // args.
    std::string data = args[2].as_string();
    pkcs7_pad(data);
    if (!cbc_encrypt(key, iv, data)) {
        err = "aes_cbc_encrypt: failed";
        return make_nil();
    }
    return make_string(std::move(data));
}

Value bi_aes_cbc_decrypt(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_strings(args, err, "aes_cbc_decrypt")) return make_nil();
    const std::string& key = args[0].as_string();
    const std::string& iv = args[1].as_string();
    if (!check_cbc_key_iv(key, iv, err, "aes_cbc_decrypt")) return make_nil();
    std::string data = args[2].as_string();
    // Encryption pads to at least one block, so an empty or partly filled block cannot be its
    // output. Like bad padding below, this gives nil with err left unset.
    if (data.empty() || data.size() % kBlock != 0) return make_nil();
    if (!cbc_decrypt(key, iv, data) || !pkcs7_unpad(data)) return make_nil();
    return make_string(std::move(data));
}

// ---- AES-GCM ----

bool check_gcm_key(const std::string& key, std::string& err, const char* name) {
    // Just the two sizes that the seal and open calls below have a variant for; a 24-byte key
    // works with CBC but is refused here.
    if (key.size() == 16 || key.size() == 32) return true;
    err = std::string(name) + ": the key is 16 or 32 bytes";
    return false;
}

Value bi_aes_gcm_encrypt(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_strings(args, err, "aes_gcm_encrypt")) return make_nil();
    const std::string& key = args[0].as_string();
    if (!check_gcm_key(key, err, "aes_gcm_encrypt")) return make_nil();
    const std::string empty;
    // A named local, so that aad has a string to refer to until the function ends when the script
    // gives no third argument. Leaving the argument out and passing an empty string come to the
    // same.
    const std::string& aad = args.size() > 2 ? args[2].as_string() : empty;
    std::uint8_t nonce[kNonce];
    // Drawn anew for each message, because GCM loses its protection when a nonce repeats under the
    // same key. The script cannot supply one.
    host_random_bytes(nonce, sizeof nonce);
    // first<16>() and first<32>() need at least that many bytes in the span, which check_gcm_key
    // has made sure of.
    const auto k = bytes_of(key);
    std::vector<std::uint8_t> sealed =
        key.size() == 16
            ? crypto::aes128_gcm_seal(k.first<16>(), std::span<const std::uint8_t, kNonce>(nonce), bytes_of(aad),
                                      bytes_of(args[1].as_string()))
            : crypto::aes256_gcm_seal(k.first<32>(), std::span<const std::uint8_t, kNonce>(nonce), bytes_of(aad),
                                      bytes_of(args[1].as_string()));
    // The nonce goes in front in the clear so that decryption needs nothing but the key and the
    // associated data. A 5-byte text gives 12 + 5 + 16 = 33 bytes.
    std::string out(reinterpret_cast<const char*>(nonce), sizeof nonce);
    out += text_of(sealed);
    return make_string(std::move(out));
}

Value bi_aes_gcm_decrypt(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_strings(args, err, "aes_gcm_decrypt")) return make_nil();
    const std::string& key = args[0].as_string();
    if (!check_gcm_key(key, err, "aes_gcm_decrypt")) return make_nil();
    const std::string empty;
    const std::string& aad = args.size() > 2 ? args[2].as_string() : empty;
    const auto sealed = bytes_of(args[1].as_string());
    // The least is 12 + 16 = 28 bytes, which is the sealed form of an empty text. The check also
    // has to come before first<kNonce>(), which needs 12 bytes to be there.
    if (sealed.size() < kNonce + kTag) return make_nil();
    const auto nonce = sealed.first<kNonce>();
    const auto body = sealed.subspan(kNonce);
    const auto k = bytes_of(key);
    std::vector<std::uint8_t> plain;
    const bool ok = key.size() == 16 ? crypto::aes128_gcm_open(k.first<16>(), nonce, bytes_of(aad), body, plain)
                                     : crypto::aes256_gcm_open(k.first<32>(), nonce, bytes_of(aad), body, plain);
    // Whatever plain holds after a failed open is dropped, and the script sees nil rather than
    // unauthenticated text.
    if (!ok) return make_nil();
    return make_string(text_of(plain));
}

// ---- the openssl pair ----

struct OpensslArgs {
    std::string data, method, key, iv;
    std::int64_t options = 0;
};

// The order is data, method, key, options, iv. Options left out stay 0, meaning padded and base64;
// an IV left out stays empty until fit_openssl_key fills it. Since iv comes last, a script has to
// give options to pass one.
bool read_openssl_args(std::vector<Value>& args, OpensslArgs& a, std::string& err, const char* name) {
    if (!data_arg_copy(args[0], a.data, err, name)) return false;
    if (!want_string_arg(args[1], err, name)) return false;
    a.method = args[1].as_string();
    if (!data_arg_copy(args[2], a.key, err, name)) return false;
    if (args.size() > 3) {
        if (!want_number_arg(args[3], err, name)) return false;
        a.options = args[3].to_int();
    }
    if (args.size() > 4 && !data_arg_copy(args[4], a.iv, err, name)) return false;
    return true;
}

// Checks the method and fits key and IV to their sizes: cut when longer,
// filled with zero bytes when shorter.
bool fit_openssl_key(OpensslArgs& a, std::string& err, const char* name) {
    // A size of 0 stands for an unknown method, so this one lookup checks the name and gives the
    // key length.
    const std::size_t size = cipher_key_size(a.method);
    if (size == 0) {
        err = std::string(name) + ": only AES-128-CBC, AES-192-CBC and AES-256-CBC are supported, got " + a.method;
        return false;
    }
    // A 20-byte key is cut to its first 16 bytes for AES-128-CBC and gets 12 zero bytes for
    // AES-256-CBC. Unlike aes_cbc_encrypt, a wrong length raises no error here.
    a.key.resize(size, '\0');
    a.iv.resize(kBlock, '\0');
    return true;
}

Value bi_openssl_encrypt(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "openssl_encrypt";
    OpensslArgs a;
    if (!read_openssl_args(args, a, err, name) || !fit_openssl_key(a, err, name)) return make_nil();
    // Despite its name the flag adds no zero bytes: it turns padding off, so the data must already
    // fill whole blocks.
    if (a.options & kZeroPadding) {
        if (a.data.size() % kBlock != 0) {
            err = "openssl_encrypt: with OPENSSL_ZERO_PADDING the data must be a multiple of 16 bytes";
            return make_nil();
        }
    } else {
        pkcs7_pad(a.data);
    }
    // Data can be empty here only with padding turned off, as pkcs7_pad adds at least one byte.
    // The cipher is then skipped and the result is an empty string.
    if (!a.data.empty() && !cbc_encrypt(a.key, a.iv, a.data)) {
        err = "openssl_encrypt: failed";
        return make_nil();
    }
    if (a.options & kRawData) return make_string(std::move(a.data));
    return make_string(crypto::base64_encode(bytes_of(a.data)));
}

Value bi_openssl_decrypt(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "openssl_decrypt";
    OpensslArgs a;
    if (!read_openssl_args(args, a, err, name) || !fit_openssl_key(a, err, name)) return make_nil();
    std::string data;
    if (a.options & kRawData) {
        data = std::move(a.data);
    } else {
        // Decoded before the length test, because the multiple of 16 applies to the ciphertext
        // bytes and not to their base64 text.
        auto decoded = crypto::base64_decode(a.data);
        if (!decoded.ok) return make_nil();
        data = text_of(decoded.value());
    }
    if (data.empty() || data.size() % kBlock != 0) return make_nil();
    if (!cbc_decrypt(a.key, a.iv, data)) return make_nil();
    // With the flag set the decrypted blocks are returned whole, so any padding the sender added
    // stays in the text and the script has to remove it.
    if (!(a.options & kZeroPadding) && !pkcs7_unpad(data)) return make_nil();
    return make_string(std::move(data));
}

}  // namespace

// Works on a copy, as the view is read-only, and folds just the ASCII letters so that the locale
// plays no part. The whole name must match: "aes-256-cbc" gives 32, while "AES-256" gives 0, which
// callers take as unsupported.
std::size_t cipher_key_size(std::string_view method) {
    std::string upper(method);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "AES-128-CBC") return 16;
    if (upper == "AES-192-CBC") return 24;
    if (upper == "AES-256-CBC") return 32;
    return 0;
}

// The two globals are made from the constants the openssl pair tests, so the flags a script passes
// match those bits. That pair takes 3 to 5 arguments, the last two being options and iv; the GCM
// pair's third is the associated data.
VELTH_STARTUP_CODE void register_cipher_builtins(Vm& vm) {
    vm.register_native("aes_cbc_decrypt", 3, 3, bi_aes_cbc_decrypt);
    vm.register_native("aes_cbc_encrypt", 3, 3, bi_aes_cbc_encrypt);
    vm.register_native("openssl_encrypt", 3, 5, bi_openssl_encrypt);
    vm.register_native("openssl_decrypt", 3, 5, bi_openssl_decrypt);
    vm.set_global("OPENSSL_RAW_DATA", make_int(kRawData));
    vm.set_global("OPENSSL_ZERO_PADDING", make_int(kZeroPadding));
    vm.register_native("aes_gcm_encrypt", 2, 3, bi_aes_gcm_encrypt);
    vm.register_native("aes_gcm_decrypt", 2, 3, bi_aes_gcm_decrypt);
}

}  // namespace ovex::userland::velth
