# A MIPS binary built to run without an FPU holds FPU instructions only in
# the C library's formatting of floating-point numbers, which no format of
# the run asks for (it formats nothing with printf): the unwinder, setjmp and
# everything of ours are free of them. Linked with musl (SOFT_FLOAT=1),
# everything it holds is built soft-float, and it holds none at all. A function that gains one (a double
# in our code, a library member taken instead of its FPU-free build) fails
# here, before a router's kernel kills the run with SIGILL.
set -euo pipefail
: "${OBJDUMP:?objdump of the target}" "${BINARY:?the binary}"

# Reached only through a %a, %e, %f or %g conversion: the conversions, and
# what only they call (the mantissa's extraction; n64's long double
# comparisons, which read the FPU's rounding mode).
allowed=(__printf_fp_l __printf_fphex printf_positional __vfprintf_internal __vfwprintf_internal
         __mpn_extract_double __mpn_extract_long_double __letf2 __unordtf2)
[ "${SOFT_FLOAT:-0}" != 1 ] || allowed=()
# Each function that holds FPU instructions, with how many.
count='
  /^[0-9a-f]+ <.*>:$/ { name = substr($2, 2, length($2) - 3); next }
  {
    op = $2
    if (op ~ /^(lwc1|swc1|ldc1|sdc1|lwxc1|swxc1|ldxc1|sdxc1|luxc1|suxc1|mfc1|mtc1|mfhc1|mthc1|cfc1|ctc1|dmfc1|dmtc1|bc1[tf]l?)$/ ||
        op ~ /^(add|sub|mul|div|mov|neg|abs|sqrt|madd|msub|nmadd|nmsub|movn|movz|movt|movf|recip|rsqrt)[.](s|d|ps)$/ ||
        op ~ /^(cvt|trunc|round|floor|ceil)[.]/ || op ~ /^c[.][a-z]+[.](s|d|ps)$/)
      n[name]++
  }
  END { for (f in n) print f, n[f] }'
fpu=$("$OBJDUMP" -d --no-show-raw-insn "$BINARY" | awk "$count" | sort)
bad=()
while read -r name n; do
  [ -z "$name" ] || [[ " ${allowed[*]} " == *" $name "* ]] || bad+=("$name: $n")
done <<<"$fpu"
if [ ${#bad[@]} -gt 0 ]; then
  printf 'FAIL: FPU instructions in %s\n' "${bad[@]}" >&2
  exit 1
fi
