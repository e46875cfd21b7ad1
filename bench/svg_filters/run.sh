#!/usr/bin/env bash
# The filter primitives that cost the most, one a file on a 1000 x 1000
# picture, through render_svg beside resvg-js (found through NODE_PATH: npm
# install @resvg/resvg-js), each the best of a few runs in ms, with velth's
# time over resvg's. Every file works in sRGB, as our pipeline does.
# Usage: run.sh [path/to/bench_svg]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${1:-$root/build/bench/bench/bench_svg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scene="<rect width='1000' height='1000' fill='#204060'/>
<circle cx='350' cy='400' r='220' fill='#e0a030'/><rect x='520' y='480' width='330' height='300' rx='40' fill='#40c080'/>
<path d='M100 900 C300 600 700 1000 950 700' stroke='#f0f0f0' stroke-width='24' fill='none'/>"
write() { # name, filter body
    cat >"$work/$1.svg" <<SVG
<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000' viewBox='0 0 1000 1000'>
<filter id='f' x='0' y='0' width='1000' height='1000' filterUnits='userSpaceOnUse' color-interpolation-filters='sRGB'>$2</filter>
<g filter='url(#f)'>$scene</g></svg>
SVG
}
write blur "<feGaussianBlur stdDeviation='12'/>"
write turbulence "<feTurbulence type='fractalNoise' baseFrequency='0.012' numOctaves='4' seed='7'/>"
write lighting "<feDiffuseLighting in='SourceAlpha' surfaceScale='6' diffuseConstant='1.2' lighting-color='#fff4e0'><fePointLight x='300' y='200' z='400'/></feDiffuseLighting>"
write displacement "<feDisplacementMap in='SourceGraphic' in2='SourceGraphic' scale='40' xChannelSelector='R' yChannelSelector='G'/>"
files=("$work"/blur.svg "$work"/turbulence.svg "$work"/lighting.svg "$work"/displacement.svg)
"$bin" --size 1000 "${files[@]}" >"$work/velth"
SIZES=1000 node "$root/bench/svg/bench_svg.js" "${files[@]}" >"$work/resvg"
paste -d' ' "$work/velth" "$work/resvg" | awk '
    BEGIN { printf "%-16s %10s %10s %12s\n", "primitive", "velth ms", "resvg ms", "velth/resvg" }
    { printf "%-16s %10.1f %10.1f %12.2f\n", $1, $3, $6, $3 / $6 }
    END { print "goal: at most 2 for each" }'
