#!/usr/bin/env bash
# check_layers.sh CMAKE BUILD_DIR ALLOWED_PROBE UPWARD_PROBE:WHAT...
# The allowed probe must build; every upward probe must fail to build because its include
# is not found.
set -u
cmake="$1"
build="$2"
allowed="$3"
shift 3
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
if ! "$cmake" --build "$build" --target "$allowed" >"$log" 2>&1; then
    echo "FAIL: $allowed does not build, so the probes prove nothing:"
    cat "$log"
    exit 1
fi
echo "ok: $allowed builds"
for probe in "$@"; do
    target="${probe%%:*}"
    what="${probe#*:}"
    if "$cmake" --build "$build" --target "$target" >"$log" 2>&1; then
        echo "FAIL: $what, yet $target builds"
        status=1
    elif grep -q "No such file or directory" "$log"; then
        echo "ok: $what (the include is not found)"
    else
        echo "FAIL: $target failed for another reason:"
        cat "$log"
        status=1
    fi
done
exit $status
