# The largest answer allowed, 8 MiB raw or decoded from gzip, costs about
# its size: the run's peak resident memory stays within one and a half
# answers of a 1 KB answer's, and under an address-space limit of two
# answers above what a 1 KB answer needs the whole answer is logged and the
# verdict printed.
source "$(dirname "$0")/prelude.sh"
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }
# An emulator takes the limit for itself and maps memory of its own.
[ -z "${PREFLIGHT_EMULATOR:-}" ] || { echo "skipped under an emulator"; exit 0; }

limit_kib=8192  # the answer limit, 8 MiB

# answer KIND BYTES: the agent's whole answer, a body of BYTES letters.
answer() {
  local body=$work/body
  head -c "$2" /dev/zero | tr '\0' a >"$body"
  case $1 in
    length) printf 'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' "$2"; cat "$body" ;;
    chunked)
      printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
      local left=$2 size
      while ((left > 0)); do
        size=$((left < 100000 ? left : 100000)) left=$((left - size))
        printf '%x\r\n' $size; head -c $size "$body"; printf '\r\n'
      done
      printf '0\r\n\r\n' ;;
    gzip)
      printf 'HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n'
      gzip -c "$body" ;;
  esac
}

# on_device KIND BYTES [AS_KIB]: a failed run against that answer, under
# that address-space limit if given; true when it printed its verdict after
# the whole answer.
on_device() {
  new_device
  device_file /etc/vantu/enable_k8s ''
  answer "$1" "$2" >"$work/io/answer.raw"
  with_agent --raw=/io/answer.raw
  RUN_PREFIX=${3:+prlimit --as=$(($3 * 1024))} run_device
  [ "$(sed -n 7p <<<"$out")" == "检查失败，不用启动 true false" ] &&
    [ "$(sed -n 6p <<<"$out")" == "发送服务端结束。data: $(<"$work/body"), err: <nil>" ]
}

on_device length 1000 || fail "1 KB answer: $out"
base_rss=$rss_kib
# The address space a 1 KB answer needs, to 256 KiB.
hi=4096
until on_device length 1000 $hi; do
  (( hi < 1 << 20 )) || fail "no verdict even under a limit of $hi KiB"
  hi=$((hi * 2))
done
lo=$((hi / 2))
while (( hi - lo > 256 )); do
  mid=$(((lo + hi) / 2))
  if on_device length 1000 $mid; then hi=$mid; else lo=$mid; fi
done
base_as=$hi

for kind in length chunked gzip; do
  on_device $kind $((limit_kib * 1024)) || fail "$kind: ${out:0:300}"
  expect_sound 20000
  (( rss_kib <= base_rss + limit_kib * 3 / 2 )) ||
    fail "$kind: peak memory $rss_kib KiB, a 1 KB answer's $base_rss KiB"
  on_device $kind $((limit_kib * 1024)) $((base_as + 2 * limit_kib)) ||
    fail "$kind under $((base_as + 2 * limit_kib)) KiB (1 KB answer: $base_as KiB): ${out:0:300}"
done
