#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  ninja-build  # the test command's builds: a target's sources compile while the libraries it links are still compiling
  libsqlite3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libsodium-dev
  libboost-dev libcurl4-openssl-dev libcpp-httplib-dev libbrotli-dev libssl-dev zlib1g-dev
  libxml2-dev  # its HTML parser reads the cloud's release notes before they are sanitised
  libgtest-dev libgmock-dev libbenchmark-dev
  libvips-dev libvips-tools libglib2.0-dev ffmpeg python3 dbus-daemon
  openssl  # the tests make a certificate for a loopback TLS server
  libzip-dev 7zip python3-pip python3-setuptools python3-wheel
  sqlite3  # the database tests repair a file from its dump as a person would by hand
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  gstreamer1.0-libav  # the window's video player decodes H.264 with it
  xvfb xauth chromium
  fonts-noto-cjk  # Chinese text in the window and in the browser tests; a plain Debian has no font for it
  xdotool  # the window test presses the page's buttons by keyboard
)

# The page is built with Node and npm; the machine's own Node 20 is used when
# it is there, Debian's otherwise.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
