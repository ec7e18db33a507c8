# A fault found in the answer target, which confines itself as a failed run
# is confined, is reported whole: the sanitizer's report, its summary and
# the input written out, not a forbidden call in place of its first line.
# A SIGSEGV sent once the target is fuzzing stands in for the fault.
#   FUZZ_TARGET=path/to/answer_fuzz bash reports-get-past-the-filter.sh SEEDS
set -euo pipefail
: "${FUZZ_TARGET:?path of the answer fuzz target}"
work=$(mktemp -d /tmp/preflight-fuzz-report.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp "$1"/* "$work/corpus/"

"$FUZZ_TARGET" -max_total_time=60 -timeout=10 -artifact_prefix="$work/" "$work/corpus" \
  >"$work/log" 2>&1 &
pid=$!
# Past INITED every seed has run: the target is confined.
for _ in $(seq 600); do grep -q 'INITED' "$work/log" && break; sleep 0.1; done
grep -q 'INITED' "$work/log" || { kill "$pid"; echo "FAIL: never fuzzing:"; cat "$work/log"; exit 1; }
kill -SEGV "$pid"
wait "$pid" && { echo "FAIL: the target ended well after SIGSEGV"; exit 1; }
for want in 'ERROR: AddressSanitizer: SEGV' 'SUMMARY: AddressSanitizer: SEGV' 'Test unit written to'; do
  grep -qF "$want" "$work/log" || { echo "FAIL: no \"$want\" in:"; grep -v '^#' "$work/log"; exit 1; }
done
if grep -q 'forbidden system call' "$work/log"; then
  echo "FAIL: the report made a call the filter refuses:"; grep -v '^#' "$work/log"; exit 1
fi
echo "reported whole"
