// One console serves every connection of the process.
#pragma once

#include <mutex>

namespace ovex::net {

// Held for a whole conversation at the console (a host-key question and its
// re-asks, a passphrase and its retries), so two connections asking at once
// never take each other's answers.
std::mutex& console_question_mutex();

}  // namespace ovex::net
