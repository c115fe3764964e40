#!/usr/bin/env bash
# Builds the portable vexlo-cli: one fully static x86-64 executable (no NEEDED entries),
# dist/vx-self-hosted-cli-linux-amd64, with its checksum beside it
# (dist/vx-self-hosted-cli-linux-amd64.sha256, sha256sum format).
#
# Debian 12 ships no static libzip or ISA-L, and its static libcurl needs Kerberos, LDAP and
# RTMP, so all three are built here from Debian's own sources (apt-get source, pinned to the versions
# Debian 12 ships) into build-portable/prefix: libcurl with HTTP and HTTPS only, OpenSSL,
# and c-ares for name resolution (a static glibc cannot load its NSS modules); libzip with
# zlib only; ISA-L (inflate) as it is. vexlo-cli is then linked with -static against them and Debian's static
# OpenSSL, c-ares, zlib and libuuid (CMake option VEXLO_STATIC).
#
# Run as root on Debian 12 (it installs build packages and adds a deb-src entry).
# Environment: VEXLO_BUILD_LOCK (default /tmp/vexlo-build.lock): compiles run under
# flock on it, one build at a time.
set -euo pipefail

CURL_DEB_VERSION=7.88.1-10+deb12u15
LIBZIP_DEB_VERSION=1.7.3-1
ISAL_DEB_VERSION=2.30.0-5

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$repo/build-portable
prefix=$work/prefix
lock=${VEXLO_BUILD_LOCK:-/tmp/vexlo-build.lock}
out=$repo/dist/vx-self-hosted-cli-linux-amd64
locked() { flock "$lock" "$@"; }
step() { echo "== $* ($(date -u +%H:%M:%S))"; }

[ "$(id -u)" = 0 ] || { echo "build-portable.sh: run as root (it installs build packages)" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive

step "build packages"
"$repo/scripts/install-deps.sh" dist

# Debian's source packages (deb-src), from the same archive as the binary packages.
sources=/etc/apt/sources.list.d/vexlo-deb-src.sources
if [ ! -f "$sources" ]; then
  step "adding $sources"
  cat >"$sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
if ! apt-cache showsrc curl 2>/dev/null | grep -qx "Version: $CURL_DEB_VERSION"; then
  apt-get update -qq
fi

mkdir -p "$work/src"
cd "$work/src"
fetch() {  # fetch <source package> <version> <folder it unpacks to>
  [ -d "$3" ] && return 0
  step "apt-get source $1=$2"
  if ! apt-get source -qq "$1=$2" >/dev/null 2>"$work/apt-source.log"; then
    cat "$work/apt-source.log" >&2
    echo "build-portable.sh: source $1 $2 is not in the archive; set the pinned version at the top of" \
      "this script to what 'apt-cache policy' shows for Debian 12 (apt-cache showsrc $1)" >&2
    exit 1
  fi
}
fetch libzip "$LIBZIP_DEB_VERSION" "libzip-${LIBZIP_DEB_VERSION%-*}"
fetch curl "$CURL_DEB_VERSION" "curl-${CURL_DEB_VERSION%%-*}"
fetch libisal "$ISAL_DEB_VERSION" "libisal-${ISAL_DEB_VERSION%-*}"
# The source unpacks with Debian's GnuTLS and NSS flavour patches on top; its OpenSSL
# flavour is built without them, as here.
if grep -q libcurl-nss "curl-${CURL_DEB_VERSION%%-*}/lib/Makefile.am"; then
  for p in 99_nss.patch 90_gnutls.patch; do
    patch -d "curl-${CURL_DEB_VERSION%%-*}" -R -p1 -s <"curl-${CURL_DEB_VERSION%%-*}/debian/patches/$p"
  done
fi

if [ ! -f "$prefix/lib/libzip.a" ]; then
  step "libzip ${LIBZIP_DEB_VERSION} (static, zlib only)"
  cmake -S "libzip-${LIBZIP_DEB_VERSION%-*}" -B "$work/libzip-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -Wno-dev >"$work/libzip-configure.log" 2>&1
  locked cmake --build "$work/libzip-build" -j2 >"$work/libzip-build.log"
  cmake --install "$work/libzip-build" >/dev/null
fi

if [ ! -f "$prefix/lib/libcurl.a" ]; then
  step "libcurl ${CURL_DEB_VERSION} (static: HTTP and HTTPS, OpenSSL, c-ares, zlib)"
  cd "curl-${CURL_DEB_VERSION%%-*}"
  # Debian's patches touch the autotools inputs: regenerate, as Debian's own build does.
  autoreconf -fi >"$work/curl-autoreconf.log" 2>&1
  ./configure --prefix="$prefix" --disable-shared --enable-static \
    --with-openssl --enable-ares --with-zlib \
    --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --with-ca-path=/etc/ssl/certs --without-ca-fallback \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-ntlm-wb --disable-manual \
    --without-gssapi --without-librtmp --without-libssh2 --without-libssh --without-wolfssh --without-libpsl \
    --without-libidn2 --without-brotli --without-zstd --without-nghttp2 --without-nghttp3 --without-ngtcp2 \
    --without-quiche --without-msh3 --without-hyper --without-libgsasl >"$work/curl-configure.log"
  locked make -C lib -j2 >"$work/curl-build.log"
  make -C lib install >/dev/null
  make -C include install >/dev/null
  make install-pkgconfigDATA >/dev/null
  cd "$work/src"
fi

if [ ! -f "$prefix/lib/libisal.a" ]; then
  step "ISA-L ${ISAL_DEB_VERSION} (static)"
  cd "libisal-${ISAL_DEB_VERSION%-*}"
  ./autogen.sh >"$work/isal-autogen.log" 2>&1
  ./configure --prefix="$prefix" --libdir="$prefix/lib" --disable-shared --enable-static >"$work/isal-configure.log"
  locked make -j2 >"$work/isal-build.log" 2>&1
  make install >/dev/null
  cd "$work/src"
fi

step "vexlo-cli (Release, -static)"
cmake -S "$repo" -B "$work/vexlo" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_STATIC=ON \
  -DVEXLO_STATIC_PREFIX="$prefix" -DVEXLO_BUILD_TESTS=OFF ${VEXLO_PORTABLE_CMAKE_ARGS:-} >/dev/null
locked cmake --build "$work/vexlo" --target vexlo-cli
bin=$work/vexlo/vexlo-cli

# Fully static: no dynamic section, no NEEDED entries.
if readelf -d "$bin" | grep -q NEEDED; then
  readelf -d "$bin" >&2
  echo "build-portable.sh: $bin needs shared libraries" >&2
  exit 1
fi
"$bin" --version >/dev/null

mkdir -p "$(dirname "$out")"
strip -o "$out" "$bin"
(cd "$(dirname "$out")" && sha256sum "$(basename "$out")" >"$(basename "$out").sha256")
file "$out"
echo "$(basename "$out"): $(stat -c %s "$out") bytes, $("$out" --version)"
cat "$out.sha256"
