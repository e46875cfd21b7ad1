#!/usr/bin/env bash
# Installation by the Windows build under Wine, in a throwaway prefix: the
# program copied into Program Files byte for byte, both shortcuts read back
# through the shell's link object, the six uninstall values, earlier copies
# set aside and cleared, the elevated copy's words, and uninstall taking it
# all away. Usage: wine_install.sh [build/windows]
set -uo pipefail
BUILD=$(realpath "${1:-build/windows}")
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
CC=${CC_MINGW:-x86_64-w64-mingw32-gcc}
here=$(dirname "$(realpath "$0")")
for tool in "$WINE" "$CC"; do
    command -v "$tool" >/dev/null || { echo "wine install: skipped, $tool is missing"; exit 0; }
done
[[ -e $BUILD/velth.exe ]] || { echo "wine install: skipped, $BUILD/velth.exe is not built"; exit 0; }
tmp=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX=$tmp/prefix
cleanup() {
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
say() { echo "wine install: $*"; }
bad() { say "$*"; fail=1; }

"$(dirname "$(realpath "$0")")/../../../tools/wine-boot" "$WINE" "$WINESERVER"
"$WINESERVER" -p 2>/dev/null || true
c=$WINEPREFIX/drive_c
dl=$c/dl
mkdir -p "$dl"
cp "$BUILD/velth.exe" "$dl/velth.exe"
"$CC" -O2 -municode -o "$dl/lnk.exe" "$here/stubs/lnk_target.c" -lole32 -luuid || { bad "the link reader does not build"; exit 1; }
velth() { timeout 120 "$WINE" 'C:\dl\velth.exe' eval "$1" 2>&1 | tr -d '\r'; }
folder="$c/Program Files/Vistarune"
menu='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Vistarune.lnk'
desk='C:\users\Public\Desktop\Vistarune.lnk'
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vistarune'
installed='C:\Program Files\Vistarune\Vistarune.exe'

# The service cannot run the tool itself; the files are made before it is
# tried and stay when it fails.
install='print(pcall(fn() { return remote_install(remote_program()) }).ok != nil)'
velth "$install" >/dev/null
cmp -s "$dl/velth.exe" "$folder/Vistarune.exe" && say "the program is in Program Files byte for byte" || bad "Program Files holds no copy of the program"
targets=$("$WINE" 'C:\dl\lnk.exe' "$menu" "$desk" 2>&1 | tr -d '\r' | tr '\n' '|')
[[ $targets == "$installed|$installed|" ]] && say "both shortcuts point at the installed program" || bad "the shortcuts read '$targets'"
values=$("$WINE" reg query "$key" /reg:64 2>/dev/null | tr -d '\r' | sed 's/^ *//' | grep -v '^$' | sort | tr -s ' ' | tr '\n' '|')
want="DisplayIcon REG_SZ $installed|DisplayName REG_SZ Vistarune|HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vistarune|InstallLocation REG_SZ C:\\Program Files\\Vistarune|NoModify REG_DWORD 0x1|NoRepair REG_DWORD 0x1|UninstallString REG_SZ \"$installed\" remove|"
[[ $values == "$want" ]] && say "the six uninstall values are there" || bad "the uninstall entry reads '$values'"

velth "$install" >/dev/null
first=$(cd "$folder" && ls old-*.exe 2>/dev/null)
[[ $(echo "$first" | wc -w) == 1 ]] && say "installing again set $first aside" || bad "after the second install: '$first'"
sleep 0.1
velth "$install" >/dev/null
second=$(cd "$folder" && ls old-*.exe 2>/dev/null)
[[ $(echo "$second" | wc -w) == 1 && $second != "$first" ]] && say "the third install removed $first and set $second aside" || bad "after the third install: '$second'"

# The elevated copy is the tool again: it runs a script that writes down
# the words it was given.
cat >"$dl/words.vl" <<'VL'
write_file("C:\\dl\\words.txt", join(args, "|"))
VL
velth 'remote_elevate(["run", "C:\\dl\\words.vl", 3, "always", "from=C:\\Users\\a b\\", "say \"hi\""])' >/dev/null
for _ in $(seq 100); do [[ -s $dl/words.txt ]] && break; sleep 0.1; done
got=$(tr -d '\r' <"$dl/words.txt" 2>/dev/null)
[[ $got == 'always|from=C:\Users\a b\|say "hi"' ]] && say "the elevated copy got its words whole: $got" || bad "the elevated copy got '$got'"

# The system folder seeded from this account's: id, relay, password and
# trusted machines, but not a passing access code.
seeded=$(velth 'let from = "C:\\dl\\from"
remote_set({"dir": from, "relay": "relay.example:7000", "relay_key": "bed-relay-key-0123456789", "password": "secret123", "trust": "abcde-fghjk-mnpqr-stuvw", "trust_name": "Boss"})
remote_set({"dir": from, "code": "passing-code", "passing": true})
pcall(fn() { return remote_install(remote_program(), ["host", "dir=system"], remote_system_dir(), from) })
let s = remote_settings(remote_system_dir())
print(s.id == remote_settings(from).id, s.relay, s.relay_key, s.has_password, s.has_code, s.trusted)')
[[ $seeded == 'true relay.example:7000 bed-relay-key-0123456789 true false [{id: "abcde-fghjk-mnpqr-stuvw", name: "Boss"}]' ]] &&
    say "the system folder was seeded: $seeded" || bad "the system folder reads '$seeded'"

gone=$(velth 'print(remote_uninstall())')
say "uninstall said: $gone"
[[ ! -e "$folder" || -z "$(ls -A "$folder" 2>/dev/null)" ]] && say "Program Files\\Vistarune is gone" || bad "left in Program Files: $(ls "$folder")"
left=$("$WINE" 'C:\dl\lnk.exe' "$menu" "$desk" 2>&1 | tr -d '\r' | tr '\n' '|')
[[ ! -e "$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Vistarune.lnk" && ! -e "$c/users/Public/Desktop/Vistarune.lnk" ]] && say "both shortcuts are gone" || bad "shortcuts left: $left"
[[ ! -e $c/ProgramData/Vistarune ]] && say "the system settings folder is gone" || bad "the system settings folder is still there"
"$WINE" reg query "$key" /reg:64 >/dev/null 2>&1 && bad "the uninstall entry is still there" || say "the uninstall entry is gone"
exit $fail
