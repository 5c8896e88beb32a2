#!/usr/bin/env bash
# The release packages of out/package/ (scripts/package) as a distributor gets them:
#   package_test.sh deb   the Debian package installed by dpkg into a throw-away root (--root, with its
#                         own empty package database; the libraries it depends on are this machine's):
#                         its files, its fields (no Wine, no cross compiler), its tool's --version, and
#                         a self-extracting file made by that tool from a folder without --stub
#   package_test.sh zip   the Windows zip unpacked: its files, and a self-extracting file made under Wine
#                         by its aksfx-build.exe from a folder without --stub
# Either way the file passes --inspect and, run silently under 32-bit Wine (setup.exe /S FOLDER), ends with
# exit code 0 and extracts exactly the folder it was made from. Ends non-zero with one line naming the
# step that failed. Where this machine runs no 32-bit programs the whole test runs in the virtual machine
# (scripts/vm), like the demo.
source "$(dirname "$0")/../../scripts/common.sh"

kind=${1:-}
case $kind in deb | zip) ;; *) echo "usage: $0 deb|zip" >&2; exit 2 ;; esac

if uses_vm && [ "${2:-}" != --here ]; then
  log "package test ($kind): $VM_ROUTE"
  mkdir -p "$OUT/package-vm-$kind"
  exec "$ROOT/scripts/vm" --timeout 1200 --log "$OUT/package-vm-$kind/console.log" \
    --results "$OUT/package-vm-$kind" -- tests/package/package_test.sh "$kind" --here
fi

fail() { echo "package test ($kind): $*" >&2; stop_wine; exit 1; }

VERSION=$(sed -n 's/^#define AKSFX_VERSION "\(.*\)"$/\1/p' "$NATIVE_BUILD/generated/aksfx_version.h")
[ -n "$VERSION" ] || fail "no version in $NATIVE_BUILD/generated/aksfx_version.h (run scripts/package)"
work=$(mktemp -d "${TMPDIR:-/tmp}/aksfx-package-$kind.XXXXXX")
trap 'rm -rf "$work"' EXIT
payload=$ROOT/samples/demo

# Lists a tree's files and folders, one relative path a line, sorted.
tree_list() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }

expect_files() {
  local root=$1 expected=$2 got
  got=$(tree_list "$root")
  [ "$got" = "$expected" ] || fail "the package holds other files than it should:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got"))"
}

# Runs FILE silently under Wine into a fresh folder and compares that folder with the payload.
extracts_under_wine() {
  local exe=$1 target=$work/target code=0
  rm -rf "$target" && mkdir -p "$target"
  log "running $(basename "$exe") /S $(winepath -w "$target")"
  timeout 600 wine "$exe" /S "$(winepath -w "$target")" >"$work/run.log" 2>&1 || code=$?
  case $code in
    0) ;;
    124) fail "$(basename "$exe") did not end within 600 s" ;;
    *) fail "$(basename "$exe") /S ended with exit code $code: $(tail -3 "$work/run.log")" ;;
  esac
  [ -n "$(ls -A "$target")" ] || fail "$(basename "$exe") /S extracted nothing"
  diff -r "$payload" "$target" >"$work/diff.txt" 2>&1 \
    || fail "what $(basename "$exe") extracted differs from $payload: $(head -1 "$work/diff.txt")"
  log "extracted $(find "$target" -type f | wc -l) files, the same as $payload"
}

# --inspect of a file made without --stub: every check passes (its exit status), the PE checksum the
# tool wrote matches, and the stub's version resource and the tool's version are the release's.
inspects_clean() {
  local report=$1
  grep -q '^  header CRC:      ok ' "$report" || fail "--inspect: $(grep 'header CRC:' "$report")"
  grep -q '^  PE checksum:     0x[0-9A-F]* (matches)' "$report" || fail "--inspect: $(grep 'PE checksum:' "$report")"
  grep -q '^  version: fixed FileVersion '"$VERSION"'\.0, ' "$report" \
    || fail "--inspect shows no version resource of $VERSION: $(grep 'version:' "$report" | head -2)"
  [ "$(tail -1 "$report" | tr -d '\r')" = "inspected by aksfx-build $VERSION" ] \
    || fail "--inspect does not end with the tool's version: $(tail -1 "$report")"
}

