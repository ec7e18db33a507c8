# targets.list is the one list of targets, and what builds a target agrees
# with it: each target has its configure, build and test presets (and a
# package preset when shipped), the cross targets' made from the list; a cross target's preset names the toolchain
# file of its triplet, which sets that triplet, its Debian architecture, its
# qemu-user name and CPU model, and whether it runs without an FPU; the
# confinement's architecture block defines its audit architecture. No cross
# preset is left out of the list, where no script would build or test it.
set -euo pipefail
: "${TARGETS:?path of scripts/lib/targets}" "${SOURCE:?the source tree}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
problems=()
problem() { problems+=("$*"); }

# The presets, one a line: KIND NAME [TOOLCHAIN FILE].
cat >"$dir/presets.cmake" <<'CMAKE'
file(READ "${presets}" json)
foreach(kind configure build test package)
  string(JSON count ERROR_VARIABLE none LENGTH "${json}" ${kind}Presets)
  if(none)
    continue()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${kind}Presets ${i} name)
    string(JSON toolchain ERROR_VARIABLE none GET "${json}" ${kind}Presets ${i} toolchainFile)
    if(none)
      set(toolchain "")
    endif()
    message(NOTICE "${kind} ${name} ${toolchain}")
  endforeach()
endforeach()
CMAKE
for file in CMakePresets.json cmake/target-presets.json; do
  cmake -Dpresets="$SOURCE/$file" -P "$dir/presets.cmake" >>"$dir/presets" 2>&1 ||
    { cat "$dir/presets" >&2; exit 1; }
done
# The cross targets' presets are made from the list, never edited by hand.
"$TARGETS" presets | cmp -s - "$SOURCE/cmake/target-presets.json" ||
  problem "cmake/target-presets.json is not what targets.list makes: scripts/lib/targets presets >cmake/target-presets.json"

# preset KIND NAME: the preset's line, if there is one.
preset() { grep -E "^$1 $2( |$)" "$dir/presets" || true; }
field() { "$TARGETS" get "$@"; }

names=$("$TARGETS" list)
for name in $names; do
  for kind in configure build test; do
    [ -n "$(preset $kind "$name")" ] || problem "$name: no $kind preset"
  done
  [ "$(field "$name" shipped)" != yes ] || [ -n "$(preset package "$name")" ] ||
    problem "$name: shipped, but no package preset"
  audit=$(field "$name" audit)
  grep -qx "#define CONFINE_AUDIT_ARCH $audit" "$SOURCE/src/main/confine.cpp" ||
    problem "$name: no $audit in the architecture block of src/main/confine.cpp"

  qemu=$(field "$name" qemu)
  [ -n "$qemu" ] || continue
  triplet=$(field "$name" triplet)
  toolchain=$(preset configure "$name" | cut -d' ' -f3)
  [ -z "$(preset configure "$name")" ] || [ "$toolchain" == "\${sourceDir}/cmake/$triplet.cmake" ] ||
    problem "$name: its preset's toolchain file is '$toolchain', not cmake/$triplet.cmake"
  file=$SOURCE/cmake/$triplet.cmake
  if [ ! -f "$file" ]; then
    problem "$name: no cmake/$triplet.cmake"
    continue
  fi
  # The emulator is CROSS_QEMU, else the processor's name (cmake/cross.cmake).
  emulator=$(sed -nE 's/^set\(CROSS_QEMU ([^ )]+)\)$/\1/p' "$file")
  [ -n "$emulator" ] || emulator=$(sed -nE 's/^set\(CROSS_PROCESSOR ([^ )]+)\)$/\1/p' "$file")
  grep -qx "set(CROSS_TRIPLE $triplet)" "$file" || problem "$name: cmake/$triplet.cmake sets another triplet"
  grep -qx "set(CROSS_DEB_ARCH $(field "$name" deb))" "$file" ||
    problem "$name: cmake/$triplet.cmake sets another Debian architecture"
  [ "$emulator" == "$qemu" ] || problem "$name: cmake/$triplet.cmake runs qemu-$emulator, the list qemu-$qemu"
  cpu=$(sed -nE 's/^set\(CROSS_QEMU_CPU ([^ )]+)\)$/\1/p' "$file")
  [ "$cpu" == "$(field "$name" ucpu)" ] ||
    problem "$name: cmake/$triplet.cmake runs the device on CPU '$cpu', the list '$(field "$name" ucpu)'"
  nofpu=no
  ! grep -qx "set(CROSS_NO_FPU ON)" "$file" || nofpu=yes
  [ "$nofpu" == "$(field "$name" nofpu)" ] ||
    problem "$name: cmake/$triplet.cmake builds for cores without an FPU: $nofpu, the list $(field "$name" nofpu)"
done

while read -r kind name toolchain; do
  [ "$kind" == configure ] && [ -n "$toolchain" ] || continue
  grep -qx "$name" <<<"$names" || problem "preset $name: a cross build missing from targets.list"
done <"$dir/presets"

if [ ${#problems[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${problems[@]}" >&2
  exit 1
fi
