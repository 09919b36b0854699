#!/usr/bin/env bash
# Builds and runs every test suite:
#   x86-64   optimised build, unit and conformance tests, library constraints,
#            the static archive's symbols, the package (install, pkg-config,
#            find_package, add_subdirectory, Debian package)
#   sanitize AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   aarch64  cross build run under qemu-user, unit tests, the
#            conformance streams, library constraints, the archive's symbols
# and ends with one summary line per suite and a total. Exits non-zero when
# anything failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${AACDEC_TEST_DIR:-$root/build-test}
jobs=$(nproc)
mkdir -p "$out"
declare -a summary=()
total_pass=0
total_fail=0

record() {  # suite passed failed
  summary+=("$1: $2 passed, $3 failed")
  total_pass=$((total_pass + $2))
  total_fail=$((total_fail + $3))
}

run_ctest() {  # suite builddir [ctest args...]
  local suite=$1 dir=$2
  shift 2
  local log="$out/$suite-ctest.log"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") >"$log" 2>&1
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "$suite: ctest produced no result (see $log)"
    tail -20 "$log"
    record "$suite" 0 1
    return
  fi
  local failed all
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  all=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/')
  [ "$failed" -eq 0 ] || grep -E '^\s+[0-9]+ - .*\(' "$log" | sed "s/^/$suite failed: /"
  [ "$failed" -eq 0 ] || grep -B5 -A30 -E 'Failure|FAILED|runtime error|ERROR: AddressSanitizer' "$log" | head -120
  record "$suite" $((all - failed)) "$failed"
}

build() {  # suite builddir [cmake args...]
  local suite=$1 dir=$2
  shift 2
  if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >"$out/$suite-configure.log" 2>&1 ||
     ! cmake --build "$dir" -j "$jobs" >"$out/$suite-build.log" 2>&1; then
    echo "$suite: build failed"
    tail -n 40 "$out/$suite-configure.log" "$out/$suite-build.log"
    record "$suite" 0 1
    return 1
  fi
}

constraints() {  # suite lib readelf
  if "$root/tools/check_constraints.sh" "$2" "$3"; then record "$1" 1 0; else record "$1" 0 1; fi
}

archive() {  # suite archive nm readelf
  if "$root/tools/check_archive.sh" "$2" "$3" "$4"; then record "$1" 1 0; else record "$1" 0 1; fi
}

package() {  # suite builddir
  if "$root/tools/check_package.sh" "$2"; then record "$1" 1 0; else record "$1" 0 1; fi
}

# The conformance streams are generated once and shared by both architectures.
sets="base;joint;pns;adts;adif;latm;raw;multi"
streams="-DAACDEC_CONFORMANCE_CACHE=$out/conformance-streams"

# x86-64, optimised.
if build x86-64 "$out/x86-64" -DCMAKE_BUILD_TYPE=Release -DAACDEC_CONFORMANCE_SETS="$sets" "$streams"; then
  run_ctest x86-64 "$out/x86-64"
  constraints x86-64-constraints "$out/x86-64/libaacdec.so" readelf
  archive x86-64-archive "$out/x86-64/libaacdec.a" nm readelf
  package x86-64-package "$out/x86-64"
fi

# Sanitizers: every test, the conformance streams included (the constraints
# do not apply to this build).
if build sanitize "$out/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAACDEC_SANITIZE=ON -DAACDEC_BUILD_BENCH=OFF \
     -DAACDEC_CONFORMANCE_SETS="$sets" "$streams"; then
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_ctest sanitize "$out/sanitize"
fi

# aarch64 under qemu-user.
if build aarch64 "$out/aarch64" -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DAACDEC_BUILD_BENCH=OFF \
     -DAACDEC_CONFORMANCE_SETS="$sets" "$streams"; then
  AACDEC_CONFORMANCE_SHARE=${AACDEC_CONFORMANCE_SHARE_AARCH64:-full} run_ctest aarch64 "$out/aarch64"
  constraints aarch64-constraints "$out/aarch64/libaacdec.so" aarch64-linux-gnu-readelf
  archive aarch64-archive "$out/aarch64/libaacdec.a" aarch64-linux-gnu-nm aarch64-linux-gnu-readelf
fi

