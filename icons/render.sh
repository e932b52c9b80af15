#!/usr/bin/env bash
# Renders icon.svg into every icon file the program and its packages use:
#   png/<n>x<n>.png for n in 16 20 24 32 40 48 64 96 128 256 (the hicolor theme sizes),
#   32x32.png, 128x128.png, 128x128@2x.png (256 px),
#   icon.ico (the ten PNG images, PNG-compressed entries), icon.icns.
# Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and python3.
# The outputs are committed; run this again after editing icon.svg.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

sizes=(16 20 24 32 40 48 64 96 128 256)
mkdir -p png
for n in "${sizes[@]}"; do
  rsvg-convert --width "$n" --height "$n" --keep-aspect-ratio icon.svg --output "png/${n}x${n}.png"
done
cp png/32x32.png 32x32.png
cp png/128x128.png 128x128.png
cp png/256x256.png 128x128@2x.png

# ICO: a 6-byte header, one 16-byte entry per image, then the PNG files as they are.
# Width/height bytes hold 0 for 256 px.
python3 - "${sizes[@]}" <<'PY'
import struct, sys
sizes = [int(s) for s in sys.argv[1:]]
images = [open(f"png/{n}x{n}.png", "rb").read() for n in sizes]
out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
offset = 6 + 16 * len(images)
for n, data in zip(sizes, images):
    dim = 0 if n >= 256 else n
    out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for data in images:
    out += data
open("icon.ico", "wb").write(out)
PY

# ICNS takes only its own fixed sizes.
rm -f icon.icns
png2icns icon.icns png/16x16.png png/32x32.png png/48x48.png png/128x128.png png/256x256.png >/dev/null
echo "rendered ${#sizes[@]} sizes, icon.ico and icon.icns"
