# Standard output a regular file under a file-size limit: a write past it
# fails like any other (the kernel's SIGXFSZ must not end the run), so the
# run goes on and a failed check still sends its report. The limit falls at
# a line's end and in the middle of the next line.
source "$(dirname "$0")/prelude.sh"

key='k3y-S3CRET-fsize'
device_file /etc/vantu/.efuse_sn 'SN-FSIZE\n'
device_file /etc/vantu/.efuse_rkey "$key\n"
device_file /etc/vantu/enable_k8s ''
with_agent --rkey="$key" --sn=SN-FSIZE
first="sn: SN-FSIZE, rkey: ${#key}"
second='[rulk] /etc/vantu/enable_k8s exist'
line_end=$((26 + ${#first} + 1))  # a stamp and its space are 26 bytes
# case | limit in bytes | what stdout holds, stamps removed
while IFS='|' read -r name limit want; do
  RUN_PREFIX="/usr/bin/prlimit --fsize=$limit" run_device
  expect_sound 5000
  [ "$(stat -c %s "$work/io/out")" == "$limit" ] || fail "$name: $(stat -c %s "$work/io/out") bytes written"
  [ "$out" == "$(printf '%b' "$want")" ] || fail "$name: stdout $out"
  [ "$(wc -l <"$agent_log")" == 1 ] || fail "$name: want one report, got: $(cat "$agent_log")"
  grep -qF '"verdict":"ok","desc":"检查失败，不用启动 true false"' "$agent_log" ||
    fail "$name: agent verdict: $(cat "$agent_log")"
done <<CASES
at a line's end|$line_end|$first
in a line|$((line_end + 26 + 10))|$first\n${second:0:10}
CASES
