#!/bin/sh
# compare-hashes.sh reference.txt other.txt...
# Compares the lines of orv-hashes from other targets' builds with a
# reference build's: every run must give the same hash on every target.
# Prints the runs that differ or are missing; exits 1 if there are any.
if [ $# -lt 2 ]; then
    echo "usage: $0 reference.txt other.txt..." >&2
    exit 2
fi
reference="$1"
shift
if [ ! -s "$reference" ]; then
    echo "FAIL $reference is empty or missing"
    exit 1
fi
status=0
runs=$(wc -l < "$reference")
for other in "$@"; do
    if [ ! -s "$other" ]; then
        echo "FAIL $other is empty or missing"
        status=1
        continue
    fi
    if differences=$(diff "$reference" "$other"); then
        echo "same: $other ($runs runs)"
    else
        echo "FAIL $other differs from $reference:"
        echo "$differences"
        status=1
    fi
done
exit $status
