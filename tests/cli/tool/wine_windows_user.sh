#!/usr/bin/env bash
# The Windows build under Wine as a Windows user meets it, each answer
# beside the Linux build's: in a prefix whose Z: is an empty folder (so no
# Linux folder can be reached) with velth.exe on C:, named time zones,
# local time in past years, command lines for cmd.exe, which program a
# name runs, a clean environment that still finds the system's programs,
# glob with backslashes and without regard to case, an example named with
# a backslash, scripts with a byte-order mark, file times, the NUL device,
# upper-case .vl names, folders past 260 characters, names that are not
# ASCII in fmt, pkg and glob, the subsystem in the programs' headers, a
# script named relative to a drive's folder or root after chdir, a working
# folder of 300 characters (cwd, build, the compiled-module cache,
# process_run), and on a console: text both ways, an interactive cmd that
# waits for velth.exe and lets the repl have its lines, the debugger's and
# `app run`'s lines, and the console's code page.
# Usage: wine_windows_user.sh [build/windows] [build/release/velth]
set -uo pipefail
BUILD=$(cd "${1:-build/windows}" && pwd)
NATIVE=$(realpath "${2:-build/release/velth}")
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
TOOLS=$ROOT/tools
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

. "$ROOT/tests/support/checks.sh"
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
        # A command that changes files may have done its work before the
        # error: WIN_AGAIN puts them back as they were first.
        [[ -z ${WIN_AGAIN:-} ]] || "$WIN_AGAIN"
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
unformatted() {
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
}
unformatted
for words in "fmt --check fmta fmtd" "fmt --check fmta/ü.vl" "fmt fmta/ü.vl fmtd" "fmt --check fmta fmtd"; do
    again=
    [[ $words == "fmt fmta"* ]] && again=unformatted
    # shellcheck disable=SC2086
    check "velth $words, beside the Linux build" "$(WIN_AGAIN=$again win $words; echo "status $?")" "$(linux $words; echo "status $?")"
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

# ---- the program's kind in its header: velth.exe and what `velth build`
# makes are console programs (a shell waits for them and gets their exit
# code), --window makes a windowed one, and the remote desktop is packed so
pe_subsystem() { # FILE: the Subsystem field of the PE optional header
    local at
    at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tu2 -j$((at + 92)) -N2 "$1" | tr -d ' '
}
put hi.vl 'print("hi")
'
win build hi.vl -o hi_con >/dev/null
win build hi.vl -o hi_win --window >/dev/null
# As docs/vistarune.md packs the Windows copy.
(cd "$ROOT/apps/vistarune" && "$NATIVE" build main.vl -o "$tmp/vistarune.exe" --runtime "$BUILD/velth.exe" \
    --include icon.svg --window >/dev/null)
check "the subsystems of velth.exe, a build, a --window build and the packed remote desktop" \
    "$(pe_subsystem "$C/velth/velth.exe") $(pe_subsystem "$C/work/hi_con.exe") $(pe_subsystem "$C/work/hi_win.exe") $(pe_subsystem "$tmp/vistarune.exe")" \
    "3 3 2 2"
check "what velth build makes runs (Windows)" "$(WIN_CWD=work timeout 120 "$WINE" 'C:\work\hi_con.exe' 2>&1 | tr -d '\r')" "hi"

# ---- the main script's path made whole at the start: named relative to a
# drive's current folder (C:s\imp.vl) or to the drive's root (\work\s\...),
# its imports and module_file() keep naming the files beside it after chdir
mkdir -p "$C/work/s" "$C/work/other/s"
printf 'print("the module beside the script")\n' > "$C/work/s/mod2.vl"
printf 'print("a module of the folder gone to")\n' > "$C/work/other/s/mod2.vl"
for f in imp.vl imp4.vl; do
    printf 'chdir("C:\\\\work\\\\other")\nimport("mod2.vl")\nprint(module_file(), dirname(module_file()))\n' > "$C/work/s/$f"
done
check 'C:s\imp.vl with chdir, then import("mod2.vl") (Windows)' "$(win run 'C:s\imp.vl')" \
    'the module beside the script
C:\work\s\imp.vl C:\work\s'
check '\work\s\imp4.vl with chdir, then import("mod2.vl") (Windows)' "$(win run '\work\s\imp4.vl')" \
    'the module beside the script
C:\work\s\imp4.vl C:\work\s'
check 's\imp.vl with chdir, then import("mod2.vl") (Windows)' "$(win run 's\imp.vl' | head -1)" \
    'the module beside the script'

