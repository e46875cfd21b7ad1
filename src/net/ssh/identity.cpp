/*
 * Turns a private key file into a signer and puts off the passphrase question where it can.
 * load_identity parses an unencrypted key at once; for an encrypted one it looks for the public
 * half, which is enough to build a FileSigner that has no private key yet. The first sign() then
 * runs unlock(), which asks, compares the key with that public half and keeps it for later
 * signatures. Without a public half the question comes at load time.
 */
#include "net/ssh/identity.h"

#include "hal/console_prompt.h"
#include "net/ssh/console_lock.h"
#include "net/ssh/key_file.h"
#include "net/ssh/openssh_key.h"
#include "net/ssh/public_key_line.h"

namespace ovex::net {

namespace {

constexpr int kPassphraseTries = 3;

Error about(const std::string& path, ErrorKind kind, const std::string& text) { return Error(kind, path + text); }

// Up to three answers; kind denied from the parser is a wrong passphrase.
Result<SshPrivateKey> ask_for_passphrase(const std::string& path, const Bytes& file, const PassphrasePrompt& prompt) {
    // Held over all tries, so a question that takes the same mutex, such as the host-key one,
    // cannot come between two attempts.
    std::lock_guard lock(console_question_mutex());
    for (int wrong = 0;;) {
        auto answer = prompt("Enter passphrase for key '" + path + "': ", false);
        if (!answer.ok)
            return about(path, error_kind::denied,
                         ": the key is encrypted and there is no terminal to ask for its passphrase");
        // An empty answer gives up at once instead of counting as a try.
        if (answer->empty()) return about(path, error_kind::denied, ": no passphrase given");
        auto key = parse_private_key(file, *answer);
        if (key.ok) return key;
        if (key.error.kind != error_kind::denied) return about(path, key.error.kind, ": " + key.error.message);
        // wrong becomes 1, 2 and then 3 after the failed parses, so the loop ends before a fourth
        // question. Errors of another kind have already left above, since a new passphrase would
        // not cure them.
        if (++wrong == kPassphraseTries) return about(path, error_kind::denied, ": three wrong passphrases");
    }
}

PassphrasePrompt or_console(PassphrasePrompt prompt) {
    if (prompt) return prompt;
    return [](const std::string& question, bool echo) { return hal::console_prompt(question, echo); };
}

}  // namespace

FileSigner::FileSigner(hal::PlatformHost& host, std::string path, bool batch_mode, std::string key_type, Bytes public_blob,
                       std::optional<SshPrivateKey> key, PassphrasePrompt prompt)
    : host_(host), path_(std::move(path)), batch_mode_(batch_mode), key_type_(std::move(key_type)),
      public_blob_(std::move(public_blob)), key_(std::move(key)), prompt_(or_console(std::move(prompt))) {}

// Needed when the signer was built without its private key. The file is read again, because the
// signer holds just its path. On failure key_ stays empty, so the next sign() starts over,
// question included.
Error FileSigner::unlock() {
    auto file = host_.read_file(path_);
    if (!file.ok) return about(path_, error_kind::not_found, ": " + file.error.message);
    if (batch_mode_)
        return about(path_, error_kind::denied, ": the key is encrypted and BatchMode allows no passphrase to be asked for");
    auto key = ask_for_passphrase(path_, *file, prompt_);
    if (!key.ok) return key.error;
    // The public blob could be handed out before the private key was seen. A signature by a
    // different key would not verify against it, so a mismatch has to stop here.
    if (key->public_key_blob() != public_blob_)
        return about(path_, error_kind::corrupt, ": the private key is not the one its .pub names");
    key_ = std::move(*key);
    return {};
}

Result<Bytes> FileSigner::sign(std::span<const std::uint8_t> data, const std::string& algorithm) {
    if (!key_) {
        if (auto e = unlock(); e.kind) return e;
    }
    return ssh_sign(*key_, data, algorithm);
}

// False also covers a file that cannot be read as a key: load_identity then parses it with an
// empty passphrase and reports the parser's error.
bool key_file_is_encrypted(std::span<const std::uint8_t> file) {
    auto block = read_pem_block(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    if (!block.ok || !block->found) return false;
    if (block->label == "OPENSSH PRIVATE KEY") {
        auto parsed = parse_openssh_key_file(block->body);
        return parsed.ok && (parsed->cipher != "none" || parsed->kdf != "none");
    }
    if (block->label == "ENCRYPTED PRIVATE KEY") return true;
    // Older PEM files keep their ordinary label and mark encryption in a header such as
    // "Proc-Type: 4,ENCRYPTED".
    for (const auto& [name, value] : block->headers)
        if (name == "Proc-Type") return value.find("ENCRYPTED") != std::string::npos;
    return false;
}

Result<std::unique_ptr<SshSigner>> load_identity(hal::PlatformHost& host, const std::string& path, bool batch_mode,
                                                 PassphrasePrompt prompt) {
    prompt = or_console(std::move(prompt));
    auto file = host.read_file(path);
    if (!file.ok) return about(path, error_kind::not_found, ": no such key file");
    auto signer_of = [&](SshPrivateKey key) -> std::unique_ptr<SshSigner> {
        // Type and blob are taken before the key is moved from; within one call the arguments have
        // no fixed order of evaluation.
        std::string type = key.type;
        Bytes blob = key.public_key_blob();
        return std::make_unique<FileSigner>(host, path, batch_mode, std::move(type), std::move(blob), std::move(key),
                                            prompt);
    };
    if (!key_file_is_encrypted(*file)) {
        auto key = parse_private_key(*file, "");
        if (!key.ok) return about(path, key.error.kind, ": " + key.error.message);
        return signer_of(std::move(*key));
    }
    std::optional<PublicKeyLine> public_half;
    if (auto pub = host.read_file(path + ".pub"); pub.ok) {
        auto line = parse_public_key_line(std::string_view(reinterpret_cast<const char*>(pub->data()), pub->size()));
        if (line.ok) public_half = std::move(*line);
    }
    if (!public_half) {
        auto block = read_pem_block(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
        // The OpenSSH format keeps the public key outside its encrypted part, so a missing or
        // unparsable .pub can be made up for without a passphrase.
        if (block.ok && block->found && block->label == "OPENSSH PRIVATE KEY") {
            if (auto parsed = parse_openssh_key_file(block->body); parsed.ok) {
                PublicKeyLine line;
                line.blob.assign(parsed->public_key.begin(), parsed->public_key.end());
                line.key_type = key_blob_type(line.blob);
                public_half = std::move(line);
            }
        }
    }
    // Batch mode gets this signer too; the refusal then comes from unlock() at the first
    // signature.
    if (public_half)
        return std::unique_ptr<SshSigner>(std::make_unique<FileSigner>(host, path, batch_mode, public_half->key_type,
                                                                       public_half->blob, std::nullopt, prompt));
    if (batch_mode)
        return about(path, error_kind::denied,
                     ": the key is encrypted, has no .pub beside it, and BatchMode allows no question at the terminal");
    auto key = ask_for_passphrase(path, *file, prompt);
    if (!key.ok) return key.error;
    return signer_of(std::move(*key));
}

}  // namespace ovex::net
