# Configures and builds the project into build/ (sourced by the other scripts).
kest_build() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local launcher=()
  # ccache keyed on paths relative to the checkout, so work trees share it.
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  fi
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DKEST_BENCHMARKS="${KEST_BENCHMARKS:-ON}" \
    -DKEST_LINE_TABLES="${KEST_LINE_TABLES:-OFF}" >/dev/null
  cmake --build "$root/build" -j "${KEST_JOBS:-$(nproc)}"
}
