# A boot that closed or abandoned standard output still gets status 0.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/enable_k8s ''
driver_closed=$enter_device'
timeout 10 env -i "${run[@]}" /opt/preflight >&- 2>&-; echo $? >/io/closed
(sleep 0.2; timeout 10 env -i "${run[@]}" /opt/preflight 2>/io/pipe.err; echo $? >/io/pipe) | true'
in_sandbox /bin/bash -c "$driver_closed"
sleep 0.5
for f in closed pipe; do
  [ "$(cat "$work/io/$f" 2>/dev/null)" == 0 ] || fail "$f: status $(cat "$work/io/$f" 2>/dev/null)"
done
