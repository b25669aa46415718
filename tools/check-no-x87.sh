#!/bin/sh
# No 32-bit x86 plug-in computes with the x87 unit: its 80-bit registers
# would round differently from the SSE2 arithmetic of every other target.
# Loads, stores and integer conversions stay allowed: the 32-bit calling
# convention returns floats on the x87 stack, and 64-bit integer
# conversions go through it, both without changing a value.
#
# Usage: check-no-x87.sh DIR [OBJDUMP] [NAME_PATTERN]
# The Windows DLLs carry mingw's own x87 sine and arc tangent; for them the
# pack's object files are checked instead (NAME_PATTERN '*.obj', searched
# below DIR).
dir="$1"
objdump="${2:-objdump}"
pattern="${3:-*.so}"
status=0
count=0
for lib in $(find "$dir" -name "$pattern" -not -path '*googletest*' | sort); do
    count=$((count + 1))
    found=$("$objdump" -d --no-show-raw-insn "$lib" |
        awk -F'\t' 'NF >= 2 { split($2, word, " "); print word[1] }' |
        grep -E '^(f(i?add|i?sub|i?subr|i?mul|i?div|i?divr)p?|fsqrt|fsin|fcos|fsincos|fptan|fpatan|f2xm1|fyl2x|fyl2xp1|fscale|fprem1?|frndint|fxtract|fchs|fabs|fi?comp?|fcompp|fucomi?p?|fucompp|fcomip?|ftst|fxam)[slt]?$' |
        sort | uniq -c | tr '\n' ' ')
    if [ -n "$found" ]; then
        echo "FAIL $lib computes with x87: $found"
        status=1
    fi
done
if [ "$count" -eq 0 ]; then
    echo "FAIL no $pattern files in $dir"
    status=1
fi
[ $status -eq 0 ] && echo "$count $pattern files: no x87 arithmetic"
exit $status
