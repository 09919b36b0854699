#!/usr/bin/env bash
# Builds and runs every test suite:
#   x86-64   optimised build, unit and conformance tests, the conformance
#            decodes again at each lower instruction-set level, library constraints,
#            the static archive's symbols, the package (install, pkg-config,
#            find_package, add_subdirectory, Debian package)
#   sanitize AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   aarch64  cross build run under qemu-user, unit tests, the
#            conformance streams, library constraints, the archive's symbols
#   include-graph  the folders of src/ include each other one way only
#   checked  the conformance streams through the checked primitives: same
#            output, preconditions held, saturations reached listed
#   python   the Python package's tests against the x86-64 build, and again
#            installed with pip into a virtual environment (python-installed)
#   js       the WebAssembly build, the npm package's tests under Node and
#            the demo page in headless Chromium
# and ends with one summary line per suite and a total. Exits non-zero when
# anything failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${AACDEC_TEST_DIR:-$root/build-test}
jobs=${AACDEC_JOBS:-$(nproc)}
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

# The include graph between the folders of src/ is one-way.
if python3 "$root/tools/include_graph.py" >"$out/include-graph.txt" 2>&1; then
  record include-graph 1 0
else
  echo "include-graph: folders include each other"
  cat "$out/include-graph.txt"
  record include-graph 0 1
fi

archive() {  # suite archive nm readelf
  if "$root/tools/check_archive.sh" "$2" "$3" "$4"; then record "$1" 1 0; else record "$1" 0 1; fi
}

package() {  # suite builddir
  if "$root/tools/check_package.sh" "$2"; then record "$1" 1 0; else record "$1" 0 1; fi
}

# The conformance decodes again with the instruction-set level forced down to
# each lower level this machine has (AACDEC_SIMD): every md5 list must equal
# the one of the run at the level the library picks itself.
forced_levels() {  # suite builddir
  local suite=$1 dir=$2 level ok=1
  if [ ! -s "$dir/conformance/md5.txt" ]; then
    echo "$suite: no conformance md5 list in $dir"
    record "$suite" 0 1
    return
  fi
  for level in sse2 sse4.1; do
    [ "$level" != sse4.1 ] || grep -qw sse4_1 /proc/cpuinfo || continue
    AACDEC_SIMD=$level "$dir/tests/conformance/conformance_compare" \
      --manifest "$root/tests/conformance/streams.txt" --cache "$out/conformance-streams" \
      --report "$dir/conformance/report-$level.txt" --md5 "$dir/conformance/md5-$level.txt" \
      --sets "${sets//;/,}" --known-failures "$root/tests/conformance/known_failures.txt" \
      >"$out/$suite-$level.log" 2>&1
    if cmp -s "$dir/conformance/md5-$level.txt" "$dir/conformance/md5.txt"; then
      echo "$suite: $level gives the md5 list of the default level"
    else
      echo "$suite: the conformance output at $level differs (see $out/$suite-$level.log)"
      diff "$dir/conformance/md5.txt" "$dir/conformance/md5-$level.txt" | head -10
      ok=0
    fi
  done
  if [ "$ok" = 1 ]; then record "$suite" 1 0; else record "$suite" 0 1; fi
}

# The conformance streams are generated once and shared by both architectures.
sets="base;joint;pns;adts;adif;latm;raw;multi"
streams="-DAACDEC_CONFORMANCE_CACHE=$out/conformance-streams"

# x86-64, optimised.
if build x86-64 "$out/x86-64" -DCMAKE_BUILD_TYPE=Release -DAACDEC_CONFORMANCE_SETS="$sets" "$streams"; then
  run_ctest x86-64 "$out/x86-64"
  forced_levels x86-64-levels "$out/x86-64"
  constraints x86-64-constraints "$out/x86-64/libaacdec.so" readelf
  archive x86-64-archive "$out/x86-64/libaacdec.a" nm readelf
  package x86-64-package "$out/x86-64"
fi

