#!/usr/bin/env bash
# scripts/run, the first command a newcomer types, needs nothing beyond the run profile of
# scripts/install-deps: its build is made afresh (build-run/) and started, then every header the
# compiler read and every library the linker took is traced to the Debian package that holds
# it, which must be one the run profile pulls in.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d)
runPid=
cleanup() {
  # scripts/run ends by becoming the program; before that, its build may still run.
  if [[ -n $runPid ]]; then
    pkill -P "$runPid" 2>/dev/null || true
    kill "$runPid" 2>/dev/null || true
    wait "$runPid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf build-run
port=$((20000 + RANDOM % 30000))
env -u DISPLAY -u WAYLAND_DISPLAY TARNWICK_DATA_DIR="$work/data" TARNWICK_PORT=$port \
  TARNWICK_NO_BROWSER=1 scripts/run >"$work/run.log" 2>&1 &
runPid=$!
for ((i = 0; i < 1200; i++)); do
  curl -fsS -m 2 -o /dev/null "http://127.0.0.1:$port/api/state" 2>/dev/null && break
  kill -0 "$runPid" 2>/dev/null || { cat "$work/run.log"; fail "scripts/run ended"; }
  sleep 0.5
done
curl -fsS -m 2 -o /dev/null "http://127.0.0.1:$port/api/state" ||
  { cat "$work/run.log"; fail "the program of scripts/run does not answer"; }
echo "scripts/run built and started build-run/tarnwick; it answers on port $port"

# Headers, from the compiler's dependency files; libraries, from the link lines.
find build-run -name '*.d' -exec cat {} + | tr ' \\' '\n\n' | grep '^/' |
  grep -v "^$root/" | sort -u >"$work/files"
find build-run -name link.txt -exec cat {} + | tr ' ' '\n' >"$work/link"
grep -E '^/.*\.(so|a)(\.[0-9]+)*$' "$work/link" | grep -v "^$root/" >>"$work/files" || true
for lib in $(sed -nE 's/^-l([A-Za-z0-9_+.-]+)$/\1/p' "$work/link" | sort -u); do
  path=$(g++ -print-file-name="lib$lib.so")
  [[ $path == /* ]] || path=$(g++ -print-file-name="lib$lib.a")
  [[ $path == /* ]] && echo "$path" >>"$work/files"
done
sort -u -o "$work/files" "$work/files"
[[ -s $work/files ]] || fail "no dependency files in build-run"

scripts/install-deps --closure run >"$work/closure"
# The package of each file: dpkg knows a file by the path it was installed at, which on a
# merged /usr may be the one through /lib or /bin, or the file a link leads to. One dpkg call
# for all of them first, then one per file it did not know.
declare -A ownerOf=()
while IFS= read -r line; do
  [[ $line == diversion* ]] && continue
  ownerOf[${line#*: }]=${line%%: *}
done < <(xargs -d '\n' dpkg -S <"$work/files" 2>/dev/null || true)
unowned=() outside=() owners=()
while read -r file; do
  owner=${ownerOf[$file]:-}
  if [[ -z $owner ]]; then
    for candidate in "$(realpath -m "$file")" "$file"; do
      for form in "$candidate" "${candidate/#\/usr\/lib\//\/lib\/}" "${candidate/#\/usr\/bin\//\/bin\/}"; do
        owner=$(dpkg -S "$form" 2>/dev/null | grep -v '^diversion' | head -n1 | sed -E 's/: .*//') || true
        [[ -n $owner ]] && break 2
      done
    done
  fi
  if [[ -z $owner ]]; then
    unowned+=("$file")
    continue
  fi
  found=0
  for package in ${owner//,/ }; do
    package=${package%%:*}
    owners+=("$package")
    grep -qxF "$package" "$work/closure" && found=1
  done
  [[ $found == 1 ]] || outside+=("$file ($owner)")
done <"$work/files"

mapfile -t owners < <(printf '%s\n' "${owners[@]}" | sort -u)
echo "the build read $(wc -l <"$work/files") files outside the tree, from ${#owners[@]} packages:" \
  "${owners[*]}"
if [[ ${#unowned[@]} -gt 0 ]]; then
  printf 'FAIL: not from a Debian package: %s\n' "${unowned[@]}" >&2
fi
if [[ ${#outside[@]} -gt 0 ]]; then
  printf 'FAIL: from a package outside the run profile: %s\n' "${outside[@]}" >&2
fi
[[ ${#unowned[@]} -eq 0 && ${#outside[@]} -eq 0 ]] || exit 1
echo "run profile: every one of them is among the $(wc -l <"$work/closure") packages it pulls in"
