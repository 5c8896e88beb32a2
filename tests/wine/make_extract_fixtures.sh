#!/usr/bin/env bash
# Extraction tests, Linux side.
#   make_extract_fixtures.sh BIN setup     makes BIN/fixtures/extract: one payload folder, ZIP archives of it
#                                          from independent producers (Info-ZIP zip with and without -e,
#                                          7z with ZipCrypto and with AES, Python's zipfile seekable and
#                                          streamed, LZMA from 7z and Python), and what Linux unzip (7z for AES
#                                          and LZMA) extracts from each
#                                          (ref/NAME), the oracle of the Windows test; then a 64 KiB tmpfs on drive Q: (a full disk)
#   make_extract_fixtures.sh BIN cleanup   unmounts the tmpfs and removes the drive Q: mapping
# Run with the same TZ as the Windows test: DOS times are local time on both sides.
set -euo pipefail
bin=$(cd "$1" && pwd)
action=$2
prefix=${WINEPREFIX:-$HOME/.wine}
dir=$bin/fixtures/extract
full=$bin/fixtures/extract-full-disk
link=$prefix/dosdevices/q:
export LC_ALL=C.UTF-8

unmount_full_disk() {
  if mountpoint -q "$full" 2>/dev/null; then
    umount "$full"
  fi
  if [ "$(readlink "$link" 2>/dev/null)" = "$full" ]; then
    rm -f "$link"
  fi
  rm -f "$dir/full-disk-ready"
}

case $action in
setup)
  unmount_full_disk
  rm -rf "$dir"
  mkdir -p "$dir/ref"
  python3 - "$dir" <<'PY'
import io, os, random, sys, time, zipfile
out = sys.argv[1]
rng = random.Random(4)  # fixed seed: the same payload on every run
# Local times (the TZ of the run); one in summer time and one in winter time, all on even seconds.
summer = time.mktime((2019, 7, 14, 12, 34, 56, 0, 0, -1))
winter = time.mktime((2020, 1, 15, 8, 2, 4, 0, 0, -1))

def put(rel, data, when=winter):
    path = os.path.join(out, "payload", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(data)
    os.utime(path, (when, when))

words = [b"zelf", b"uitpakken", b"archief", b"map", b"bestand", b"Arklet", b"\r\n", b"tekst", b"0123"]
put("readme.txt", b"Hallo wereld\r\n" * 40)
put("docs/guide.txt", b" ".join(rng.choice(words) for _ in range(30000)), summer)
put("docs/deep/nested/note.txt", b"diep\r\n")
put("random.bin", bytes(rng.getrandbits(8) for _ in range(300000)))
put("one-byte.bin", b"\x00")
put("exact-2048.bin", bytes(rng.getrandbits(8) for _ in range(2048)), summer)
put("empty.txt", b"")
os.makedirs(os.path.join(out, "payload", "emptydir"), exist_ok=True)

# Python's zipfile, seekable: deflated and stored entries, an empty file, a folder entry, Unicode names.
def info(name, when, method):
    i = zipfile.ZipInfo(name, time.localtime(when)[:6])
    i.compress_type = method
    return i
src = lambda rel: open(os.path.join(out, "payload", rel), "rb").read()
with zipfile.ZipFile(os.path.join(out, "python.zip"), "w") as z:
    z.writestr(info("readme.txt", winter, zipfile.ZIP_DEFLATED), src("readme.txt"))
    z.writestr(info("leeg/", winter, zipfile.ZIP_STORED), b"")
    z.writestr(info("Ünïcødé map/日本語 ñ €.txt", summer, zipfile.ZIP_DEFLATED), "Ünïcødé\r\n".encode() * 50)
    z.writestr(info("random.bin", winter, zipfile.ZIP_STORED), src("random.bin"))
    z.writestr(info("empty.txt", summer, zipfile.ZIP_DEFLATED), b"")
    z.writestr(info("docs/guide.txt", summer, zipfile.ZIP_DEFLATED), src("docs/guide.txt"))

# Streamed: written to a stream that cannot seek, so every entry has flag bit 3 and a data descriptor.
class Unseekable(io.RawIOBase):
    def __init__(self): self.buffer = bytearray()
    def writable(self): return True
    def seekable(self): return False
    def write(self, b): self.buffer += b; return len(b)
stream = Unseekable()
with zipfile.ZipFile(stream, "w") as z:
    with z.open(info("streamed/deflated.txt", summer, zipfile.ZIP_DEFLATED), "w") as f:
        f.write(src("docs/guide.txt"))
    with z.open(info("streamed/stored.bin", winter, zipfile.ZIP_STORED), "w") as f:
        f.write(src("random.bin")[:70000])
    with z.open(info("streamed/empty.txt", winter, zipfile.ZIP_DEFLATED), "w") as f:
        pass
open(os.path.join(out, "python-stream.zip"), "wb").write(stream.buffer)
PY
  # Info-ZIP and 7z get a Unicode name too: Info-ZIP here stores UTF-8 names without flag bit 11, which
  # the building tool keeps as UTF-8. -X and -mtc=off leave out the precise time fields, so unzip, like
  # the stub, goes by the DOS time.
  unicode_name=$'docs/caf\xc3\xa9 menu.txt'
  printf 'menu\r\n' > "$dir/payload/$unicode_name"
  touch -d '2021-02-03 04:05:06' "$dir/payload/$unicode_name"
  (cd "$dir/payload" && zip -q -r -X ../infozip.zip . && zip -q -r -X -e -P 'geheim 123' ../infozip-enc.zip .)
  (cd "$dir/payload" && 7z a -tzip -mem=ZipCrypto -mtc=off -mx=9 -p'geheim 123' ../7z-enc.zip . >/dev/null)
  for name in infozip infozip-enc 7z-enc python python-stream; do
    unzip -q -P 'geheim 123' "$dir/$name.zip" -d "$dir/ref/$name"
  done

  # AES: 7z writes AE-2 entries (no CRC) with each key size, deflated and stored. unzip cannot read them,
  # so 7z extracts the references; like the stub, it dates files with the time-zone bias in force now.
  # 7z-ae1 is 7z-aes256 turned into AE-1: version 1 in every 0x9901 record and the real CRC-32 in both
  # headers, which the stub then checks as well. 7z-mixed holds AES, traditionally encrypted and plain
  # entries under one password.
  (cd "$dir/payload" && 7z a -tzip -mem=AES128 -mtc=off -mx=9 -p'geheim 123' ../7z-aes128.zip . >/dev/null \
    && 7z a -tzip -mem=AES192 -mtc=off -mx=5 -p'geheim 123' ../7z-aes192.zip . >/dev/null \
    && 7z a -tzip -mem=AES256 -mtc=off -mx=9 -p'geheim 123' ../7z-aes256.zip . >/dev/null \
    && 7z a -tzip -mem=AES256 -mtc=off -mx=0 -p'geheim 123' ../7z-aes256-store.zip . >/dev/null \
    && 7z a -tzip -mem=AES256 -mtc=off -p'geheim 123' ../7z-mixed.zip docs >/dev/null \
    && 7z a -tzip -mem=ZipCrypto -mtc=off -p'geheim 123' ../7z-mixed.zip readme.txt one-byte.bin >/dev/null \
    && 7z a -tzip -mtc=off ../7z-mixed.zip random.bin empty.txt >/dev/null)
  python3 - "$dir" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]
