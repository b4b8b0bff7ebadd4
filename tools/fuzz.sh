#!/usr/bin/env bash
# Fuzzes what the enhancer machinery reads from outside (cache files, type
# finding input, playlists, harvested and checked URIs) with libFuzzer, in a
# clang build of its own with AddressSanitizer and UndefinedBehaviorSanitizer.
# Not part of CI: the suite replays the seeds and every crasher kept here in
# both of its builds (test "enhancers-fuzz-replay").
#
#   tools/fuzz.sh                     every target for 10 minutes
#   FUZZ_SECONDS=120 tools/fuzz.sh    another time per target
#   tools/fuzz.sh line-parser m3u-parser   only these targets
#   FUZZ_JOBS=2 tools/fuzz.sh         that many targets at once
#
# Inputs that crash are written to tests/lib/velmora/enhancers/fuzz/crashers/
# TARGET/: fix the fault and keep the file, so the replay keeps it fixed. New
# corpus entries stay in build-fuzz/corpus/ (seed it again from there when
# useful).
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_dir=tests/lib/velmora/enhancers/fuzz
all_targets=(cache-reader harvest-cache cleanup-bin velps-type-finder enhancer-type-finder
             line-parser harvested-uri enhancer-check m3u-parser pls-parser xspf-parser)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-1}

command -v clang++-19 >/dev/null || {
  echo "fuzz.sh: clang++-19 is missing (tools/install-deps.sh installs it)" >&2
  exit 1
}

build=build-fuzz
flags=-fsanitize=fuzzer-no-link
options=(-Dfuzzing=true -Db_sanitize=address,undefined -Db_lundef=false -Dintrospection=disabled
         -Dbench=false -Dexamples=false -Dbuildtype=debugoptimized -Dwerror=false
         "-Dc_args=$flags" "-Dcpp_args=$flags")
if [ -f "$build/build.ninja" ]; then
  meson setup --reconfigure "$build" "${options[@]}" >/dev/null
else
  CC=clang-19 CXX=clang++-19 meson setup "$build" "${options[@]}" >/dev/null
fi
meson compile -C "$build" $(printf "$fuzz_dir/fuzz-%s " "${targets[@]}")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_odr_violation=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Plug-ins are scanned in a helper process, so their own leaks stay there.
export GST_REGISTRY_FORK=yes
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat tests/lsan.supp "$fuzz_dir/lsan-fuzz.supp" >"$scratch/lsan.supp"
export LSAN_OPTIONS=suppressions=$scratch/lsan.supp:print_suppressions=0

run() {
  local target=$1 corpus=$build/corpus/$1 crashers=$fuzz_dir/crashers/$1
  mkdir -p "$corpus" "$crashers"
  cp -n "$fuzz_dir/seeds/$target"/* "$corpus/" 2>/dev/null || true
  echo "== $target: $seconds s"
  GST_REGISTRY=$scratch/$target.bin "$build/$fuzz_dir/fuzz-$target" "$corpus" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$crashers/" >"$build/fuzz-$target.log" 2>&1 || {
    echo "== $target: found a fault (see $build/fuzz-$target.log, input in $crashers/)"
    return 1
  }
  grep -E '^(stat::number_of_executed_units|cov:|#[0-9]+.*DONE)' "$build/fuzz-$target.log" |
    tail -n 2 | sed "s/^/   $target: /"
}

status=0
running=0
for target in "${targets[@]}"; do
  run "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
