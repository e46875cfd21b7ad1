#include "net/ssh/console_lock.h"

namespace ovex::net {

std::mutex& console_question_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace ovex::net
