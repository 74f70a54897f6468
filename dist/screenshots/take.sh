#!/usr/bin/env bash
# Retakes main-window.png: the built or installed window, under Xvfb, with the sample books
# listed and the first one's text in the pane, reduced to few colours to stay small.
#   dist/screenshots/take.sh [path/to/vocalyre] [home folder to show]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../../build/src/vocalyre}")"
home="${2:-/home/reader}"
made_home=0
if [ ! -e "$home" ]; then mkdir -p "$home"; made_home=1; fi
work="$(mktemp -d)"
cleanup() {
    rm -rf "$work"
    if [ "$made_home" = 1 ]; then rm -rf "$home"; fi
}
trap cleanup EXIT

data="$(dirname "$program")"
[ -d "$data/Samples" ] || data="$(dirname "$program")/../share/vocalyre"
mkdir -p "$home/Books" "$home/Desktop" "$work/tmp" "$work/config/Brindlewick"
# A voice the reader of the software centre understands: English (Great Britain).
voice=$(espeak-ng --voices | awk 'NR > 1 && $4 == "English_(Great_Britain)" {print NR - 2}')
printf '[Vocalyre]\nCombo1=%s\n' "${voice:-0}" >"$work/config/Brindlewick/Vocalyre.conf"
cp "$data"/Samples/*.epub "$home/Books/"

cat >"$work/shoot.sh" <<SHOOT
set -euo pipefail
export HOME="$home" XDG_CONFIG_HOME="$work/config" TEMP="$work/tmp" LANG=en_GB.UTF-8
"$program" "$home/Books/The Lamplighter of Fenwick Row.epub" "$home/Books" &
pid=\$!
id=""
for _ in \$(seq 1 120); do
    sleep 0.5
    id=\$(xwininfo -root -tree | awk '/"Vocalyre": \("vocalyre"/ {print \$1; exit}')
    [ -n "\$id" ] && break
done
sleep 15   # the first paint unpacks the converter, then calibre converts the book
import -window "\$id" "$work/shot.png"
kill \$pid
wait \$pid || true
SHOOT
xvfb-run -a -s "-screen 0 1280x720x24" bash "$work/shoot.sh"
/usr/bin/convert "$work/shot.png" -colors 64 -strip "PNG8:$here/main-window.png"
ls -l "$here/main-window.png"
