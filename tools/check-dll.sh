#!/bin/sh
# Reads every DLL's export and import tables (objdump -p) and fails on any
# export but plugMain or any import outside the system DLLs below.
#   KERNEL32  loading, threads, memory, environment: every Windows program
#   USER32    the modal message box (MessageBoxA)
#   msvcrt    the C runtime that ships with every Windows since 2000
# The C++ runtime, libgcc and winpthread are linked in, so any other import
# (libstdc++-6, libgcc_s_*, libwinpthread-1, ...) would make the DLL fail
# to load on a machine without mingw's DLLs.
# Usage: check-dll.sh DIR [OBJDUMP]
dir="$1"
objdump="${2:-objdump}"
allowed=" kernel32.dll user32.dll msvcrt.dll "
status=0
count=0
for dll in "$dir"/*.dll; do
    [ -e "$dll" ] || continue
    count=$((count + 1))
    table=$("$objdump" -p "$dll") || { echo "FAIL $dll: objdump cannot read it"; status=1; continue; }
    # Names follow the "[Ordinal/Name Pointer] Table" heading up to the
    # next blank line.
    exports=$(printf '%s\n' "$table" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
        on && NF == 0 {on = 0} on {print $NF}' | sort | tr '\n' ' ')
    if [ "$exports" != "plugMain " ]; then
        echo "FAIL $dll exports: $exports"
        status=1
    fi
    imports=$(printf '%s\n' "$table" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
    for import in $imports; do
        case "$allowed" in
        *" $import "*) ;;
        *) echo "FAIL $dll imports $import"; status=1 ;;
        esac
    done
done
if [ "$count" -eq 0 ]; then
    echo "FAIL no DLLs in $dir"
    status=1
fi
[ $status -eq 0 ] && echo "$count DLLs export plugMain only and import system DLLs only"
exit $status
