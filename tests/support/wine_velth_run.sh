# Sourced by the Wine scripts that run a script of their scratch folder with
# the Windows build: `wine_velth_run FILE` runs velth.exe on $tmp/FILE and
# prints what it printed, CRs dropped. The path is Wine's Z: view of $tmp,
# written here rather than asked of winepath: one more Wine process that,
# on a machine under heavy load, has left a run without its script (velth
# then stops with 64, "cannot read"). A failed run still prints what velth
# said, so the caller's comparison shows it. Needs WINE, BUILD and tmp.
wine_velth_run() {
    timeout 120 "$WINE" "$BUILD/velth.exe" run "Z:${tmp//\//\\}\\$1" 2>&1 | tr -d '\r' || true
}