setup_wine >&2
if [ "$kind" = deb ]; then
  deb=$OUT/package/aksfx_${VERSION}_$(dpkg --print-architecture).deb
  [ -f "$deb" ] || fail "no $deb (run scripts/package)"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6 zlib1g libdeflate0 liblzma5 libssl3; do
    [[ ", $depends" == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
  done
  if grep -Eiq 'wine|mingw|cmake|gcc-[0-9]|g\+\+' <<<"$depends"; then fail "Depends names build or Wine packages: $depends"; fi
  [ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "Version is $(dpkg-deb -f "$deb" Version), not $VERSION"
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # The root's database knows none of the libraries the package depends on: they are the host's.
  dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 \
    || fail "dpkg could not install $deb into $root: $(tail -2 "$work/dpkg.log")"
  [ "$(dpkg --root="$root" -s aksfx 2>/dev/null | sed -n 's/^Status: //p')" = "install ok installed" ] \
    || fail "dpkg does not list aksfx as installed in $root"
  rm -rf "$root/var"
  expect_files "$root" "./usr
./usr/bin
./usr/bin/aksfx-build
./usr/share
./usr/share/aksfx
./usr/share/aksfx/aksfx32.exe
./usr/share/doc
./usr/share/doc/aksfx
./usr/share/doc/aksfx/README.md.gz
./usr/share/doc/aksfx/changelog.Debian.gz
./usr/share/doc/aksfx/changelog.gz
./usr/share/doc/aksfx/copyright
./usr/share/man
./usr/share/man/man1
./usr/share/man/man1/aksfx-build.1.gz"
  grep -q '^License: Expat$' "$root/usr/share/doc/aksfx/copyright" || fail "the copyright file names no licence"
  zcat "$root/usr/share/doc/aksfx/changelog.Debian.gz" | head -1 | grep -q "^aksfx ($VERSION) " \
    || fail "changelog.Debian.gz does not start at $VERSION"
  tool=$root/usr/bin/aksfx-build
  [ "$("$tool" --version)" = "aksfx-build $VERSION" ] || fail "--version says \"$("$tool" --version)\""
  "$tool" --folder 'C:\Voorbeeld' -o "$work/setup.exe" "$payload" 2>"$work/build.log" \
    || fail "the installed tool could not build from a folder without --stub: $(cat "$work/build.log")"
  "$tool" --inspect "$work/setup.exe" >"$work/inspect.txt" || fail "--inspect: $(tail -1 "$work/inspect.txt")"
  inspects_clean "$work/inspect.txt"
else
  zip=$OUT/package/aksfx-$VERSION-win32.zip
  [ -f "$zip" ] || fail "no $zip (run scripts/package)"
  unzip -q "$zip" -d "$work/unzipped"
  dir=$work/unzipped/aksfx-$VERSION-win32
  expect_files "$work/unzipped" "./aksfx-$VERSION-win32
./aksfx-$VERSION-win32/LICENSE.txt
./aksfx-$VERSION-win32/README.txt
./aksfx-$VERSION-win32/aksfx-build.exe
./aksfx-$VERSION-win32/aksfx32.exe"
  for text in README.txt LICENSE.txt; do
    [ "$(grep -c $'\r$' "$dir/$text")" = "$(wc -l <"$dir/$text")" ] || fail "$text has lines without CRLF"
  done
  tool=$dir/aksfx-build.exe
  version=$(timeout 300 wine "$tool" --version 2>"$work/wine.log" | tr -d '\r') || true
  [ "$version" = "aksfx-build $VERSION" ] || fail "aksfx-build.exe --version says \"$version\": $(tail -2 "$work/wine.log")"
  timeout 300 wine "$tool" --folder 'C:\Voorbeeld' -o "$(winepath -w "$work/setup.exe")" "$(winepath -w "$payload")" \
    >"$work/build.log" 2>&1 || fail "aksfx-build.exe could not build from a folder without --stub: $(tail -2 "$work/build.log")"
  timeout 300 wine "$tool" --inspect "$(winepath -w "$work/setup.exe")" >"$work/inspect.txt" 2>"$work/wine.log" \
    || fail "aksfx-build.exe --inspect: $(tail -1 "$work/inspect.txt")"
  inspects_clean "$work/inspect.txt"
fi
extracts_under_wine "$work/setup.exe"
stop_wine
log "package test ($kind): passed"
