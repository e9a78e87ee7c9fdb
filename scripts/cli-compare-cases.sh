# The cases on which another build of quillrake-cli is compared with the Linux one, and the
# comparison itself; sourced by windows-check.sh and web-check.sh. The sourcing script sets
# SOURCE (the checkout), CMP (the comparison folder with linux/, OTHER/ and common/ in it),
# LINUX_CLI, OTHER (the other side's folder name), OTHER_NAME (its name in messages), and
# defines run NAME [< STDIN] ARGS..., which runs one case on both sides, in their folders,
# keeping standard output in NAME.out, standard error in NAME.err and the exit code in NAME.rc.
# shellcheck shell=bash

# Each side writes its own sample image and language pack and reads them back. The inputs
# made here lie in common/: a copy of the sample image with CR LF and 0x1A bytes at 0x100,
# before the pack table (a text-mode read would shift or cut everything after them), and
# inside the pixels of the first picture of pack 0; and patch lines with CR LF and 0x1A.
run sample sample demo.raw --langpack demo.txt
cp "$CMP/linux/demo.raw" "$CMP/common/demo.raw"
cp "$CMP/common/demo.raw" "$CMP/common/crlf.raw"
printf '\r\n\r\n' | dd of="$CMP/common/crlf.raw" bs=1 seek=$((0x100)) conv=notrunc status=none
printf '\r\n\x1a\n\r' | dd of="$CMP/common/crlf.raw" bs=1 seek=$((0x2250)) conv=notrunc status=none
printf '123456789012345ABCDEFGH...\r\nshort\x1a\r\n123456789012345ABCDEFGHIJKL\n\r\n' \
  >"$CMP/common/patch.vkp"

for img in demo crlf; do
  raw="$img.raw"
  [ "$img" = demo ] || raw="../common/$img.raw"
  run "$img-info" info "$raw"
  run "$img-info-json" info "$raw" --json
  for pack in 0 1 2 3 4; do
    run "$img-list-$pack" list "$raw" --pack "$pack"
    run "$img-list-$pack-json" list "$raw" --pack "$pack" --json
    # The first picture of the pack: column 8 (the decimal address) of the first row.
    address=$("$LINUX_CLI" list "$CMP/common/$img.raw" --pack "$pack" --json | tr -d ' \n' |
      grep -o '"rows":\[\[[^]]*' | cut -d, -f9 | tr -d '"' || true)
    [ -n "$address" ] || continue
    run "$img-show-$pack" show "$raw" "$address" --pack "$pack" --png "$img-show-$pack.png" \
      --preview "$img-preview-$pack.png" --background 3366CC
    run "$img-show-$pack-json" show "$raw" "$address" --pack "$pack" --json
  done
  run "$img-export-all" export "$raw" --out "$img-all" --all --json
  run "$img-export-jobs1" export "$raw" --out "$img-jobs1" --all --jobs 1 --json
  run "$img-export-jobs4" export "$raw" --out "$img-jobs4" --all --jobs 4
  run "$img-export-pack" export "$raw" --out "$img-pack1" --pack 1
  run "$img-menu" menu "$raw" demo.txt
  run "$img-menu-json" menu "$raw" demo.txt --json
done
# Absolute POSIX paths (wine's Z: drive holds /) and a picture encoded back.
run show-absolute show "$CMP/common/demo.raw" 0x44020824 --pack 1 --png rle.png
cp "$CMP/linux/rle.png" "$CMP/common/rle.png"
mkdir -p "$CMP/linux/enc" "$CMP/$OTHER/enc" "$CMP/linux/enc-fresh" "$CMP/$OTHER/enc-fresh"
run encode encode "$CMP/common/rle.png" --out enc --image demo.raw --png enc.png --json
run encode-fresh encode "$CMP/common/rle.png" --out enc-fresh --png enc-fresh.png
# Patch lines with CR LF and 0x1A, from a file and through standard input.
run vkp-file vkp ../common/patch.vkp
run vkp-stdin "<" "$CMP/common/patch.vkp" vkp
run vkp-dash "<" "$CMP/common/patch.vkp" vkp -
# Changing pictures, from PNG files of the suite and of the export above: in their place, moved
# into erased space or to a given address, reduced by the quantiser, with patch texts; an OUT
# that exists already is replaced; refusals write nothing.
S="$SOURCE/tests/data/pngsuite"
WALL="$CMP/linux/demo-all/00_WALLPAPERS"
run replace-place replace demo.raw --pack 1 --id 0201 "$S/basn3p02.png" --out place.raw --json
run replace-place-again replace demo.raw --pack 1 --id 0201 "$S/basn3p02.png" --out place.raw
run replace-free replace demo.raw --pack 1 --index 0 "$WALL/0101.png" --free --out free.raw \
  --patch free.vkp
