# Sourced by the crypto benchmark scripts. On a shared machine one run of
# either side can land on a busy moment: each side runs $RUNS times
# (default 3) and keeps its best figure per row.
runs=${RUNS:-3}
# Our benchmark's "<row> <size> <figure> <unit>" lines, best per row, in order.
best_rows() {
    i=0
    while [ "$i" -lt "$runs" ]; do "$1"; i=$((i + 1)); done |
        awk '{ k = $1 " " $2; if (!(k in best)) { order[n++] = k; best[k] = $3; unit[k] = $4 }
               else if ($3 + 0 > best[k] + 0) best[k] = $3 }
             END { for (i = 0; i < n; i++) print order[i], best[order[i]], unit[order[i]] }'
}
best_of() {  # command... -> the largest figure it prints over $runs runs
    i=0 top=""
    while [ "$i" -lt "$runs" ]; do
        v=$("$@")
        top=$(echo "${top:-0} ${v:-0}" | awk '{ print ($2 + 0 > $1 + 0) ? $2 : $1 }')
        i=$((i + 1))
    done
    echo "$top"
}
