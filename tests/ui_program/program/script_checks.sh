# Sourced by the window program's shell tests: what every one of them needs
# around its checks.
# eventually <command...>: true once the command is, within 10 s.
# begin_checks: a work folder in `work`, removed at the end (kept with
#   KEEP_WORK=1 after a failure), the processes the script adds to `pids`
#   stopped at the end, and the counts of `check`.
# check <description> <command...>: one line "ok: ..." or "FAILED: ...".
# end_checks: the counts; the script's status is whether all passed.
eventually() {
    for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
    return 1
}

begin_checks() {
    work=$(mktemp -d)
    pids=()
    passed=0
    failed=0
    trap _end_of_script EXIT
}

_end_of_script() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    if [ "$failed" -ne 0 ] && [ -n "${KEEP_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}

check() {
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

end_checks() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
