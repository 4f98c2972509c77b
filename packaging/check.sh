#!/usr/bin/env bash
# Checks the packages that packaging/release.sh left in build/packages/: every binary in them is
# stripped, no file holds the path of the tree or the build, every entry of the .tar.gz is dated
# at the last commit, lintian finds no error and no hardening tag in the .deb, and the .tar.gz's
# tools, linked wholly statically, are position-independent with read-only relocations bound at
# start (as hardening-check wants of the .deb's, which it cannot read in a static program) and
# pass the end-to-end suite of the dev build (build/dev) but for the cases that preload a library
# into the tools, which a static program never loads; and no tool links the compiler's start-up
# probe of the processor.
#   packaging/check.sh
# Needs tar, dpkg-deb, unzip, file, readelf, nm, x86_64-w64-mingw32-objdump and -nm
# (binutils-mingw-w64-x86-64), lintian and ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
packages=build/packages

check=$(mktemp -d)
lintian=$(mktemp)
e2e=$(mktemp)
trap 'rm -rf "$check" "$lintian" "$e2e"' EXIT
mkdir "$check/tgz" "$check/deb" "$check/zip"
tar -xzf $packages/ktsr-crypt-*-Linux.tar.gz -C "$check/tgz"
dpkg-deb -x $packages/ktsr-crypt_*_amd64.deb "$check/deb"
unzip -q $packages/ktsr-crypt-*-windows-x86_64.zip -d "$check/zip"
for bin in "$check"/tgz/*/bin/ktsr-* "$check"/deb/usr/bin/ktsr-*; do
  file "$bin" | grep -q ', stripped' || { file "$bin"; exit 1; }
done
for bin in "$check"/tgz/*/bin/ktsr-*; do
  file "$bin" | grep -q 'static-pie linked' || { file "$bin"; exit 1; }
  readelf -lW "$bin" | grep -q 'GNU_RELRO' || { echo "$bin has no read-only relocations"; exit 1; }
  readelf -dW "$bin" | grep -q 'FLAGS_1.*NOW.*PIE' || { echo "$bin is not bound at start"; exit 1; }
done
# No start-up probe of the processor (libgcc's, which __builtin_cpu_supports links): each cpuid
# traps on a virtual machine, and the C library has asked already (bench/NOTES.md, the start).
# Read in the builds the packages came from, whose symbols the packages' stripped tools lack.
for bin in build/dev/ktsr-encrypt build/dev/ktsr-decrypt build/static/ktsr-encrypt \
  build/static/ktsr-decrypt; do
  if nm "$bin" | grep -qE '__cpu_indicator_init|__cpu_model'; then
    echo "$bin probes the processor at start"
    exit 1
  fi
done
for exe in build/windows/ktsr-encrypt.exe build/windows/ktsr-decrypt.exe; do
  if x86_64-w64-mingw32-nm "$exe" | grep -qE '__cpu_indicator_init|__cpu_model'; then
    echo "$exe probes the processor at start"
    exit 1
  fi
done
tools=$(echo "$check"/tgz/*/bin)
KTSR_TEST_ENCRYPT=$tools/ktsr-encrypt KTSR_TEST_DECRYPT=$tools/ktsr-decrypt \
  ctest --test-dir build/dev -L e2e -E '^ThreadCount\.' --output-on-failure >"$e2e" ||
  { cat "$e2e"; exit 1; }
grep 'tests passed' "$e2e"
for exe in "$check"/zip/*/*.exe; do
  if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug'; then
    echo "$exe has debug sections"
    exit 1
  fi
done
while IFS= read -r -d '' file; do
  case $file in *.gz) reader=(zcat) ;; *) reader=(cat) ;; esac
  if "${reader[@]}" "$file" | grep -qaF "$repo"; then
    echo "$file holds a build path"
    exit 1
  fi
done < <(find "$check" -type f -print0)

stamp=$(TZ=UTC date -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" '+%F %T')
dates=$(TZ=UTC tar -tvzf $packages/ktsr-crypt-*-Linux.tar.gz --full-time | awk '{print $4, $5}' | sort -u)
[ "$dates" = "$stamp" ] || { echo "the .tar.gz is dated $dates, the commit $stamp"; exit 1; }

# No hardening tag, whatever its level.
lintian -I --fail-on error $packages/ktsr-crypt_*_amd64.deb | tee "$lintian"
if grep -q 'hardening-' "$lintian"; then
  exit 1
fi
echo "packages checked: stripped, no build path, dated at the last commit, lintian clean, the archive's static tools hardened and passing the end-to-end suite, no start-up probe"
