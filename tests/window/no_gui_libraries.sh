#!/usr/bin/env bash
# The program links no GUI library: GTK and WebKitGTK are reached only through the window
# module, which the program loads at run time. The module itself must name them, so the
# pattern is known to find what it looks for.
# Usage: no_gui_libraries.sh <tarnwick binary> <window module>
set -euo pipefail
gui='lib(gtk|gdk|webkit|javascriptcore|soup)'

program=$(ldd "$1")
grep -q 'libc\.so' <<<"$program" || { echo "FAIL: ldd gave no libraries for $1" >&2; exit 1; }
if found=$(grep -E "$gui" <<<"$program"); then
  echo "FAIL: $1 links GUI libraries:" >&2
  echo "$found" >&2
  exit 1
fi
module=$(ldd "$2")
for name in libgtk-3 libwebkit2gtk; do
  grep -q "$name" <<<"$module" || { echo "FAIL: the window module does not name $name" >&2; exit 1; }
done
echo "$1 links $(grep -c '=>' <<<"$program") libraries, none of them a GUI library"
