#!/usr/bin/env bash
# Builds the Debian package: a Release build installed under /usr, in build/package, made into
# build/package/centrala_VERSION_ARCH.deb by CPack, its dependencies found by dpkg-shlibdeps.
# Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/package
source scripts/jobs.sh
jobs="$(jobs "${CENTRALA_PACKAGE_JOBS:-8}")"
# Debian's build flags (-O2, fortified, stack protector, read-only relocations), in place of the
# Release type's own optimisation level; the binaries are stripped when packaged.
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
# Debian's multiarch library directory, named outright: an existing tree keeps whatever its cache says.
libdir="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="$libdir" -DCMAKE_INSTALL_SYSCONFDIR=/etc \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DCENTRALA_TESTS=OFF -DCENTRALA_BENCH=OFF -DCENTRALA_FUZZ=OFF -DCENTRALA_SANITIZE=OFF
cmake --build "$build" -j "$jobs"
rm -f "$build"/centrala_*.deb
(cd "$build" && cpack -G DEB)
shopt -s nullglob
packages=("$build"/centrala_*.deb)
if [ ${#packages[@]} -ne 1 ]; then
  echo "package.sh: expected one package in $build, found ${#packages[@]}" >&2
  exit 1
fi
echo "$(pwd)/${packages[0]}"
