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
