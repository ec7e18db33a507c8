# Serial number and key come from the first readable candidate; the key's
# length is printed, never the key.
source "$(dirname "$0")/prelude.sh"

key='k3y-S3CRET-e2e'
# case | TMPDIR | files as path=content;... | expected identity line
while IFS='|' read -r name tmpdir files want; do
  new_device
  IFS=';' read -ra entries <<<"$files"
  for entry in "${entries[@]}"; do
    [ -n "$entry" ] && device_file "${entry%%=*}" "${entry#*=}"
  done
  env=()
  case $tmpdir in
    -) ;;
    empty) env+=("TMPDIR=") ;;
    *) env+=("TMPDIR=$tmpdir") ;;
  esac
  run_device "${env[@]}"
  expect_status 0
  [ "$(head -n1 <<<"$out")" == "$want" ] || fail "$name: got '$(head -n1 <<<"$out")', want '$want'"
  if grep -qF "$key" <<<"$raw$err"; then fail "$name: the key was printed"; fi
done <<CASES
nothing|-||sn: , rkey: 0
tmp only|-|/tmp/.efuse_sn=SN-TMP\n|sn: SN-TMP, rkey: 0
etc wins|-|/etc/vantu/.efuse_sn=SN-ETC\n;/tmp/.efuse_sn=SN-TMP;/etc/vantu/.efuse_rkey=$key\n|sn: SN-ETC, rkey: 14
empty first decides|-|/etc/vantu/.efuse_sn=;/tmp/.efuse_sn=SN-TMP|sn: , rkey: 0
tmpdir trailing slash|/var/tmp/|/var/tmp/.efuse_sn=SN-VAR;/var/tmp/.efuse_rkey= $key \n|sn: SN-VAR, rkey: 14
tmpdir cleaned|//scratch//./dir/../x|/scratch/x/.efuse_sn=SN-X|sn: SN-X, rkey: 0
tmpdir relative|tmp/rel|/tmp/rel/.efuse_sn=SN-REL|sn: SN-REL, rkey: 0
tmpdir empty|empty|/tmp/.efuse_sn=SN-TMP|sn: SN-TMP, rkey: 0
unicode space trimmed|-|/tmp/.efuse_sn=\xe3\x80\x80SN-U\xc2\xa0\n|sn: SN-U, rkey: 0
CASES
