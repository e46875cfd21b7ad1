# Sourced by the scripts that set what a run gave beside what it should give:
# `check NAME GOT WANT` prints ok, or FAILED with both texts quoted, and
# `check_counts` prints the tally and ends the script, failed where any
# check failed.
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
check_counts() {
    echo "counts: $passed checks passed, $((checks - passed)) failed"
    exit $fail
}
