#!/usr/bin/env bash
# The same sources give the same bytes: copies this tree (its files as git sees them, without out/) into
# another folder, with other file times, another time zone and a stricter umask, runs scripts/package
# there (which builds only what ships: the Linux tool, the stub and the Windows tool), and compares the
# stub, both tools and both packages with those of this tree's out/ (scripts/package must have run here,
# with the same SOURCE_DATE_EPOCH: the last commit's time unless set). Ends non-zero with one line per
# file that differs, naming its first differing offset.
# Cost: one more build of the two tools and the stub, 60-90 s on a busy 2-core machine.
source "$(dirname "$0")/../../scripts/common.sh"

fail() { echo "reproducible build: $*" >&2; exit 1; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct) || fail "no SOURCE_DATE_EPOCH and no git history"
fi
export SOURCE_DATE_EPOCH

ls "$OUT"/package/*.deb "$OUT"/package/*.zip >/dev/null 2>&1 || fail "no packages in out/package (run scripts/package)"

second=$(mktemp -d "${TMPDIR:-/tmp}/aksfx-second-build.XXXXXX")
trap 'rm -rf "$second"' EXIT
copy=$second/aksfx

# The tree as it is now (changes not yet committed included), without what git ignores.
log "copying the tree to $copy"
mkdir -p "$copy"
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard) | while IFS= read -r -d '' file; do
  [ -e "$ROOT/$file" ] || continue # deleted but not yet committed
  mkdir -p "$copy/$(dirname "$file")"
  cp -P "$ROOT/$file" "$copy/$file"
done
# A day earlier than anything here: times must not reach the bytes.
find "$copy" -exec touch -h -d '-1 day' {} +

log "the second build, in $copy"
started=$(date +%s)
(umask 077 && cd "$copy" && TZ=America/New_York JOBS=$JOBS scripts/package) >"$second/package.log" 2>&1 \
  || { tail -20 "$second/package.log" >&2; fail "scripts/package failed in the copy ($second/package.log)"; }
log "the second build took $(($(date +%s) - started)) s"

differ=0
for file in build/win32/bin/aksfx32.exe build/win32/bin/aksfx-build.exe build/native/bin/aksfx-build \
  $(cd "$OUT" && ls package/*.deb package/*.zip); do
  if [ ! -f "$OUT/$file" ] || [ ! -f "$copy/out/$file" ]; then
    echo "reproducible build: out/$file is missing in $( [ -f "$OUT/$file" ] && echo the copy || echo this tree)" >&2
    differ=1
  elif ! cmp -s "$OUT/$file" "$copy/out/$file"; then
    echo "reproducible build: out/$file differs: $(cmp "$OUT/$file" "$copy/out/$file" 2>&1 | head -1)" >&2
    differ=1
  else
    log "same bytes: out/$file ($(stat -c %s "$OUT/$file") bytes)"
  fi
done
[ $differ -eq 0 ] || exit 1
log "reproducible build: passed"
