# Run without the rights to read: each file it may not read counts as
# missing, with the system's "permission denied" where a line names it.
source "$(dirname "$0")/prelude.sh"

secret_key='root-only-key'
device_file /etc/vantu/.efuse_rkey "$secret_key"
chmod 600 "$work/root/etc/vantu/.efuse_rkey"
device_file /tmp/.efuse_rkey 'user-key'
device_file /etc/vantu/.efuse_sn 'SN-LOCKED'
chmod 000 "$work/root/etc/vantu/.efuse_sn"
device_file "$v1" '1.1.0'
chmod 600 "$work/root$v1"
device_dir /app/system/locked
device_file /app/system/tobra.plugin-setlocalhost.ipk/version '1.2.0'
device_file /etc/locked/enable_k8s ''
chmod 700 "$work/root/etc/locked"
CHROOT_AS="--userspec=65534:65534 --groups=65534" run_device
expect_sound 5000
expect_lines <<WANT
sn: , rkey: 8
$no_flag_line
[pslh] read [$v1] file err: open $v1: permission denied
[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.2.0, isPslh: false
检查通过，可以启动
WANT

# A flag path behind a directory it may not search.
new_device
device_file /etc/vantu/enable_k8s ''
chmod 700 "$work/root/etc/vantu"
CHROOT_AS="--userspec=65534:65534 --groups=65534" run_device
expect_sound 5000
grep -qxF '[rulk] /etc/vantu/enable_k8s not exist, err: stat /etc/vantu/enable_k8s: permission denied' <<<"$out" ||
  fail "flag line: $out"
