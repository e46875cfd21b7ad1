// The temporary file a replacing write stages into: a name of its own beside
// the target, created only when nothing has that name, so a user's file
// (a "notes.txt.tmp" of their own) or another writer's staged copy is never
// opened, emptied or moved. Its name has the shape of staged_files.h; the
// writer keeps the handle open until the copy is renamed, which refuses a
// clean-up's removal meanwhile (the handle shares deletion only, for that
// rename).
#pragma once

#include <windows.h>

#include <string>

#include "hal/staged_files.h"
#include "hal/stop_cleanup.h"
#include "hal/text.h"
#include "hal/windows/wide_path_windows.h"

namespace ovex::hal::detail {

// The handle (opened for writing) with its name in `temp`, or
// INVALID_HANDLE_VALUE with GetLastError() telling why. The name is marked
// in `on_stop` before the file is made, so a stop never leaves it.
inline HANDLE create_staging_file(const std::string& target, std::string& temp, StagedOnStop& on_stop) {
    for (int tries = 0;; ++tries) {
        temp = next_staged_name(target);
        on_stop.mark(temp);
        const std::wstring w = wide_path(temp);
        HANDLE h =
            CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD e = GetLastError();
        // Left by an earlier process of the same id: the next number.
        if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || tries >= 1000) {
            SetLastError(e);
            return INVALID_HANDLE_VALUE;
        }
    }
}

}  // namespace ovex::hal::detail