# ---- a working folder of 300 characters: cwd() gives it, a build is
# written into it in the system's long form, and a program the system
# cannot start there is refused with the folder named as the cause
rel=$(long_rel 300)
mkdir -p "$C/work/$rel"
winlong="C:\\work\\${rel//\//\\}"
put cwdlong.vl 'chdir(args[0])
print(len(cwd()), cwd() == args[0])
'
check "cwd() in a folder of 300 characters (Windows)" "$(win run cwdlong.vl "$winlong")" "300 true"
put cwdrun.vl 'let r = try_call(fn() { return process_run(["cmd", "/c", "echo", "hi"], {cwd: args[0]}) })
print(r.ok, contains(r.error, "in the folder " + args[0] + ": "), contains(r.error, "300"))
'
check "process_run with a cwd of 300 characters names the folder (Windows)" "$(win run cwdrun.vl "$winlong")" \
    "false true true"
put cwdnone.vl 'let r = try_call(fn() { return process_run(["cmd", "/c", "echo", "hi"], {cwd: "C:\\work\\no such folder"}) })
print(r.ok, contains(r.error, "in the folder C:\\work\\no such folder: "))
'
check "process_run with a missing cwd names the folder (Windows)" "$(win run cwdnone.vl)" "false true"
# Every file call naming the long folder, as Wine's file trace shows it
# (its names cut short after some 280 characters): each in the \\?\ form,
# which a real Windows needs past 260 characters.
long_calls() { # TRACE: the file calls on the long folder not in the \\?\ form
    # A plain name is right while it is short: one shown cut short, or of
    # 248 characters or more, is not.
    grep -a 'long300' "$1" |
        grep -aE 'trace:file:(CreateFileW|MoveFileWithProgressW|GetFileAttributesW|GetFileAttributesExW|DeleteFileW|SetFileAttributesW|CreateDirectoryW) ' |
        grep -av 'W (\?L"\\\\\\\\?\\\\' |
        awk '{ s = $0; sub(/^[^"]*"/, "", s); e = index(s, "\""); n = substr(s, 1, e - 1); gsub(/\\\\/, "\\", n)
               if (index(s, "\"...") == e || length(n) >= 248) print substr($0, 1, 90) }'
}
(cd "$C/work" && WINEDEBUG=trace+file timeout 120 "$WINE" 'C:\velth\velth.exe' build hi.vl -o "$winlong\\hl" \
    >"$tmp/build.out" 2>"$tmp/build.trace")
check "velth build -o into the folder of 300 characters (Windows)" \
    "$(tr -d '\r' <"$tmp/build.out" | sed 's/ (.*//'; timeout 120 "$WINE" "$winlong\\hl.exe" 2>&1 | tr -d '\r')" \
    "built $winlong\\hl.exe
hi"
check "the build's file calls there, each in the \\\\?\\ form" \
    "$(grep -aq 'CreateFileW L"\\\\\\\\?\\\\C:\\\\work\\\\long300' "$tmp/build.trace" && echo written)$(long_calls "$tmp/build.trace")" \
    "written"
# The compiled-module cache of a built program, kept below a local
# application-data folder of 300 characters.
# Wine sets LOCALAPPDATA of a program started from Linux: cmd.exe sets it.
(cd "$C/work" && WINEDEBUG=trace+file timeout 120 "$WINE" cmd /c "set LOCALAPPDATA=$winlong&& C:\work\hi_con.exe" \
    >"$tmp/cache.out" 2>"$tmp/cache.trace")
check "a built program's compiled-module cache below a folder of 300 characters (Windows)" \
    "$(tr -d '\r' <"$tmp/cache.out") $(find "$C/work/$rel/velth/cache/compiled" -name '*.bin' | wc -l)" "hi 1"
check "the cache's file calls there, each in the \\\\?\\ form" \
    "$(grep -aq 'MoveFileWithProgressW (L"\\\\\\\\?\\\\C:\\\\work\\\\long300' "$tmp/cache.trace" && echo renamed)$(long_calls "$tmp/cache.trace")" \
    "renamed"

# ---- a console: text through the console, and its code page kept
if command -v script >/dev/null; then
    put uni.vl 'print("Größe 東京 ✓")
