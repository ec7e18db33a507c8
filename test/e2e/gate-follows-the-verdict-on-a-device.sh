# The boot gate around the real binary on a simulated device: 0 after the
# pass verdict, 1 after a failed check (no agent listening), each with
# preflight's lines kept in its log and shown as printed.
source "$(dirname "$0")/prelude.sh"

# The gate runs in the sandbox, from the host's /bin/sh, with mawk as its awk
# (the sandbox has no /etc/alternatives); the preflight it starts enters the
# device.
gate_on_device() {
  mkdir -p "$work/io/bin"
  ln -sf /usr/bin/mawk "$work/io/bin/awk"
  cp "${GATE:?path of the built boot gate}" "$work/io/gate"
  printf '#!/bin/sh\nexec /usr/sbin/chroot /device /opt/preflight\n' >"$work/io/device-run"
  chmod +x "$work/io/device-run"
  rm -rf "$work/io/log"
  RUN_PREFIX="/bin/sh /io/gate" run_device PREFLIGHT_BIN=/io/device-run PATH=/io/bin:/usr/bin \
    PREFLIGHT_GATE_LOG=/io/log/gate.log
  cmp -s "$work/io/out" "$work/io/log/gate.log" || fail "the log differs from what was shown"
}

gate_on_device
expect_status 0
expect_lines <<WANT
sn: , rkey: 0
$no_flag_line
$no_version_lines
检查通过，可以启动
WANT
[ -z "$err" ] || fail "stderr: $err"

new_device
device_file /etc/vantu/enable_k8s ''
gate_on_device
expect_status 1
expect_lines <<WANT
sn: , rkey: 0
[rulk] /etc/vantu/enable_k8s exist
$no_version_lines
$refused_line
检查失败，不用启动 true false
WANT
[ "$err" == "preflight gate: the check failed" ] || fail "stderr: $err"
