// Identity files as signers: a key that is not encrypted loads at once; an
// encrypted one whose public half is known waits for its first signature to
// ask for the passphrase; BatchMode forbids every question.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/ssh/private_key.h"
#include "net/ssh/ssh_signer.h"

namespace ovex::net {

// (question, echo) -> the line typed; the console unless a test gives another.
using PassphrasePrompt = std::function<Result<std::string>(const std::string&, bool)>;

class FileSigner : public SshSigner {
public:
    FileSigner(hal::PlatformHost& host, std::string path, bool batch_mode, std::string key_type, Bytes public_blob,
               std::optional<SshPrivateKey> key, PassphrasePrompt prompt);
    Bytes public_key_blob() const override { return public_blob_; }
    std::string key_type() const override { return key_type_; }
    std::string describe() const override { return path_; }
    Result<Bytes> sign(std::span<const std::uint8_t> data, const std::string& algorithm) override;

private:
    Error unlock();

    hal::PlatformHost& host_;
    std::string path_;
    bool batch_mode_;
    std::string key_type_;
    Bytes public_blob_;
    std::optional<SshPrivateKey> key_;
    PassphrasePrompt prompt_;
};

bool key_file_is_encrypted(std::span<const std::uint8_t> file);
Result<std::unique_ptr<SshSigner>> load_identity(hal::PlatformHost& host, const std::string& path, bool batch_mode,
                                                 PassphrasePrompt prompt = {});

}  // namespace ovex::net
