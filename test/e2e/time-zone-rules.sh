# The stamp is in the zone that TZ or /etc/localtime names; anything that is
# not a real zone file gives UTC, silently.
source "$(dirname "$0")/prelude.sh"

# Checks that the first stamp, read as local time with the given offset from
# UTC in seconds, falls within the run.
expect_offset() {
  local name=$1 offset=$2 before=$3 after=$4 first secs
  first=$(head -n1 <<<"$raw" | cut -c2-20)
  secs=$(( $(date -u -d "$first" +%s) - offset ))
  (( secs >= before && secs <= after )) ||
    fail "$name: stamp $first is not UTC$( ((offset >= 0)) && echo +)$((offset / 3600))h of the run"
}

# case | /etc/localtime (zone, "none", or "garbage") | TZ ("unset" or value) | offset
while IFS='|' read -r name localtime tz offset; do
  new_device
  case $localtime in
    none) ;;
    garbage) device_file /etc/localtime 'not a zone file' ;;
    *) device_zone "$localtime" ;;
  esac
  device_file /etc/zones/notzone 'plain text'
  device_zoneinfo Asia/Tokyo Asia/Kolkata America/Bogota right/Asia/Tokyo
  env=()
  case $tz in unset) ;; empty) env+=("TZ=") ;; *) env+=("TZ=$tz") ;; esac
  before=$(date +%s)
  run_device "${env[@]}"
  after=$(date +%s)
  expect_status 0
  expect_offset "$name" "$offset" "$before" "$after"
  [ "$(wc -l <<<"$out")" == 6 ] || fail "$name: a zone problem was printed: $out"
done <<'CASES'
system zone|Asia/Shanghai|unset|28800
no system zone|none|unset|0
system zone not a zone file|garbage|unset|0
tz name|Asia/Shanghai|Asia/Tokyo|32400
tz name with colon|none|:Asia/Kolkata|19800
tz zone counting leap seconds|none|right/Asia/Tokyo|32400
tz path|none|/usr/share/zoneinfo/America/Bogota|-18000
tz empty|Asia/Tokyo|empty|0
tz posix rule|Asia/Tokyo|CST-8|0
tz unknown name|Asia/Tokyo|Asia/Nowhere|0
tz not a zone file|Asia/Tokyo|/etc/zones/notzone|0
tz directory|Asia/Tokyo|Asia|0
tz device|Asia/Tokyo|/dev/zero|0
tz climbs out|Asia/Tokyo|../../../etc/localtime|32400
CASES

# Hostile values give UTC as quickly: very long, a directory above the zone
# database, a device through a climb.
long=$(printf 'Asia/%.0s' {1..2000})
for tz in "$long" .. "../../../../dev/zero" "/dev/zero/x"; do
  new_device
  device_zone Asia/Tokyo
  before=$(date +%s)
  run_device "TZ=$tz"
  after=$(date +%s)
  expect_sound 5000
  expect_offset "TZ=${tz:0:40}" 0 "$before" "$after"
done
