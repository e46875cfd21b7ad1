// What the remote-desktop settings need of the system: where a machine's
// settings folders are, a folder and files only their owner can read, the
// closing of the system folder to other accounts, and a lock file that one
// process at a time may hold and that vanishes with that process.
#pragma once

#include <memory>
#include <string>

#include "hal/result.h"

namespace ovex::hal {

// A settings folder and the older name an earlier release used beside it.
struct SettingsPlace {
    std::string current;
    std::string older;
};

// This account's place (Windows: %APPDATA%, else the system's roaming
// application data folder for the user, both empty when it names none;
// elsewhere $XDG_CONFIG_HOME or ~/.config) and the system's (Windows:
// %ProgramData%; elsewhere /var/lib).
SettingsPlace user_settings_place();
SettingsPlace system_settings_place();

// The separator that joins a folder and a file name.
char settings_separator();

// The name this machine shows when none was chosen: COMPUTERNAME on
// Windows, the host name elsewhere.
std::string settings_computer_name();

// The system this build runs on, as the settings show it: "Windows",
// "Linux" or "macOS".
const char* settings_os_name();

// Makes the folder and its missing parents. Folders made here are the
// owner's alone (0700 on POSIX); on Windows they inherit their parent's
// rights. The message is the system's text.
Result<void> make_settings_folder(const std::string& path);

// Takes the rights to a new system folder from everyone but the system and
// its administrators. False when that could not be done.
bool close_system_folder(const std::string& path);

// Creates a file that must not exist yet, with the bytes, flushed to disk;
// owner-only from its creation on POSIX. On Windows it takes the folder's
// rights (a system folder's file must stay readable by its administrators).
Result<void> create_settings_file(const std::string& path, const std::string& bytes);

// An exclusive lock on a file, held while the object lives and released
// with the process when it ends in any way.
class HeldLock {
  public:
    virtual ~HeldLock() = default;
};

// Takes the lock; busy when another process (or another holder in this
// one) has it, io-error with the system's text for any other failure.
Result<std::shared_ptr<HeldLock>> take_file_lock(const std::string& path);

}  // namespace ovex::hal
