# sending.sh - timing `parvel send --json` as a person runs it, for the benchmarks that source this file.

# Each line of the input with the time it arrived, in ms (in perl: a shell loop reads a pipe a byte at a time and
# forks a clock per line, which took a quarter of a core from the transfer it timed).
stamp_lines() {
    perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%d %s\n", time() * 1000, substr($_, 0, 80)'
}

# The ms in the stamped log $1 from its first line that begins with $2 to the sender's "end" line of a success;
# fails when either line is missing.
offer_to_end_ms() {
    local from
    from=$(grep -m1 -F " $2" "$1" | cut -d' ' -f1)
    [ -n "$from" ] || return 1
    since_to_end_ms "$1" "$from"
}

# The ms from $2 (a time in ms) to the sender's "end" line of a success in the stamped log $1; fails when the line
# is missing.
since_to_end_ms() {
    local to
    to=$(grep -m1 -F ' {"event":"end","status":"ok"' "$1" | cut -d' ' -f1)
    [ -n "$to" ] || return 1
    echo "$((to - $2))"
}
