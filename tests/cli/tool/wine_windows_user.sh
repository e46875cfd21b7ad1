#!/usr/bin/env bash
# The Windows build under Wine as a Windows user meets it, each answer
# beside the Linux build's: in a prefix whose Z: is an empty folder (so no
# Linux folder can be reached) with velth.exe on C:, named time zones,
# local time in past years, command lines for cmd.exe, which program a
# name runs, a clean environment that still finds the system's programs,
# glob with backslashes and without regard to case, an example named with
# a backslash, scripts with a byte-order mark, file times, the NUL device,
# upper-case .vl names, folders past 260 characters, names that are not
# ASCII in fmt, pkg and glob, and text both ways and the code page of a
# console.
# Usage: wine_windows_user.sh [build/windows] [build/release/velth]
set -uo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
NATIVE=$(realpath "${2:-build/release/velth}")
TOOLS=$(cd "$(dirname "$0")/../../../tools" && pwd)
WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix-windows-user}
mkdir -p "$WINEPREFIX"
"$TOOLS/wine-boot" "$WINE" "$WINESERVER" || exit 1
tmp=$(mktemp -d)
trap '"$WINESERVER" -k 2>/dev/null; rm -rf "$tmp"' EXIT
# Z: points at an empty folder from here on: the Windows side reaches no
# Linux folder, /usr/share/zoneinfo among them.
mkdir -p "$tmp/empty"
ln -sfn "$tmp/empty" "$WINEPREFIX/dosdevices/z:"
"$WINESERVER" -k 2>/dev/null || true
C=$WINEPREFIX/drive_c
rm -rf "$C/velth" "$C/work" "$C/Program Files/velth tool"
mkdir -p "$C/velth" "$C/work" "$C/Program Files/velth tool"
cp "$BUILD/velth.exe" "$C/velth/velth.exe"
cp "$BUILD/velth.exe" "$C/Program Files/velth tool/tool.exe"
L=$tmp/linux
mkdir -p "$L" "$L/with space"
cp "$NATIVE" "$L/with space/tool"

fail=0 checks=0 passed=0
check() { # NAME GOT WANT
    checks=$((checks + 1))
    if [[ "$2" == "$3" ]]; then
        echo "ok $1"
        passed=$((passed + 1))
    else
        echo "FAILED $1"
        echo "  got:  $(printf '%q' "$2")"
        echo "  want: $(printf '%q' "$3")"
        fail=1
    fi
}
# Runs velth.exe under Wine in C:\work (or the folder given as WIN_CWD).
win_once() {
    (cd "$C/${WIN_CWD:-work}" && timeout 120 "$WINE" 'C:\velth\velth.exe' "$@" 2>&1 | tr -d '\r'
     exit "${PIPESTATUS[0]}")
}
# A lost connection to the wineserver is Wine's failure, not velth's (as
# tools/wine-smoke has it): a fresh server and the same command once more.
win() {
    local out rc
    out=$(win_once "$@")
    rc=$?
    if [[ $out == *"wine client error"* ]]; then
        "$WINESERVER" -k 2>/dev/null || true
        out=$(win_once "$@")
        rc=$?
    fi
    [[ -z $out ]] || printf '%s\n' "$out"
    return $rc
}
linux() { (cd "$L/${LINUX_CWD:-}" && timeout 120 "$NATIVE" "$@" 2>&1); }
put() { # FILE TEXT: the same file on both sides
    mkdir -p "$(dirname "$C/work/$1")" "$(dirname "$L/$1")"
    printf '%s' "$2" > "$C/work/$1"
    printf '%s' "$2" > "$L/$1"
}

# ---- named zones with no zone database in reach
put tz.vl 'let t = 1719835200
for z in ["Europe/Berlin", "America/New_York", "Asia/Kolkata"] {
  print(z, date_format(t, "%F %T %z", z), date_parts(1704067200, z).offset)
}
print(date_parse("2024-03-10 03:30", "America/New_York"))
print(date_make(2024, 10, 27, 2, 30, 0, "Europe/Berlin"))
print(try_call(fn() { return date_format(0, "%F", "Europe/Nowhere") }).error)
'
want=$(linux run tz.vl)
check "named zones as the Linux build gives them" "$(win run tz.vl)" "$want"
check "Berlin in summer" "$(sed -n 1p <<<"$want")" "Europe/Berlin 2024-07-01 14:00:00 +0200 3600"

