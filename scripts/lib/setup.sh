# Installing and building. Sourced from the project's root.

build_packages=(
  g++ cmake ninja-build ccache mold pkg-config
  libboost1.81-dev libfmt-dev libpq-dev libcurl4-openssl-dev libssl-dev libargon2-dev
  libcrypt-dev libcjose-dev libjansson-dev libxml2-dev libxmlsec1-dev libvips-dev libqrencode-dev libre2-dev
  libutf8proc-dev libidn2-dev libpsl-dev libc-ares-dev libgumbo-dev libkainjow-mustache-dev libzip-dev
  libjemalloc-dev libgoogle-perftools-dev libgtest-dev libgmock-dev zlib1g-dev
)
service_packages=(
  ca-certificates curl ffmpeg memcached openssl postgresql
  swift swift-account swift-container swift-object swift-proxy
)
test_packages=(awscli chromium clang-format-19 dnsmasq-base fonts-liberation iproute2)

say() { printf '%s\n' "$*" >&2; }
fail() {
  say "error: $*"
  exit 1
}

# install_packages NAME...: installs those that are missing.
install_packages() {
  local installed missing=() package sudo=()
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "$@" 2>/dev/null || true)
  for package in "$@"; do
    grep -qxF "installed $package" <<<"$installed" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  say "Installing ${missing[*]}"
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -qq -y --no-install-recommends "${missing[@]}" >/dev/null
}

install_node_modules() {
  command -v node >/dev/null && command -v npm >/dev/null || install_packages nodejs npm
  if ! cmp -s package-lock.json node_modules/.installed-lock; then
    npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
    cp package-lock.json node_modules/.installed-lock
  fi
}

# build PRESET [TARGET...]; CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs.
build() {
  local preset=$1
  shift
  [[ -f build/$preset/build.ninja ]] || cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${@:-all}"
}
