# The two devices the benchmark and bench/order run preflight on, after
# test/e2e/prelude.sh: a device whose check passes, and one whose check fails
# and reports to agent-sim, which answers at once.
pass_device() {
  new_device
  cp /etc/ld.so.cache "$work/root/etc/"  # as on any device: the loader looks there first
  device_file /etc/vantu/.efuse_sn 'BENCH-SN\n'
  device_file /etc/vantu/.efuse_rkey 'bench-read-key\n'
  device_zone Asia/Shanghai
}

failed_device() {
  pass_device
  device_file /etc/vantu/enable_k8s ''
  with_agent --empty-body
}

# make_sandbox sets `sandbox`: the bwrap command that enters the device, its
# root with the host's /usr as a device with a dynamically linked program
# has it (the floors need it), with preflight at
# /opt/preflight, agent-sim at /opt/agent-sim and the exchange folder at /io.
make_sandbox() {
  rm -f "$work/root"/{bin,sbin,lib,lib64}  # left by an earlier run on this device
  sandbox=(bwrap --die-with-parent --unshare-net --unshare-pid --unshare-ipc --unshare-uts
    --bind "$work/root" / --ro-bind /usr /usr --symlink usr/bin /bin --symlink usr/sbin /sbin
    --symlink usr/lib /lib --symlink usr/lib64 /lib64 --proc /proc --dev /dev --chdir /
    --ro-bind "$PREFLIGHT" /opt/preflight --bind "$work/io" /io)
  [ -n "${AGENT_SIM:-}" ] && sandbox+=(--ro-bind "$AGENT_SIM" /opt/agent-sim)
  return 0
}

# in_device SCRIPT [BWRAP ARG...]: runs SCRIPT with bash inside the current
# device, agent-sim started first where the device has one.
in_device() {
  local script=$1
  shift
  make_sandbox
  "${sandbox[@]}" "$@" /bin/bash -c '
    if [ -s /io/agent.args ]; then
      mapfile -t args </io/agent.args
      /opt/agent-sim --ready-file /io/agent.ready "${args[@]}" >/dev/null 2>&1 &
      for _ in $(seq 200); do [ -e /io/agent.ready ] && break; sleep 0.05; done
    fi
    '"$script"
}