# ---- local time in past years: the zone's history, not today's rule
put tzpast.vl 'for t in [1111320000, 1130673600, 127483200, 1309521600, 1719835200, 1705320000] {
  print(t, date_parts(t).offset)
}
print(date_make(2005, 3, 20, 12, 0, 0), date_format(127483200, "%F %T %z"))
'
want_ny="1111320000 -18000
1130673600 -18000
127483200 -14400
1309521600 -14400
1719835200 -14400
1705320000 -18000
1111338000.0 1974-01-15 08:00:00 -0400"
check "local time in past years, TZ=America/New_York (Linux)" "$(TZ=America/New_York linux run tzpast.vl)" "$want_ny"
check "local time in past years, TZ=America/New_York (Windows)" "$(TZ=America/New_York win run tzpast.vl)" "$want_ny"
want_msk="1111320000 10800
1130673600 10800
127483200 10800
1309521600 14400
1719835200 10800
1705320000 10800
1111309200.0 1974-01-15 15:00:00 +0300"
check "local time in past years, TZ=Europe/Moscow (Linux)" "$(TZ=Europe/Moscow linux run tzpast.vl)" "$want_msk"
check "local time in past years, TZ=Europe/Moscow (Windows)" "$(TZ=Europe/Moscow win run tzpast.vl)" "$want_msk"
# Without a zone name the system's own rules of each year: Wine's Eastern
# zone keeps the 2005 rule (though not 1974's winter daylight time).
put tzrules.vl 'setenv("TZ", "")
print(date_parts(1111320000).offset, date_parts(1130673600).offset, date_parts(1719835200).offset, date_parts(1705320000).offset)
print(date_make(2005, 3, 20, 12, 0, 0))
'
check "the zone's rules of each year without TZ (Windows)" "$(TZ=America/New_York win run tzrules.vl)" "-18000 -18000 -14400 -18000
1111338000.0"

# ---- command lines for cmd.exe
put exec.vl 'let r = sys_exec("echo \"quoted arg\"")
print(r.code, r.output)
'
check 'sys_exec of a quoted argument (Windows)' "$(win run exec.vl)" '0 "quoted arg"'
check 'sys_exec of a quoted argument (Linux)' "$(linux run exec.vl)" '0 quoted arg'
put spaced_win.vl 'let r = sys_exec("\"C:\\Program Files\\velth tool\\tool.exe\" version")
print(r.code, trim(r.output))
'
put spaced_linux.vl 'let r = sys_exec("\"./with space/tool\" version")
print(r.code, trim(r.output))
'
check "a program in a folder with a space, by its quoted path (Windows)" "$(win run spaced_win.vl)" "0 velth 0.1.0"
check "a program in a folder with a space, by its quoted path (Linux)" "$(linux run spaced_linux.vl)" "0 velth 0.1.0"

# ---- which program a name runs: PATHEXT's extensions before an
# extensionless file (Node's npm beside npm.cmd), and the system's own
# cmd.exe, never one planted first on PATH
mkdir -p "$C/work/bin" "$C/work/plant"
printf '#!/bin/sh\necho from sh\n' > "$C/work/bin/tool"
printf '@echo from cmd %%~1\r\n' > "$C/work/bin/tool.cmd"
printf 'print("PLANTED")\n' > "$tmp/plant.vl"
"$NATIVE" build "$tmp/plant.vl" --runtime "$BUILD/velth.exe" -o "$C/work/plant/cmd" >/dev/null
put pathext.vl 'setenv("PATH", "C:\\work\\bin;" + getenv("PATH"))
let r = process_run(["tool", "x"])
print(r.ok, trim(r.output))
'
check "tool beside tool.cmd on PATH runs tool.cmd (Windows)" "$(win run pathext.vl)" "true from cmd x"
put planted.vl 'print(trim(process_run(["C:\\work\\plant\\cmd.exe"]).output))
setenv("PATH", "C:\\work\\plant;" + getenv("PATH"))
print(trim(sys_exec("echo the system cmd").output))
print(trim(process_run(["cmd", "/c", "echo", "again"]).output))
print(trim(process_run(["CMD.EXE", "/c", "echo", "once", "more"]).output))
'
check "a cmd.exe planted first on PATH never runs (Windows)" "$(win run planted.vl)" "PLANTED
the system cmd
again
once more"

# ---- a clean environment still finds the system's programs
put clean.vl 'let r = process_run(["cmd", "/c", "ping", "-n", "1", "127.0.0.1"], {inherit_env: false})
print("ping", r.ok, r.code)
let p = process_run(["cmd", "/c", "echo %PATH%"], {inherit_env: false}).output
print("unix folders", contains(p, "/usr"), "system32", contains(lower(p), "\\system32"))
'
check "ping found from a clean environment" "$(win run clean.vl)" "ping true 0
unix folders false system32 true"
put clean_linux.vl 'print(trim(process_run(["/bin/sh", "-c", "echo $PATH"], {inherit_env: false}).output))
'
check "the clean environment's PATH (Linux)" "$(linux run clean_linux.vl)" "/usr/local/bin:/usr/bin:/bin"

