# Sourced by the benchmarks that drive the real app (with $root set): stops early without
# a build, and installs the WebDriver client of the test harness when it is missing.
require_app_and_driver() {  # $1: the benchmark's name, for the message
  if [[ ! -x "${ZENT_BUILD_DIR:-$root/build}/zent-2" ]]; then
    echo "bench/$1: build/zent-2 is missing; run 'make build' first" >&2
    exit 1
  fi
  if [[ ! -d "$root/tests/e2e/node_modules/webdriverio" ]]; then
    (cd "$root/tests/e2e" && npm ci --silent)
  fi
}

# Builds the bare WebKitGTK page that benchmarks compare zent-2 with; prints its path.
build_bare_page() {
  cmake -S "$root" -B "$root/build-bench-shell" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENT_BUILD_BENCH=ON -DZENT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench-shell" --target zent-bare-page -j2 >/dev/null
  echo "$root/build-bench-shell/zent-bare-page"
}

# Installs the Debian packages given when missing (sudo when not root).
install_missing() {
  local missing=() p
  for p in "$@"; do
    [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true) == "install ok installed" ]] || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    echo "bench: installing ${missing[*]}" >&2
    $sudo apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  fi
}

# Builds the tool that watches an X screen from outside the programs (bench/peers/screenwatch.c);
# prints its path.
build_screenwatch() {
  local build="${ZENT_BUILD_DIR:-$root/build}" watch
  watch="$build/zent-screenwatch"
  if [[ ! -x $watch || $root/bench/peers/screenwatch.c -nt $watch ]]; then
    cc -O2 -Wall -o "$watch" "$root/bench/peers/screenwatch.c" $(pkg-config --cflags --libs x11 xext xtst)
  fi
  echo "$watch"
}
