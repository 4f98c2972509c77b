#!/usr/bin/env bash
# Builds the packages of the checked-out commit: the Linux .tar.gz (its tools linked wholly
# statically, the static preset's) and .deb (the dev preset's, linked to the C library as
# Debian's policy wants) and the Windows .zip, gathered in build/packages/ with a SHA256SUMS file
# beside them. Any build of one commit gives the same bytes, wherever the tree lies and whenever
# it is built: every file is dated at the last commit (SOURCE_DATE_EPOCH, unless set), and the
# archives are sorted and owned by root.
# Arguments go to each configure step, e.g. -DKTSR_BUILD_TESTS=OFF for a build of the packages
# alone.
#   packaging/release.sh [-DVARIABLE=VALUE...]
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in dev static windows; do
  cmake --preset $preset "$@" >/dev/null
  cmake --build --preset $preset >/dev/null
done
for preset in linux deb windows; do
  cpack --preset $preset >/dev/null
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/dev/CMakeCache.txt)
out=build/packages
rm -rf "$out"
mkdir -p "$out"
cp "build/static/ktsr-crypt-$version-Linux.tar.gz" build/dev/ktsr-crypt_"$version"_*.deb \
  "build/windows/ktsr-crypt-$version-windows-x86_64.zip" "$out/"
(cd "$out" && sha256sum -- * >SHA256SUMS)
cat "$out/SHA256SUMS"