eprint("fehler: Größe")
'
    # The console's own cursor and movement sequences are not the text.
    plain() { tr -d '\r' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g'; }
    # term_start NAME COMMAND: runs COMMAND in C:\work under a terminal of its
    # own, fed what term_type and term_keys send through a FIFO; what the
    # terminal showed goes to $tmp/NAME.out.
    term_start() {
        term=$tmp/$1
        rm -f "$term.in" "$term.out"
        mkfifo "$term.in"
        (cd "$C/work" && timeout 120 script -qec "$2" /dev/null <"$term.in" >"$term.out" 2>&1) &
        term_pid=$!
        exec 8>"$term.in"
    }
    # Waits until the terminal has shown COUNT (1 unless given) lines that
    # match the pattern.
    term_wait_for() { # PATTERN [COUNT]
        for _ in $(seq 1200); do
            [[ $({ plain <"$term.out" | grep -cE -- "$1"; } 2>/dev/null) -ge ${2:-1} ]] && return 0
            sleep 0.1
        done
        return 1
    }
    # Types each argument as a line. A program that has ended already must
    # not take this script with it.
    term_type() { (printf '%s\r' "$@" >&8) 2>/dev/null || true; }
    term_keys() { (printf '%s' "$1" >&8) 2>/dev/null || true; }
    # Waits for the program to end and closes what fed it.
    term_end() {
        wait "$term_pid"
        exec 8>&-
    }
    out=$(cd "$C/work" && timeout 120 script -qec "$WINE 'C:\\velth\\velth.exe' run uni.vl" /dev/null | plain)
    check "non-ASCII text on a console (Windows)" "$out" "Größe 東京 ✓
fehler: Größe"
    # Typed once the console has taken the terminal over: keys sent before
    # it does reach it as the terminal's own line ends, which it reads as
    # Ctrl+J rather than Enter.
    term_start repl "$WINE 'C:\\velth\\velth.exe' repl"
    term_wait_for 'to leave'
    term_type 'let s = "Größe 東京"' 'print(len(s), s)' .quit
    term_end
    check "the repl keeps what a console types (Windows)" "$(plain <"$tmp/repl.out" | grep -c '^14 Größe 東京$')" "1"
    mkdir -p "$C/work/cons"
    printf 'test("Größe", fn() { expect(false) })\n' > "$C/work/cons/Größe_test.vl"
    out=$(cd "$C/work" && timeout 120 script -qec "$WINE 'C:\\velth\\velth.exe' test cons" /dev/null | plain)
    check "a failing test's file and name on a console (Windows)" "$out" "cons/Größe_test.vl
  FAIL Größe: expected true, got false
0 passed, 1 failed"
    # ---- an interactive cmd.exe on a terminal of its own: it waits for
    # velth.exe and gets its exit code, and hands the console to it while it
    # runs, so the repl takes every typed line
    # Starts cmd.exe under a terminal, fed what is typed through a FIFO.
    cmd_start() {
        term_start cmd "$WINE cmd"
        term_wait_for '^C:\\work>'
    }
    cmd_end() {
        term_type exit
        term_end
    }
    put slow.vl 'print("first")
sleep(2000)
print("second")
exit(3)
'
    cmd_start
    # Both lines typed at once: a cmd that did not wait would run the echo
    # while the script sleeps.
    term_type 'C:\velth\velth.exe run slow.vl' 'echo status %errorlevel%'
    term_wait_for '^status [0-9]+$'
    # The output file is closed by the time cmd goes on.
    term_type 'C:\velth\velth.exe run hi.vl > o.txt' 'type o.txt' 'echo typed'
    term_wait_for '^typed$'
    cmd_end
    check "velth.exe run in an interactive cmd: its output before the next prompt, and its exit code" \
        "$(plain <"$tmp/cmd.out" | grep -E '^(first|second|status .*|C:\\work>echo status.*)$')" 'first
second
C:\work>echo status %errorlevel%
status 3'
    check "velth.exe run into a file in an interactive cmd, then type of the file" \
        "$(plain <"$tmp/cmd.out" | grep -A1 -F 'C:\work>type o.txt' | tail -1)" 'hi'
    cmd_start
    term_type 'C:\velth\velth.exe repl'
    term_wait_for 'to leave'
    term_type 'print(40 + 2)' 'print(40 + 3)' 'print(40 + 4)' '.quit' 'echo status %errorlevel%'
    term_wait_for '^status [0-9]+$'
    cmd_end
    check "the repl in an interactive cmd takes every typed line" \
        "$(plain <"$tmp/cmd.out" | grep -cxE '4[234]') $(plain <"$tmp/cmd.out" | grep -ci 'recognize')" "3 0"

    # ---- the debugger's and `velth app run`'s own lines on a console
    put dbg.vl 'let s = "Größe 東京"
print(s)
'
    term_start dbg "$WINE 'C:\\velth\\velth.exe' debug dbg.vl"
    term_wait_for velth-dbg
    term_type s
    term_wait_for velth-dbg 2
    term_type 'p s' c
    term_end
    check "the debugger's lines with Größe 東京 on a console (Windows)" \
        "$(plain <"$tmp/dbg.out" | grep -E '^ > 1 \||^s \(global\)|debugging')" 'Velth Debugger 0.1.0 — debugging dbg.vl
 > 1 | let s = "Größe 東京"
s (global) = "Größe 東京"'
    mkdir -p "$C/work/gruss"
    printf 'let app = {"name": "gruss", "kind": "worker"}\n' >"$C/work/gruss/app.vl"
    printf 'print("Größe 東京")\nwhile !is_stopping() {\n  sleep(50)\n}\n' >"$C/work/gruss/main.vl"
    term_start app "$WINE 'C:\\velth\\velth.exe' app run gruss"
    term_wait_for 'is running'
    term_keys $'\003'  # Ctrl+C, as a user stops it
    term_end
    check "velth app run's log lines with Größe 東京 on a console (Windows)" \
        "$(plain <"$tmp/app.out" | grep -c '^[0-9-]* [0-9:]*  Größe 東京$')" "1"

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

check_counts