data = bytearray(open(os.path.join(out, "7z-aes256.zip"), "rb").read())
def to_ae1(at, name_at, name_length, extra_at, extra_length):
    name = bytes(data[name_at:name_at + name_length]).decode()
    path = os.path.join(out, "payload", name)
    crc = zlib.crc32(open(path, "rb").read()) if os.path.isfile(path) else 0
    struct.pack_into("<I", data, at, crc)
    extra = extra_at
    while extra + 4 <= extra_at + extra_length:
        field, size = struct.unpack_from("<HH", data, extra)
        if field == 0x9901:
            struct.pack_into("<H", data, extra + 4, 1)
        extra += 4 + size
# The records are found through the central directory (no comment after the end record), never by a
# search that could match inside encrypted data.
end = len(data) - 22
count, = struct.unpack_from("<H", data, end + 10)
at, = struct.unpack_from("<I", data, end + 16)
for _ in range(count):
    n, e, c = struct.unpack_from("<HHH", data, at + 28)
    local, = struct.unpack_from("<I", data, at + 42)
    to_ae1(at + 16, at + 46, n, at + 46 + n, e)
    ln, le = struct.unpack_from("<HH", data, local + 26)
    to_ae1(local + 14, local + 30, ln, local + 30 + ln, le)
    at += 46 + n + e + c
open(os.path.join(out, "7z-ae1.zip"), "wb").write(data)
PY
  for name in 7z-aes128 7z-aes192 7z-aes256 7z-aes256-store 7z-ae1 7z-mixed; do
    7z x -p'geheim 123' -o"$dir/ref/$name" "$dir/$name.zip" >/dev/null
  done

  # LZMA (method 14). 7z and Python's zipfile write it with flag bit 1 (an end marker follows);
  # python-lzma-unflagged is python-lzma with that flag cleared over the same streams, 7z-lzma-wide has
  # the widest model (lc 8, lp 4, pb 4) and a 4 KiB dictionary that the larger files wrap many times.
  # unzip reads no LZMA: 7z extracts the references.
  (cd "$dir/payload" && 7z a -tzip -mm=LZMA -mtc=off -mx=9 ../7z-lzma.zip . >/dev/null \
    && 7z a -tzip -mm=LZMA:lc=8:lp=4:pb=4:d=4k -mtc=off ../7z-lzma-wide.zip . >/dev/null \
    && 7z a -tzip -mm=LZMA -mem=AES256 -mtc=off -p'geheim 123' ../7z-lzma-aes.zip . >/dev/null)
  python3 - "$dir" <<'PY'
