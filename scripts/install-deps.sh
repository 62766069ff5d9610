#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need. Idempotent.
set -euo pipefail
packages=(
  build-essential
  ccache
  chromium
  clang
  clang-format
  cmake
  curl
  debhelper
  debootstrap
  dpkg-dev
  fakeroot
  imagemagick
  iperf3
  iproute2
  libbenchmark-dev
  libcli11-dev
  libclang-rt-dev
  libgmock-dev
  libgtest-dev
  libnftables-dev
  libpcap-dev
  librsvg2-bin
  libsqlite3-dev
  libsqliteodbc
  libssl-dev
  libsystemd-dev
  lintian
  netcat-openbsd
  nftables
  nginx
  ninja-build
  nlohmann-json3-dev
  odbc-postgresql
  poppler-utils
  postgresql
  python3
  python3-pil
  qt6-base-dev
  qt6-charts-dev
  sqlite3
  tcpdump
  unixodbc
  unixodbc-dev
  wrk
  xdotool
  xvfb
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