# The Python package (python/): its pytest suite against the x86-64 build's
# native library and command-line decoder, then the package installed with
# pip (offline, as the README says) into a virtual environment and the suite
# again against the installed copy. Debian's python3 (with python3-numpy).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
python_suite() {  # suite builddir [installed-python]
  local suite=$1 dir=$2 interp=${3:-$py} log="$out/$1.log" rc passed failed
  if [ -n "${3:-}" ]; then
    (cd "$root/python/tests" && AACDEC_TEST_INSTALLED=1 AACDEC_BUILD_DIR="$dir" \
       "$interp" -m pytest -q -p no:cacheprovider "$root/python/tests") >"$log" 2>&1
  else
    AACDEC_NATIVE_LIBRARY="$dir/python/aacdec/_aacdec_native.so" AACDEC_BUILD_DIR="$dir" \
      "$interp" -m pytest -q -p no:cacheprovider "$root/python/tests" >"$log" 2>&1
  fi
  rc=$?
  passed=$(grep -oE '[0-9]+ passed' "$log" | tail -1 | grep -oE '[0-9]+')
  failed=$(grep -oE '[0-9]+ (failed|errors?)' "$log" | awk '{ n += $1 } END { print n + 0 }')
  passed=${passed:-0}
  failed=${failed:-0}
  if [ "$rc" -ne 0 ] || [ "$passed" -eq 0 ]; then
    echo "$suite: pytest exited with $rc (see $log)"
    tail -30 "$log"
    [ "$failed" -gt 0 ] || failed=1
  fi
  record "$suite" "$passed" "$failed"
}
if [ -f "$out/x86-64/python/aacdec/_aacdec_native.so" ]; then
  python_suite python "$out/x86-64"
  venv="$out/python-venv"
  rm -rf "$venv"
  if "$py" -m venv --system-site-packages "$venv" >"$out/python-install.log" 2>&1 &&
     (cd "$root" && "$venv/bin/pip" install --no-build-isolation ./python) >>"$out/python-install.log" 2>&1; then
    python_suite python-installed "$out/x86-64" "$venv/bin/python"
  else
    echo "python-installed: pip install ./python failed (see $out/python-install.log)"
    tail -30 "$out/python-install.log"
    record python-installed 0 1
  fi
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

