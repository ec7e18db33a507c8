# In a root without /proc (a bare chroot, a boot before it is mounted) the
# files read as usual, walked one name at a time, links followed, and a
# device is still never opened.
source "$(dirname "$0")/prelude.sh"
# The sanitizers' own runtime reads /proc and fails without it.
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }

key='k3y-S3CRET-noproc'
device_file /etc/vantu/.efuse_rkey "$key\n"
device_file /etc/vantu/id/sn 'SN-NOPROC\n'
device_link id/sn /etc/vantu/.efuse_sn
device_file /etc/vantu/enable_k8s ''
device_link ../../../dev/tty "$v1"
device_file /app/version '1.1.0\n'
device_link ../../version "$v2"
device_zone Asia/Tokyo
with_agent --rkey="$key" --sn=SN-NOPROC
before=$(date +%s)
SANDBOX_ALL_CAPS=1 DRIVER_SETUP='umount -l /device/proc && [ ! -e /device/proc/self ] &&
  touch /io/no-proc' run_device
after=$(date +%s)
[ -e "$work/io/no-proc" ] || fail "/proc stayed mounted"
expect_sound 5000
expect_lines <<WANT
sn: SN-NOPROC, rkey: ${#key}
[rulk] /etc/vantu/enable_k8s exist
[pslh] read [$v1] file err: read $v1: file too large
[pslh] IsPslh() end, min version: 1.1.22, cur version: 1.1.0, isPslh: true
发送服务端结束。data: {"code":0,"msg":"accepted, signature verified"}, err: <nil>
检查失败，不用启动 true true
WANT
first=$(head -n1 <<<"$raw" | cut -c2-20)
secs=$(( $(date -u -d "$first" +%s) - 32400 ))
(( secs >= before && secs <= after )) || fail "stamp $first is not Tokyo's time of the run"