run replace-free-json replace demo.raw --pack 1 --index 0 "$WALL/0101.png" --free \
  --out free-json.raw --patch free-json.vkp --json
run replace-at replace demo.raw --pack 1 --index 0 "$WALL/0101.png" --at 0x44021400 \
  --out at.raw --json
run replace-fit replace demo.raw --pack 1 --id 0201 "$S/basn2c08.png" --fit --min-quality 0 --out fit.raw \
  --patch fit.vkp --json
run replace-colours replace demo.raw --pack 1 --id 0201 "$WALL/0104.png" --colours 64 --free \
  --out colours.raw --json
run replace-too-many replace demo.raw --pack 1 --index 0 "$WALL/0100.png" --free --out no.raw
run replace-no-room replace demo.raw --pack 1 --id 0201 "$WALL/0104.png" --fit --out no.raw
run replace-itself replace demo.raw --pack 1 --id 0201 "$S/basn3p02.png" --out ./demo.raw
cp "$S/basn3p02.png" "$CMP/common/new.png"
run replace-over-png replace demo.raw --pack 1 --id 0201 ../common/new.png --out x.raw \
  --patch ../common/./new.png
# import: the export --all folder with two pictures changed, one of which needs erased space.
cp -r "$CMP/linux/demo-all" "$CMP/common/changed"
cp "$WALL/0101.png" "$CMP/common/changed/01_ICON_16BIT_V2/0200.png"
cp "$S/basn3p02.png" "$CMP/common/changed/04_SOFTKEYS/0502.png"
printf 'x' >"$CMP/common/changed/notes.txt"
run import-refused import demo.raw ../common/changed --out import.raw
run import import demo.raw ../common/changed --out import.raw --free
run import-json import demo.raw ../common/changed --out import-json.raw --free \
  --patch import.vkp --json
run import-fit import demo.raw ../common/changed --out import-fit.raw --fit --free --json
# A theme: one picture edited, another changed in the image since the export (left alone, by the
# folder's manifest); a digit drawn anew in black and white, and a colour picture the mono kind
# cannot take, which --keep-going leaves to do while it writes the rest (exit status 3).
cp -r "$CMP/linux/demo-all" "$CMP/common/theme"
cp "$S/basn3p02.png" "$CMP/common/theme/04_SOFTKEYS/0502.png"
cp "$CMP/common/theme/03_FONT_DIGITS/0401.png" "$CMP/common/theme/03_FONT_DIGITS/0400.png"
cp "$S/basn2c08.png" "$CMP/common/theme/03_FONT_DIGITS/0402.png"
run theme-changed replace demo.raw --pack 4 --id 0500 "$S/basn0g02.png" --free --out theme-changed.raw
run theme-import import theme-changed.raw ../common/theme --out theme.raw --free --kind mono \
  --keep-going --patch theme.vkp --json
run theme-import-all import theme-changed.raw ../common/theme --out no.raw --free --kind mono
run theme-import-fit import theme-changed.raw ../common/theme --out theme-fit.raw --fit --free \
  --keep-going --json
# A grey picture dithered into a mono bitmap; an address as messages print it, without 0x; the
# list of an image with a moved picture (no gap that wraps).
run replace-dither replace demo.raw --pack 0 --id 0103 "$S/basn0g08.png" --dither --free \
  --out dither.raw --json
run replace-at-hex replace demo.raw --pack 1 --index 0 "$WALL/0101.png" --at 44021400 \
  --out at-hex.raw
