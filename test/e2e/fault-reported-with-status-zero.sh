# A fault in the binary that ships prints the fault line and a trace of this
# very build, and ends with status 0. The fault comes from outside, SIGSEGV
# while the report waits on a silent agent: it takes the same handler as a
# fault of the binary's own, with no test hook in the binary.
source "$(dirname "$0")/prelude.sh"
# The fault comes after confinement, where the sanitizer's own handler can no
# longer read /proc: that build ends with its report instead.
[ -z "${PREFLIGHT_SANITIZED:-}" ] || { echo "skipped on the sanitizer build"; exit 0; }

device_file /etc/vantu/enable_k8s ''
with_agent --misbehave=silent
DRIVER_SETUP='(
  for _ in $(seq 600); do [ -s /io/agent.log ] && break; sleep 0.05; done
  sleep 0.5
  for p in /proc/[0-9]*; do
    case $(tr "\0" " " <"$p/cmdline" 2>/dev/null) in
      "/opt/preflight "* | "/opt/emulator "*"/opt/preflight "*) kill -SEGV "${p#/proc/}" ;;
    esac
  done
) &'
run_device
expect_sound 20000
(( ms < 29000 )) || fail "ran to the answer deadline: the fault did not end it"
[ "$(tail -n1 <<<"$raw")" == "Recovered in main: signal SIGSEGV: Segmentation fault" ] ||
  fail "last line: $(tail -n1 <<<"$raw")"
# The trace steps through the signal into the code it interrupted, on every
# target: the report waiting, and the run that called it. On MIPS the
# system call moves the stack pointer around its syscall instruction: a
# trace that misses the move reads stale return addresses instead of the
# call's own caller.
machine=$(readelf -h "$PREFLIGHT" | sed -n 's/^ *Machine: *//p')
if [[ $machine == MIPS* ]]; then
  expect_trace poll preflight::awaitReady preflight::postReport main
else
  expect_trace preflight::postReport main
fi
