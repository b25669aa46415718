#!/bin/sh
# Every built plug-in exports exactly one symbol: plugMain.
dir="$1"
status=0
count=0
for lib in "$dir"/*.so; do
    count=$((count + 1))
    exports=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
    if [ "$exports" != "plugMain " ]; then
        echo "FAIL $lib exports: $exports"
        status=1
    fi
done
if [ "$count" -eq 0 ]; then
    echo "FAIL no plug-ins in $dir"
    status=1
fi
[ $status -eq 0 ] && echo "$count plug-ins export plugMain only"
exit $status
