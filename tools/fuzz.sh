#!/usr/bin/env bash
# Short fuzzing runs: builds the libFuzzer targets with clang (build-fuzz/)
# and runs each for NEBCSV_FUZZ_SECONDS seconds (default 60; 0 skips the
# runs) on the generated seeds and its checked-in corpus
# tests/fuzz/corpus/TARGET/. An input that breaks a target is kept under
# build-fuzz/fuzz-artifacts/TARGET/ and makes the script fail; new inputs
# the runs find go to build-fuzz/fuzz-new/TARGET/ and are not kept.
# Without clang and its libFuzzer runtime the script says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${NEBCSV_FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)
targets=(registry selection recording param_list run_summary dictionary cut)

probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
if ! command -v clang++ >/dev/null ||
  ! echo "$probe" | clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  echo "fuzz: clang++ with the libFuzzer runtime not found, no fuzzing runs"
  exit 0
fi

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNEBCSV_FUZZ=ON \
  -DNEBCSV_BUILD_TESTS=OFF -DNEBCSV_BUILD_BENCH=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_seeds "${targets[@]/%/_fuzzer}"
[ "$seconds" -gt 0 ] || exit 0

root=$PWD/build-fuzz
rm -rf "$root/fuzz-seeds" "$root/fuzz-new"
"$root/tests/fuzz/fuzz_seeds" "$root/fuzz-seeds"
# Registries may ask for buffers of up to 8 GiB: such allocations must take
# the out-of-memory refusal instead of stopping the fuzzer.
export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=512
failed=()
for target in "${targets[@]}"; do
  artifacts=$root/fuzz-artifacts/$target
  mkdir -p "$artifacts" "$root/fuzz-new/$target"
  echo "fuzz: $target for $seconds s"
  if ! "$root/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=60 -max_len=300000 \
    -malloc_limit_mb=1000000 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$root/fuzz-new/$target" "$root/fuzz-seeds/$target" "tests/fuzz/corpus/$target" \
    >"$root/fuzz-$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$root/fuzz-$target.log"
    echo "fuzz: $target broke; the input is kept in $artifacts/:"
    ls -1 "$artifacts"
    echo "fuzz: replay it with build-fuzz/tests/fuzz/${target}_fuzzer FILE; once mended, add it to tests/fuzz/corpus/$target/"
  else
    grep -E '^(stat::number_of_executed_units|Done )' "$root/fuzz-$target.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: broken targets: ${failed[*]}"
  exit 1
fi
