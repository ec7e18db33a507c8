# A body length the agent announces past the answer limit, or a chunk size,
# is refused before anything is set aside for it, on a device whose whole
# address space is 64 MiB: the report line names the limit, the failure
# verdict follows, and nothing faults, whatever the number (4 GiB and ten
# bytes would be ten bytes if cut to 32 bits).
source "$(dirname "$0")/prelude.sh"
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }
# An emulator takes the limit for itself and maps memory of its own; an
# i386 build needs none on an x86-64 host, whose kernel runs it as an i386
# device's would, with the 32-bit size_t that must not cut the number.
if [ -n "${PREFLIGHT_EMULATOR:-}" ]; then
  [[ $(uname -m) == x86_64 && $(readelf -h "$PREFLIGHT") == *"Intel 80386"* ]] ||
    { echo "skipped under an emulator"; exit 0; }
  unset PREFLIGHT_EMULATOR
fi

too_large='response body exceeds 8388608 bytes'
bad_length='Post "http://127.0.0.1:12334/tunnel/route": malformed HTTP response: bad Content-Length'

# case | the head's framing field | the report line's error
while IFS='|' read -r name field want; do
  echo "== $name"
  new_device
  device_file /etc/vantu/enable_k8s ''
  case $field in
    chunk:*) printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%s\r\n0123456789' \
      "${field#chunk:}" ;;
    *) printf 'HTTP/1.1 200 OK\r\n%b\r\n\r\n0123456789' "$field" ;;
  esac >"$work/io/answer.raw"
  with_agent --raw=/io/answer.raw
  RUN_PREFIX="prlimit --as=$((64 << 20))" expect_report '' "$want" || fail "$name"
  [ -z "$err" ] || fail "$name: standard error: $err"
done <<CASES
9 MiB|Content-Length: 9437184|$too_large
64 MiB|Content-Length: 67108864|$too_large
1 GiB|Content-Length: 1073741824|$too_large
3 GiB|Content-Length: 3221225472|$too_large
4 GiB|Content-Length: 4294967296|$too_large
4 GiB and ten bytes|Content-Length: 4294967306|$too_large
1 TiB|Content-Length: 1099511627776|$too_large
2^63-1|Content-Length: 9223372036854775807|$too_large
2^64-1|Content-Length: 18446744073709551615|$too_large
2^64, past any length|Content-Length: 18446744073709551616|$bad_length
1 TiB of gzip|Content-Encoding: gzip\r\nContent-Length: 1099511627776|$too_large
chunk of 1 TiB|chunk:10000000000|$too_large
chunk of 2^64-1|chunk:ffffffffffffffff|$too_large
CASES
