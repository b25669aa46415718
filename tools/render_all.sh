#!/bin/sh
# Renders one PNG per built deliverable: render_all.sh <build-dir> [out-dir]
# Each plug-in gets 30 frames of the moving test pattern at 640x360, 32-bit.
set -u

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 <build-dir> [out-dir]" >&2
    exit 2
fi
build_dir=$1
out_dir=${2:-$build_dir/renders}
render="$build_dir/tools/orv-render"
plugin_dir="$build_dir/plugins"

if [ ! -x "$render" ]; then
    echo "$0: $render not found; build the orv-render target first" >&2
    exit 1
fi
if [ ! -d "$plugin_dir" ]; then
    echo "$0: no plug-in directory $plugin_dir; build the plug-ins first" >&2
    exit 1
fi
mkdir -p "$out_dir" || exit 1

failed=0
rendered=0
for library in "$plugin_dir"/*.so; do
    [ -e "$library" ] || continue
    name=$(basename "$library" .so)
    [ "$name" = "OrvPassThrough" ] && continue
    if ORV_PLUGIN_DIR="$plugin_dir" "$render" --plugin "$name" --width 640 --height 360 --depth 32 \
        --frames 30 --out "$out_dir/$name.png" >/dev/null; then
        echo "$out_dir/$name.png"
        rendered=$((rendered + 1))
    else
        echo "$0: rendering $name failed" >&2
        failed=$((failed + 1))
    fi
done

if [ $rendered -eq 0 ] && [ $failed -eq 0 ]; then
    echo "$0: no deliverables in $plugin_dir" >&2
    exit 1
fi
echo "$rendered rendered, $failed failed, in $out_dir"
[ $failed -eq 0 ]
