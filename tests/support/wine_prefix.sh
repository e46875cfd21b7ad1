# Sourced by the Wine stages: `wine_prefix_up [PREFIX]` keeps Wine's debug
# notes out of what a stage reads, points WINEPREFIX at the stage's prefix
# (as set, else PREFIX, else build/wineprefix) and boots it first, so a new
# prefix's own messages stay out of the answers. Needs WINE.
wine_prefix_up() {
    export WINEDEBUG=-all
    export WINEPREFIX=${WINEPREFIX:-${1:-$PWD/build/wineprefix}}
    mkdir -p "$WINEPREFIX"
    timeout 300 "$WINE" cmd /c exit >/dev/null 2>&1 || true
}
