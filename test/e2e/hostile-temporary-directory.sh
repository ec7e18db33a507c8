# A TMPDIR that cannot hold the identity files only makes its candidates
# unreadable; the run goes on as usual.
source "$(dirname "$0")/prelude.sh"

long=/$(printf 'x%.0s' {1..5000})
for tmpdir in "$long" .. "../../.." /tmp/fifo /dev/zero "$(printf '/tmp/\ta\nb')"; do
  new_device
  mkfifo "$work/root/tmp/fifo"
  run_device "TMPDIR=$tmpdir"
  expect_sound 5000
  [ "$(head -n1 <<<"$out")" == "sn: , rkey: 0" ] || fail "TMPDIR=${tmpdir:0:40}: $out"
  [ "$(tail -n1 <<<"$out")" == "检查通过，可以启动" ] || fail "TMPDIR=${tmpdir:0:40}: $out"
done

# ".." from the root is the root: the third candidate is /.efuse_sn.
new_device
device_file /.efuse_sn 'SN-ROOT'
run_device TMPDIR=..
[ "$(head -n1 <<<"$out")" == "sn: SN-ROOT, rkey: 0" ] || fail "TMPDIR=..: $out"