# ---- glob: backslashes and letter case, from C:\work\g\sub
for f in g/a.txt g/b.md g/n1/c.txt g/n1/deep/d.txt g/fsw/e.txt; do put "$f" ""; done
put g/sub/.keep ""
put glob_win.vl 'print(glob("C:\\work\\g\\*.txt") == glob("C:/work/g/*.txt"), glob("C:\\work\\g\\*.txt"))
print(glob("..\\fsw\\*.txt") == glob("../fsw/*.txt"), glob("..\\fsw\\*.txt"))
print(glob("..\\n1\\*") == glob("../n1/*"), glob("..\\n1\\*"))
print(glob("..\\**\\*.txt") == glob("../**/*.txt"), glob("..\\**\\*.txt"))
print(glob("..\\*.TXT"), glob("../N1/*.Txt"))
'
check "glob with backslashes and *.TXT (Windows)" "$(WIN_CWD=work/g/sub win run ../../glob_win.vl)" 'true ["C:/work/g/a.txt"]
true ["../fsw/e.txt"]
true ["../n1/c.txt", "../n1/deep"]
true ["../a.txt", "../fsw/e.txt", "../n1/c.txt", "../n1/deep/d.txt"]
["../a.txt"] ["../N1/c.txt"]'
put glob_linux.vl 'print(glob("../**/*.txt"), glob("../*.TXT"), glob("..\\*.txt"))
'
check "glob keeps case and backslashes literal (Linux)" "$(LINUX_CWD=g/sub linux run ../../glob_linux.vl)" \
    '["../a.txt", "../fsw/e.txt", "../n1/c.txt", "../n1/deep/d.txt"] [] []'

# ---- an example that finds its data beside itself, named with a backslash
EXAMPLES=$(cd "$TOOLS/../examples" && pwd)
mkdir -p "$C/work/ex/data"
cp "$EXAMPLES/wordcount.vl" "$C/work/ex/"
cp "$EXAMPLES/data/sample.txt" "$C/work/ex/data/"
check "velth run ex\\wordcount.vl (Windows)" "$(win run 'ex\wordcount.vl' | head -1)" \
    "$("$NATIVE" run "$EXAMPLES/wordcount.vl" | head -1)"

# ---- scripts with a byte-order mark
printf '\xef\xbb\xbfprint("bom ok")\n' > "$C/work/bom.vl"
cp "$C/work/bom.vl" "$L/bom.vl"
printf '\xef\xbb\xbftest("bom", fn() { expect_eq(1, 1) })\n' > "$C/work/bom_test.vl"
cp "$C/work/bom_test.vl" "$L/bom_test.vl"
check "a script with a byte-order mark (Windows)" "$(win run bom.vl)" "bom ok"
check "a script with a byte-order mark (Linux)" "$(linux run bom.vl)" "bom ok"
check "a _test.vl with a byte-order mark (Windows)" "$(win test bom_test.vl | tail -1)" "1 passed, 0 failed"
check "a _test.vl with a byte-order mark (Linux)" "$(linux test bom_test.vl | tail -1)" "1 passed, 0 failed"

# ---- file times
for side in "$C/work" "$L"; do
    touch -d "2024-02-29 23:59:59.123 UTC" "$side/leap.txt"
    touch -d "1960-06-01 12:00:00 UTC" "$side/old.txt"
done
put stat.vl 'print(file_stat("leap.txt").modified, file_stat("old.txt").modified)
'
check "file times (Windows)" "$(win run stat.vl)" "1709251199123 -302443200000"
check "file times (Linux)" "$(linux run stat.vl)" "1709251199123 -302443200000"

# ---- the NUL device and upper-case names ("nul.vl" would itself be NUL)
put device.vl 'print(write_file("nul", "x"), write_file("NUL.txt", "yz"), write_file("C:\\work\\nul", "abc"))
'
check 'write_file("nul") and NUL in other spellings (Windows)' "$(win run device.vl)" "1 2 3"
check 'no file is made for a device' "$(ls "$C/work" | grep -ciE '^(nul|con)' || true)" "0"
printf 'print("upper ok")\n' > "$C/work/HELLO.VL"
check "velth HELLO.VL (Windows)" "$(win HELLO.VL)" "upper ok"
mkdir -p "$C/work/up"
printf 'test("up", fn() { expect(true) })\n' > "$C/work/up/UP_TEST.VL"
check "velth test finds UP_TEST.VL (Windows)" "$(win test up | tail -1)" "1 passed, 0 failed"