# Fuzzing smoke run: a fixed seed and a bounded number of inputs, starting
# from the bundled example and any streams the conformance tests generated.
if CC=clang CXX=clang++ build fuzz "$out/fuzz" -DAACDEC_FUZZ=ON -DAACDEC_BUILD_TESTS=OFF -DAACDEC_BUILD_BENCH=OFF; then
  corpus="$out/fuzz-corpus"
  mkdir -p "$corpus"
  find "$root/examples" "$out/conformance-streams" -maxdepth 1 -type f \( -name '*.aac' -o -name '*.in' \) \
    -size -16k 2>/dev/null | sort | head -60 | while read -r f; do
      # The fuzz target's first byte selects the stream form: 0 = detection.
      { printf '\0'; cat "$f"; } >"$corpus/$(basename "$f")"
    done
  if ASAN_OPTIONS=detect_leaks=0 "$out/fuzz/fuzz/fuzz_decode" -seed=1 -runs="${AACDEC_FUZZ_RUNS:-20000}" \
       -max_total_time=180 -max_len=16384 -rss_limit_mb=4096 "$corpus" >"$out/fuzz.log" 2>&1; then
    record fuzz 1 0
  else
    echo "fuzz: failure (see $out/fuzz.log)"
    tail -40 "$out/fuzz.log"
    record fuzz 0 1
  fi
  # The MP4 reader: the committed .m4a seeds under every feeding mode (the
  # first byte: chunk size, seekable, tight limits; 0x80 = the rest as an
  # AudioSpecificConfig).
  corpus_mp4="$out/fuzz-corpus-mp4"
  mkdir -p "$corpus_mp4"
  for f in "$root"/fuzz/corpus_mp4/*; do
    for m in 00 05 0a 0f; do
      { printf "\\x$m"; cat "$f"; } >"$corpus_mp4/$m-$(basename "$f")"
    done
  done
  printf '\x80\x12\x10' >"$corpus_mp4/asc-lc"
  printf '\x80\x2b\x92\x08\x00' >"$corpus_mp4/asc-he"
  if ASAN_OPTIONS=detect_leaks=0 "$out/fuzz/fuzz/fuzz_mp4" -seed=1 -runs="${AACDEC_FUZZ_RUNS:-20000}" \
       -max_total_time=120 -max_len=16384 -rss_limit_mb=4096 "$corpus_mp4" >"$out/fuzz-mp4.log" 2>&1; then
    record fuzz-mp4 1 0
  else
    echo "fuzz-mp4: failure (see $out/fuzz-mp4.log)"
    tail -40 "$out/fuzz-mp4.log"
    record fuzz-mp4 0 1
  fi
  # The streaming library: the same seeds and the MP4 reader's small files
  # behind two bytes of options (form detection, a piece-size seed).
  stream_corpus="$out/fuzz-stream-corpus"
  mkdir -p "$stream_corpus"
  { find "$root/examples" "$root/fuzz/corpus_mp4" -maxdepth 1 -type f -size -16k 2>/dev/null
    find "$out/conformance-streams" -maxdepth 1 -type f -name '*.in' -size -16k 2>/dev/null | sort | head -50
  } | while read -r f; do
      { printf '\0\7'; cat "$f"; } >"$stream_corpus/$(basename "$f")"
    done
  if ASAN_OPTIONS=detect_leaks=0 "$out/fuzz/fuzz/fuzz_stream" -seed=1 -runs="${AACDEC_FUZZ_STREAM_RUNS:-3000}" \
       -max_total_time=90 -max_len=16384 -rss_limit_mb=4096 "$stream_corpus" >"$out/fuzz-stream.log" 2>&1; then
    record fuzz-stream 1 0
  else
    echo "fuzz-stream: failure (see $out/fuzz-stream.log)"
    tail -40 "$out/fuzz-stream.log"
    record fuzz-stream 0 1
  fi
fi

# Decoded output must be bit-identical between the architectures.
if [ -x "$root/tests/conformance/compare_arch.sh" ]; then
  if "$root/tests/conformance/compare_arch.sh" "$out/x86-64" "$out/aarch64"; then
    record bit-identical 1 0
  else
    record bit-identical 0 1
  fi
fi

echo
for line in "${summary[@]}"; do echo "$line"; done
echo "total: $total_pass passed, $total_fail failed"
[ "$total_fail" -eq 0 ]
