# The binary that ships holds what the run calls and nothing the tests
# plant in it: the symbols of the seams the tests once reached it by must
# not come back. Reads the unstripped binary of the build.
set -euo pipefail
: "${PREFLIGHT:?path of the unstripped preflight binary}" "${NM:?path of nm}"

seams='guardFrameHook|installAllowlist|installTrappingAllowlist|AfterRun|faultOut|faultErr|Dialer|LookFn|readByPath'
symbols=$("$NM" -C "$PREFLIGHT")
grep -q 'preflight::' <<<"$symbols" || { echo "FAIL: no symbols of ours in $PREFLIGHT"; exit 1; }
if found=$(grep -E "$seams" <<<"$symbols"); then
  echo "FAIL: test seams in the shipped binary:"$'\n'"$found"
  exit 1
fi