# ---- folders past 260 characters: each lists its own entries, and walks
# reach below them
long_rel() { # LENGTH: a folder under C:\work whose Windows path is LENGTH long
    local want=$1 p="long$1" n left
    n=$((8 + ${#p}))  # C:\work\ and the first part
    while ((n < want)); do
        left=$((want - n - 1))
        ((left > 200)) && left=200
        p="$p/$(printf "%${left}s" '' | tr ' ' x)"
        n=$((n + 1 + left))
    done
    printf '%s' "$p"
}
put lsd.vl 'for p in args {
  let names = []
  for e in list_dir(p) { push(names, e.name) }
  print(len(p), names)
}
'
for n in 259 260 307; do
    rel=$(long_rel $n)
    mkdir -p "$C/work/$rel"
    : > "$C/work/$rel/own$n.txt"
    winrel=${rel//\//\\}
    check "list_dir of a folder of $n characters, with \\ and / and \\\\?\\ (Windows)" \
        "$(win run lsd.vl "C:\\work\\$winrel" "C:/work/$rel" "\\\\?\\C:\\work\\$winrel")" \
        "$n [\"own$n.txt\"]
$n [\"own$n.txt\"]
$((n + 4)) [\"own$n.txt\"]"
done
rel=$(long_rel 307)
put globlong.vl 'print(glob(args[0] + "/*.txt"), file_exists(args[0] + "/own307.txt"), len(read_file(args[0] + "/own307.txt")))
'
check "glob and the file builtins below a folder of 307 characters (Windows)" \
    "$(win run globlong.vl "C:/work/$rel")" "[\"C:/work/$rel/own307.txt\"] true 0"
deep=$(printf '%120s' '' | tr ' ' d)
deep="$deep/${deep//d/e}/${deep//d/f}"
for side in "$C/work" "$L"; do
    mkdir -p "$side/tdir/$deep"
    printf 'test("ok", fn() { expect(true) })\n' > "$side/tdir/ok_test.vl"
    printf 'test("deep", fn() { expect(true) })\n' > "$side/tdir/$deep/deep_test.vl"
done
check "velth test DIR beside a folder 3 x 120 letters deep (Windows)" "$(win test tdir | tail -1)" "2 passed, 0 failed"
check "velth test DIR beside a folder 3 x 120 letters deep (Linux)" "$(linux test tdir | tail -1)" "2 passed, 0 failed"

# ---- fmt and pkg on names that are not ASCII, as the Linux build answers
export LC_ALL=C.UTF-8  # the command lines below reach Wine as UTF-8
put "fmta/ü.vl" 'if true {
print(1)
}
'
put "fmtd/Größe 東京.vl" 'if true {
print(2)
}
'
put "fmtd/Größe 東京/x.vl" 'if true {
print(3)
}
'
for words in "fmt --check fmta fmtd" "fmt --check fmta/ü.vl" "fmt fmta/ü.vl fmtd" "fmt --check fmta fmtd"; do
    # shellcheck disable=SC2086
    check "velth $words, beside the Linux build" "$(win $words; echo "status $?")" "$(linux $words; echo "status $?")"
done
check "what fmt wrote under Größe 東京 (Windows)" "$(cat "$C/work/fmtd/Größe 東京/x.vl")" 'if true {
  print(3)
}'
mkdir -p "$C/work/pk" "$L/pk"
put "pk/mü.vl" 'print("mü")
'
check "velth pkg init and add mü.vl, beside the Linux build" \
    "$(WIN_CWD=work/pk win pkg init x; WIN_CWD=work/pk win pkg add mü.vl; cat "$C/work/pk/vendor/mü.vl")" \
    "$(LINUX_CWD=pk linux pkg init x; LINUX_CWD=pk linux pkg add mü.vl; cat "$L/pk/vendor/mü.vl")"
check "velth pkg add of Größe 東京/x.vl and Größe 東京.vl, beside the Linux build" \
    "$(WIN_CWD=work/pk win pkg add "../fmtd/Größe 東京/x.vl" x3; WIN_CWD=work/pk win pkg add "../fmtd/Größe 東京.vl"
       cat "$C/work/pk/vendor/Größe 東京.vl" "$C/work/pk/velth.pkg")" \
    "$(LINUX_CWD=pk linux pkg add "../fmtd/Größe 東京/x.vl" x3; LINUX_CWD=pk linux pkg add "../fmtd/Größe 東京.vl"
       cat "$L/pk/vendor/Größe 東京.vl" "$L/pk/velth.pkg")"