# Checked primitives: the conformance streams through the checked build
# (preconditions verified, saturations counted, scalar kernels). Its output
# must equal the optimised build's; the saturations real streams reach are
# listed in checked-saturations.txt.
checked="$out/checked"
if cmake -S "$root" -B "$checked" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAACDEC_CHECKED=ON -DAACDEC_BUILD_BENCH=OFF \
     -DAACDEC_CONFORMANCE_SETS="$sets" "$streams" >"$out/checked-configure.log" 2>&1 &&
   cmake --build "$checked" -j "$jobs" --target test_q31 conformance_compare aacconv aacdec_cli checked_decode \
     >"$out/checked-build.log" 2>&1; then
  run_ctest checked "$checked" -R '^(test_q31|conformance_prepare|conformance)$'
  if cmp -s "$checked/conformance/md5.txt" "$out/x86-64/conformance/md5.txt"; then
    record checked-identical 1 0
  else
    echo "checked: conformance output differs from the optimised build"
    record checked-identical 0 1
  fi
  cs="$out/conformance-streams"
  args=()
  for key in "$cs"/*.key; do
    read -r _ name form tools _ _ rate _ <"$key"
    if [ "$form" = raw ]; then args+=(--rate "$rate" "$cs/$name.in" --rate 0); else args+=("$cs/$name.in"); fi
    # Streams with noise bands also with the extensions, which decode them.
    case $tools in pns|default) args+=(--extensions 3 "$cs/$name.in" --extensions 0) ;; esac
  done
  if "$checked/tools/checked_decode/checked_decode" "${args[@]}" >"$out/checked-saturations.txt" 2>&1; then
    record checked-preconditions 1 0
  else
    record checked-preconditions 0 1
  fi
  cat "$out/checked-saturations.txt"
else
  echo "checked: build failed"
  tail -40 "$out/checked-configure.log" "$out/checked-build.log"
  record checked 0 1
fi

# Fuzzing: a short run of every target from its corpus in fuzz/corpus/ (a
# fixed seed, a bounded number of inputs and time; new inputs go to a scratch
# copy, the repository's corpus is only read). fuzz/README.md has the long run.
if CC=clang CXX=clang++ build fuzz "$out/fuzz" -DAACDEC_FUZZ=ON -DAACDEC_BUILD_TESTS=OFF -DAACDEC_BUILD_BENCH=OFF; then
  fuzz_ok=1
  for target in $(cd "$root/fuzz/corpus" && ls); do
    if [ ! -x "$out/fuzz/fuzz/fuzz_$target" ]; then
      echo "fuzz: corpus fuzz/corpus/$target has no target fuzz_$target"
      fuzz_ok=0
      continue
    fi
    scratch="$out/fuzz-corpus/$target"
    rm -rf "$scratch"
    mkdir -p "$scratch"
    # Inputs up to 1024 bytes, or the corpus's longest (whole MP4 files).
    max_len=$(find "$root/fuzz/corpus/$target" -type f -printf '%s\n' | sort -n | tail -1)
    [ "${max_len:-0}" -gt 1024 ] || max_len=1024
    if ! ASAN_OPTIONS=detect_leaks=0 "$out/fuzz/fuzz/fuzz_$target" -seed=1 -runs="${AACDEC_FUZZ_RUNS:-15000}" \
         -max_total_time="${AACDEC_FUZZ_SECONDS:-15}" -max_len="$max_len" -rss_limit_mb=4096 \
         -artifact_prefix="$out/fuzz-$target-" "$scratch" "$root/fuzz/corpus/$target" \
         >"$out/fuzz-$target.log" 2>&1; then
      echo "fuzz: fuzz_$target failed (see $out/fuzz-$target.log)"
      tail -40 "$out/fuzz-$target.log"
      fuzz_ok=0
    fi
  done
  if [ "$fuzz_ok" = 1 ]; then record fuzz 1 0; else record fuzz 0 1; fi
fi

# The JavaScript package: the WebAssembly modules built (js/build.sh), the
# Node tests against the x86-64 build's decoder and the conformance streams,
# and the demo page in headless Chromium (its screenshot stays in
# $out/js-artifacts).
node_suite() {  # suite test-files...
  local suite=$1 log="$out/$1.log"
  shift
  (cd "$root/js" && AACDEC_CLI="$out/x86-64/tools/aacdec/aacdec" \
     AACDEC_CONFORMANCE_STREAMS="$out/conformance-streams" AACDEC_JS_SCRATCH="$out/js-scratch" \
     AACDEC_JS_ARTIFACTS="$out/js-artifacts" node --test --test-reporter=tap "$@") >"$log" 2>&1
  local pass fail
  pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$log" | tail -1)
  fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$log" | tail -1)
  if [ -z "$pass" ] || [ -z "$fail" ]; then
    echo "$suite: node's test runner gave no counts (see $log)"
    tail -30 "$log"
    record "$suite" 0 1
    return
  fi
  echo "$suite: $pass passed, $fail failed (node --test)"
  [ "$fail" -eq 0 ] || grep -E '^\s*not ok' "$log" | sed "s/^/$suite failed: /"
  record "$suite" "$pass" "$fail"
}
if [ ! -x "$out/x86-64/tools/aacdec/aacdec" ]; then
  echo "js: no x86-64 decoder to compare with"
  record js 0 1
elif ! bash "$root/js/build.sh" "$out/wasm" >"$out/js-build.log" 2>&1; then
  echo "js: the WebAssembly build failed"
  tail -30 "$out/js-build.log"
  record js-build 0 1
elif [ ! -d "$root/js/node_modules/playwright-core" ] &&
     ! (cd "$root/js" && npm ci --no-audit --no-fund --ignore-scripts) >"$out/js-npm.log" 2>&1; then
  echo "js: npm ci failed (see $out/js-npm.log)"
  record js-build 0 1
else
  record js-build 1 0
  cat "$out/js-build.log"
  node_suite js-node test/decode.test.mjs test/core.test.mjs test/types.test.mjs
  node_suite js-browser test/browser.test.mjs
fi

# The SBR stream writer (a developer tool) against ffmpeg: re-written cores
# decode unchanged, SBR streams decode at twice the rate with every frame.
if "$root/tools/sbr_writer/check_writer.sh" "$out/sbr-writer" >"$out/sbr-writer.log" 2>&1; then
  record sbr-writer 1 0
else
  echo "sbr-writer: failed (see $out/sbr-writer.log)"
  grep -v ': identical\|Hz,' "$out/sbr-writer.log" | head -20
  record sbr-writer 0 1
fi

# HE-AAC accuracy against ffmpeg's float decoder (faad beside it), on streams
# the SBR writer makes now; skipped while the decoder has no SBR.
sbr_cli="$out/x86-64/tools/aacdec/aacdec"
if [ -x "$sbr_cli" ]; then
  bash "$root/tests/conformance/sbr_conformance.sh" "$sbr_cli" "$out/sbr-conformance" \
    >"$out/sbr-conformance.log" 2>&1
  rc=$?
  if [ $rc -eq 0 ]; then
    record sbr-conformance 1 0
  elif [ $rc -eq 77 ]; then
    tail -1 "$out/sbr-conformance.log"
  else
    echo "sbr-conformance: failed (see $out/sbr-conformance.log)"
    grep -E 'FAIL|sbr-conformance' "$out/sbr-conformance.log" | head -20
    record sbr-conformance 0 1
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