run list-moved list free.raw --pack 1 --json
# The theme's patch applied, taken back and refused when applied already; two images compared;
# the map of an image.
run apply-theme apply theme-changed.raw theme.vkp --out apply.raw --json
run apply-revert apply apply.raw theme.vkp --revert --out revert.raw
run apply-again apply apply.raw theme.vkp --out no.raw
run diff-theme diff demo.raw theme.raw
run diff-theme-json diff theme-changed.raw theme.raw --json
run diff-same diff theme-changed.raw revert.raw
run diff-sheet diff demo.raw theme.raw --sheet sheet.png
run map map theme.raw
run map-png map free.raw --png map.png
run map-json map free.raw --json
# Paths beyond ASCII, and failures.
run utf8-sample sample "Bild-äΩ€.raw"
run utf8-export export "Bild-äΩ€.raw" --out "Ausgabe-äΩ€" --all
cp "$S/basn3p02.png" "$CMP/common/Neu-äΩ€.png"
run utf8-replace replace "Bild-äΩ€.raw" --pack 4 --id 0502 "../common/Neu-äΩ€.png" --free \
  --out "Ausgabe-äΩ€/Neu-äΩ€.raw" --patch "Ausgabe-äΩ€/Neu-äΩ€.vkp" --json
cp "$S/basn3p02.png" "$CMP/linux/Ausgabe-äΩ€/04_SOFTKEYS/0502.png"
cp "$S/basn3p02.png" "$CMP/$OTHER/Ausgabe-äΩ€/04_SOFTKEYS/0502.png"
run utf8-import import "Bild-äΩ€.raw" "Ausgabe-äΩ€" --out "Ausgabe-äΩ€/Import-äΩ€.raw" --free \
  --json
run missing info missing.raw
run bad-pack list demo.raw --pack 23
run bad-address show demo.raw 0xZZ
run no-command

# A case that fails alike on both sides compares equal: the cases that change pictures must end
# as meant, and the quantiser must have had colours to reduce.
for want in replace-place=0 replace-place-again=0 replace-free=0 replace-free-json=0 \
  replace-at=0 replace-fit=0 replace-colours=0 replace-too-many=1 replace-no-room=1 \
  replace-itself=1 replace-over-png=1 import-refused=1 import=0 import-json=0 import-fit=0 \
  utf8-replace=0 utf8-import=0 demo-export-jobs1=0 demo-export-jobs4=0 theme-changed=0 \
  theme-import=3 theme-import-all=1 theme-import-fit=0 replace-dither=0 replace-at-hex=0 \
  apply-theme=0 apply-revert=0 apply-again=1 diff-theme=1 diff-theme-json=1 diff-same=0 diff-sheet=1 map=0 \
  map-json=0 map-png=0; do
  if [ "$(cat "$CMP/linux/${want%=*}.rc")" != "${want#*=}" ]; then
    echo "Case ${want%=*} no longer exits ${want#*=}: see $CMP/linux/${want%=*}.err" >&2
    exit 1
  fi
done
if ! grep -q '"colours": 64' "$CMP/linux/replace-colours.out"; then
  echo "Case replace-colours no longer reduces its picture to 64 colours" >&2
  exit 1
fi
if ! grep -q '"04_SOFTKEYS/0500.png"' "$CMP/linux/theme-import.out" ||
  ! grep -q '"file": "03_FONT_DIGITS/0402.png"' "$CMP/linux/theme-import.out"; then
  echo "Case theme-import no longer leaves 0500 alone and 0402 to do" >&2
  exit 1
fi

# The bytes written at 0x2250 must change a picture, or the comparison could not see them.
if cmp -s "$CMP/linux/demo-all/00_WALLPAPERS/0100.png" "$CMP/linux/crlf-all/00_WALLPAPERS/0100.png"
then
  echo "The CR LF bytes of crlf.raw no longer change a picture: move them into one" >&2
  exit 1
fi

if ! diff -r "$CMP/linux" "$CMP/$OTHER"; then
  echo "The $OTHER_NAME's outputs differ from the Linux CLI's" >&2
  exit 1
fi
files=$(find "$CMP/linux" -type f | wc -l)
pngs=$(find "$CMP/linux" -type f -name '*.png' | wc -l)
echo "$OTHER_NAME: $files outputs ($pngs PNG files) identical to the Linux CLI's"