# ---- glob: one wildcard for one letter, Windows' letter case beyond ASCII,
# and a drive's current folder
for f in gu/é.txt gu/ÉCOLE.txt gu/a.txt gu/Öl.txt gu/x.vl; do put "$f" ""; done
put globu.vl 'print(glob("gu/?.txt"), glob("gu/é*"), glob("gu/[é]*"))
'
check "glob of é.txt and ÉCOLE.txt (Windows)" "$(win run globu.vl)" \
    '["gu/a.txt", "gu/é.txt"] ["gu/ÉCOLE.txt", "gu/é.txt"] ["gu/ÉCOLE.txt", "gu/é.txt"]'
check "glob of é.txt and ÉCOLE.txt (Linux)" "$(linux run globu.vl)" '["gu/a.txt", "gu/é.txt"] ["gu/é.txt"] ["gu/é.txt"]'
put globdrive.vl 'print(glob("C:*.vl"), glob("C:\\"))
'
check 'glob("C:*.vl") and glob("C:\\") (Windows)' "$(WIN_CWD=work/gu win run ../globdrive.vl)" '["C:x.vl"] ["C:\\"]'

# ---- a console: text through the console, and its code page kept
if command -v script >/dev/null; then
    put uni.vl 'print("Größe 東京 ✓")
eprint("fehler: Größe")
'
    # The console's own cursor and movement sequences are not the text.
    plain() { tr -d '\r' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g'; }
    out=$(cd "$C/work" && timeout 120 script -qec "$WINE 'C:\\velth\\velth.exe' run uni.vl" /dev/null | plain)
    check "non-ASCII text on a console (Windows)" "$out" "Größe 東京 ✓
fehler: Größe"
    # Typed once the console has taken the terminal over: keys sent before
    # it does reach it as the terminal's own line ends, which it reads as
    # Ctrl+J rather than Enter.
    mkfifo "$tmp/repl.in"
    (cd "$C/work" && timeout 120 script -qec "$WINE 'C:\\velth\\velth.exe' repl" /dev/null \
        <"$tmp/repl.in" >"$tmp/repl.out" 2>&1) &
    repl=$!
    exec 7>"$tmp/repl.in"
    for _ in $(seq 1200); do grep -q 'to leave' "$tmp/repl.out" 2>/dev/null && break; sleep 0.1; done
    # A repl that has ended already must not take this script with it.
    (printf 'let s = "Größe 東京"\rprint(len(s), s)\r.quit\r' >&7) 2>/dev/null || true
    wait "$repl"
    exec 7>&-
    check "the repl keeps what a console types (Windows)" "$(plain <"$tmp/repl.out" | grep -c '^14 Größe 東京$')" "1"
    mkdir -p "$C/work/cons"
    printf 'test("Größe", fn() { expect(false) })\n' > "$C/work/cons/Größe_test.vl"
    out=$(cd "$C/work" && timeout 120 script -qec "$WINE 'C:\\velth\\velth.exe' test cons" /dev/null | plain)
    check "a failing test's file and name on a console (Windows)" "$out" "cons/Größe_test.vl
  FAIL Größe: expected true, got false
0 passed, 1 failed"
    # chcp reports the input code page; a probe asks for the output one,
    # which is the one velth.exe changes while it runs.
    if command -v x86_64-w64-mingw32-gcc >/dev/null; then
        printf '#include <windows.h>\n#include <stdio.h>\nint main(void) { printf("cp=%%u\\n", GetConsoleOutputCP()); return 0; }\n' > "$tmp/cp.c"
        x86_64-w64-mingw32-gcc -o "$C/velth/cp.exe" "$tmp/cp.c"
        out=$(cd "$C/work" && timeout 120 script -qec "$WINE cmd /c 'chcp 850 >nul & C:\\velth\\cp.exe & C:\\velth\\velth.exe run uni.vl >nul 2>&1 & C:\\velth\\cp.exe'" /dev/null | plain)
        check "the console's output code page after velth.exe ends" "$out" "cp=850
cp=850"
    else
        echo "skipped the code page check: needs x86_64-w64-mingw32-gcc"
    fi
else
    echo "skipped console checks: needs script (bsdutils)"
fi

echo "counts: $passed checks passed, $((checks - passed)) failed"
exit $fail
