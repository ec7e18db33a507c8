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

# In /tmp, which anyone may write, what another user put there is not read:
# a link of theirs to a root-only file is not followed, a file of theirs not
# read, and the run as root neither prints nor sends those bytes.
new_device
device_file /etc/shadow 'root:S3CRET-SHADOW-HASH:19000:0:99999:7:::\n'
chmod 600 "$work/root/etc/shadow"
device_link /etc/shadow /tmp/.efuse_sn
chown -h 65534:65534 "$work/root/tmp/.efuse_sn"
device_file /tmp/.efuse_rkey 'PLANTED-KEY'
chown 65534:65534 "$work/root/tmp/.efuse_rkey"
device_file /etc/vantu/enable_k8s ''
with_agent
run_device
expect_sound 5000
[ "$(head -n1 <<<"$out")" == "sn: , rkey: 0" ] || fail "another user's link and file: $out"
grep -qF '\"from\":\"\"' "$agent_log" || fail "the report's sender: $(cat "$agent_log")"
! grep -qF S3CRET "$agent_log" || fail "the root-only file was sent: $(cat "$agent_log")"

# A TMPDIR that another user made (0755 or 0775, say /tmp/build) is theirs to
# change: their link there to the root-only key file is not followed either,
# and the run as root neither prints nor sends the key as the serial.
for mode in 755 775; do
  new_device
  secret_key=RKEY-R00T-ONLY-$mode
  device_file /etc/vantu/.efuse_rkey "$secret_key\n"
  chmod 600 "$work/root/etc/vantu/.efuse_rkey"
  device_dir /tmp/build
  chmod "$mode" "$work/root/tmp/build"
  device_link /etc/vantu/.efuse_rkey /tmp/build/.efuse_sn
  chown -h 65534:65534 "$work/root/tmp/build" "$work/root/tmp/build/.efuse_sn"
  device_file /etc/vantu/enable_k8s ''
  with_agent
  run_device TMPDIR=/tmp/build
  expect_sound 5000
  [ "$(head -n1 <<<"$out")" == "sn: , rkey: ${#secret_key}" ] || fail "TMPDIR of another user's, $mode: $out"
  grep -qF '\"from\":\"\"' "$agent_log" || fail "the report's sender: $(cat "$agent_log")"
  ! grep -qF "$secret_key" "$agent_log" || fail "the key was sent: $(cat "$agent_log")"
done
secret_key=
