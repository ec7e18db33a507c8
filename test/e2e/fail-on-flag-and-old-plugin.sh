# Flag file and plug-in 1.1.22: both findings true, the failure text last.
source "$(dirname "$0")/prelude.sh"

device_file /etc/vantu/.efuse_sn 'SN-E2E-1\n'
device_file /etc/vantu/enable_k8s ''
device_file "$v1" '1.1.22\n'
run_device
expect_status 0
expect_lines <<WANT
sn: SN-E2E-1, rkey: 0
[rulk] /etc/vantu/enable_k8s exist
[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.1.22, isPslh: true
检查失败，不用启动 true true
WANT