import lzma, os, random, struct, sys, time, zipfile, zlib
out = sys.argv[1]
src = lambda rel: open(os.path.join(out, "payload", rel), "rb").read()
summer = time.mktime((2019, 7, 14, 12, 34, 56, 0, 0, -1))
winter = time.mktime((2020, 1, 15, 8, 2, 4, 0, 0, -1))
def info(name, when):
    i = zipfile.ZipInfo(name, time.localtime(when)[:6])
    i.compress_type = zipfile.ZIP_LZMA
    return i
with zipfile.ZipFile(os.path.join(out, "python-lzma.zip"), "w") as z:
    for rel, when in (("readme.txt", winter), ("docs/guide.txt", summer), ("random.bin", winter),
                      ("one-byte.bin", summer), ("empty.txt", winter)):
        z.writestr(info(rel, when), src(rel))
    z.writestr(zipfile.ZipInfo("leeg/", time.localtime(winter)[:6]), b"")
# The same archive with flag bit 1 cleared in every header, found through the central directory.
data = bytearray(open(os.path.join(out, "python-lzma.zip"), "rb").read())
end = len(data) - 22
count, = struct.unpack_from("<H", data, end + 10)
at, = struct.unpack_from("<I", data, end + 16)
for _ in range(count):
    n, e, c = struct.unpack_from("<HHH", data, at + 28)
    local, = struct.unpack_from("<I", data, at + 42)
    for flags in (at + 8, local + 6):
        struct.pack_into("<H", data, flags, struct.unpack_from("<H", data, flags)[0] & ~2)
    at += 46 + n + e + c
open(os.path.join(out, "python-lzma-unflagged.zip"), "wb").write(data)

# Local records of b.txt (method 14, flag bit 1, 12:00 on 2020-01-01) for the damage table, each
# lzma-NAME.local; and big.bin, 256 MiB of zeros, for the cancel question.
os.makedirs(os.path.join(out, "lzma"), exist_ok=True)
def entry_data(stream, dictionary):
    return b"\x10\x02\x05\x00" + bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", dictionary) + stream
def filters(dictionary):
    return [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": dictionary, "lc": 3, "lp": 0, "pb": 2}]
def record(name, data, size, crc):
    n = name.encode()
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 2, 14, 0x6000, 0x5021, crc, len(data), size, len(n), 0) + n + data
rng = random.Random(14)
words = [b"woordenboek", b"bereik", b"teken", b"map", b"bestand", b"\r\n", b"lengte", b"afstand"]
text = b" ".join(rng.choice(words) for _ in range(3000))
open(os.path.join(out, "lzma", "b.txt"), "wb").write(text)
good = entry_data(lzma.compress(text, format=lzma.FORMAT_RAW, filters=filters(1 << 16)), 1 << 16)
crc = zlib.crc32(text)
def changed(at, value):
    d = bytearray(good)
    d[at] = value
    return bytes(d)
cases = {
    "good": (good, len(text)),
    "properties-size": (changed(2, 4), len(text)),
    "model-byte": (changed(4, 225), len(text)),
    "first-byte": (changed(9, 1), len(text)),
    "truncated": (good[:-5], len(text)),
    "past-size": (good, len(text) - 1),
    "early-marker": (good, len(text) + 1),
    "left-over": (good + b"\0\0\0\0", len(text)),
}
for name, (data, size) in cases.items():
    open(os.path.join(out, "lzma", name + ".local"), "wb").write(record("b.txt", data, size, crc))
big = 256 << 20
compressor = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=filters(1 << 20))
zeros = bytes(1 << 20)
stream = b"".join(compressor.compress(zeros) for _ in range(big >> 20)) + compressor.flush()
big_crc = 0
for _ in range(big >> 20):
    big_crc = zlib.crc32(zeros, big_crc)
open(os.path.join(out, "lzma", "cancel.local"), "wb").write(record("big.bin", entry_data(stream, 1 << 20), big, big_crc))
# The same stream saying it needs a dictionary of 128 MiB: more than the stub keeps for an entry of this size.
open(os.path.join(out, "lzma", "dictionary.local"), "wb").write(record("b.txt", entry_data(stream, 128 << 20), big, big_crc))
PY
  for name in 7z-lzma 7z-lzma-wide 7z-lzma-aes python-lzma; do
    7z x -p'geheim 123' -o"$dir/ref/$name" "$dir/$name.zip" >/dev/null
  done
  cp -a "$dir/ref/python-lzma" "$dir/ref/python-lzma-unflagged"

  # A full disk: 64 KiB of tmpfs on drive Q:. Needs root; without it the Windows test skips that case.
  mkdir -p "$full"
  if mount -t tmpfs -o size=64k tmpfs "$full" 2>"$dir/full-disk.log"; then
    ln -sfn "$full" "$link"
    touch "$dir/full-disk-ready"
  fi
  ;;
cleanup)
  unmount_full_disk
  ;;
*)
  echo "usage: make_extract_fixtures.sh BIN setup|cleanup" >&2
  exit 2
  ;;
esac
