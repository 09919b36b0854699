#!/usr/bin/env bash
# Checks the package of a native build as its users meet it:
#   install   `cmake --install` into a staging prefix gives exactly the
#             expected files, the shared library's file named after its SONAME
#   pkgconfig a C program built with `pkg-config --cflags --libs aacdec`
#   pkgconfig_stream  the streaming example built with aacdec_stream.pc,
#             shared (started without LD_LIBRARY_PATH: the RUNPATH of the
#             installed libaacdec_stream.so finds libaacdec.so.1) and static
#   cmake     C programs built through find_package(aacdec CONFIG) on the
#             shared (aacdec::aacdec) and the static (aacdec::aacdec_static)
#             library, and the streaming example on aacdec::stream and
#             aacdec::stream_static
#   subdir    the same programs in a parent project that adds this tree with
#             add_subdirectory (and gets no tests or tools from it)
#   paths     no CMake file but the top-level one names CMAKE_SOURCE_DIR or
#             CMAKE_BINARY_DIR, which would break add_subdirectory
#   deb       `cpack -G DEB` holds the same files under /usr, with the expected
#             control fields; programs built on the unpacked tree still work
# Every program decodes examples/example.aac: all of its frames, none failing,
# and every build gives the same PCM. Prints one line per check and exits
# non-zero when one failed.
# Usage: check_package.sh BUILD_DIR
set -u
build=$(cd "${1:?usage: check_package.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$build/package-check
example=$root/examples/example.aac
consumer=$root/tests/package/consumer
cc=${CC:-cc}
jobs=$(nproc)
failures=0

rm -rf "$work"
mkdir -p "$work"
log=$work/log.txt
: >"$log"

pass() { echo "package $1: ok"; }
fail() { echo "package $1: FAILED: $2"; failures=$((failures + 1)); }
run() { "$@" >>"$log" 2>&1; }  # quiet unless it fails; see the log

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(sed -n 's/^#define AACDEC_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$root/include/aacdec.h" |
          paste -sd.)
major=${version%%.*}
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
build_type=$(cache_value CMAKE_BUILD_TYPE | tr 'A-Z' 'a-z')

# Frames in the example, counted from its ADTS headers (frame length and
# number of raw data blocks), independently of the decoder.
want_frames=$(python3 - "$example" <<'EOF'
import sys
d = open(sys.argv[1], 'rb').read()
pos = frames = 0
while pos + 7 <= len(d) and d[pos] == 0xFF and d[pos + 1] & 0xF0 == 0xF0:
    length = ((d[pos + 3] & 3) << 11) | (d[pos + 4] << 3) | (d[pos + 5] >> 5)
    if length < 7:
        break
    frames += (d[pos + 6] & 3) + 1
    pos += length
print(frames if pos == len(d) else 0)
EOF
)
reference=""  # PCM of the first program that ran, which the others must match

# decodes NAME PROGRAM [ENV...]: runs PROGRAM on the example and checks its
# output against the frame count and the first program's PCM.
decodes() {
  local name=$1 prog=$2
  shift 2
  local out=$work/$name.pcm line
  if ! line=$(env "$@" "$prog" "$example" "$out" 2>>"$log"); then
    fail "$name" "$prog did not decode the example (see $log)"
    return 1
  fi
  if [ "$line" != "frames $want_frames rate 44100 channels 2" ]; then
    fail "$name" "decoded '$line', expected $want_frames frames of 44100 Hz stereo"
    return 1
  fi
  if [ -z "$reference" ]; then
    reference=$out
  elif ! cmp -s "$reference" "$out"; then
    fail "$name" "$prog decodes differently from $(basename "$reference" .pcm)"
    return 1
  fi
}

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p'; }
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\].*/\1/p'; }

# stream_decodes NAME PROGRAM [ENV...]: the streaming example PROGRAM decodes
# the example to standard output, every frame, none failed, with the same PCM
# as the first program.
stream_decodes() {
  local name=$1 prog=$2 line
  shift 2
  if ! env "$@" "$prog" "$example" >"$work/$name.pcm" 2>"$work/$name.err"; then
    fail "$name" "$prog did not decode the example (see $work/$name.err)"
    return 1
  fi
  line=$(tail -1 "$work/$name.err")
  case $line in
    "$want_frames frames (0 failed), "*) ;;
    *) fail "$name" "$prog said '$line', expected $want_frames frames, none failed"; return 1 ;;
  esac
  if ! cmp -s "$reference" "$work/$name.pcm"; then
    fail "$name" "$prog decodes differently from $(basename "$reference" .pcm)"
    return 1
  fi
}

# The files an install holds, relative to its prefix.
expected_files() {
  printf '%s\n' \
    bin/aacdec \
    include/aacdec.h \
    include/aacdec_stream.h \
    "$libdir/cmake/aacdec/aacdecConfig.cmake" \
    "$libdir/cmake/aacdec/aacdecConfigVersion.cmake" \
    "$libdir/cmake/aacdec/aacdecTargets-$build_type.cmake" \
    "$libdir/cmake/aacdec/aacdecTargets.cmake" \
    "$libdir/libaacdec.a" \
    "$libdir/libaacdec.so" \
    "$libdir/libaacdec.so.$major" \
    "$libdir/libaacdec.so.$version" \
    "$libdir/libaacdec_stream.a" \
    "$libdir/libaacdec_stream.so" \
    "$libdir/libaacdec_stream.so.$major" \
    "$libdir/libaacdec_stream.so.$version" \
    "$libdir/pkgconfig/aacdec.pc" \
    "$libdir/pkgconfig/aacdec_stream.pc" \
    share/doc/aacdec/LICENSE \
    share/doc/aacdec/README.md \
    share/doc/aacdec/copyright \
    share/man/man1/aacdec.1 | sort
}

# shared_library_ok PREFIX: the links and the SONAME agree with the file name.
shared_library_ok() {
  local lib=$1/$libdir soname
  [ "$(readlink "$lib/libaacdec.so")" = "libaacdec.so.$major" ] || return 1
  [ "$(readlink "$lib/libaacdec.so.$major")" = "libaacdec.so.$version" ] || return 1
  soname=$(readelf -d "$lib/libaacdec.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [ "$soname" = "libaacdec.so.$major" ]
}

[ "$want_frames" -gt 0 ] 2>/dev/null || { fail setup "cannot count the example's frames"; exit 1; }

# install
stage=$work/stage
if ! run cmake --install "$build" --prefix "$stage"; then
  fail install "cmake --install failed (see $log)"
else
  got=$(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  if [ "$got" != "$(expected_files)" ]; then
    fail install "installed files differ: $(diff <(expected_files) <(echo "$got") | grep '^[<>]' | tr '\n' ' ')"
  elif ! shared_library_ok "$stage"; then
    fail install "libaacdec.so links or SONAME do not match libaacdec.so.$version"
  elif ! "$root/tools/check_archive.sh" "$stage/$libdir/libaacdec.a" >>"$log" 2>&1; then
    fail install "the installed libaacdec.a exposes more than the API (see $log)"
  else
    pass install
  fi
fi

# pkgconfig
export PKG_CONFIG_PATH=$stage/$libdir/pkgconfig
if [ "$(pkg-config --modversion aacdec 2>>"$log")" != "$version" ]; then
  fail pkgconfig "pkg-config does not find aacdec $version in the staging prefix"
elif ! run "$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags aacdec) "$consumer/consumer.c" \
         $(pkg-config --libs aacdec) -o "$work/pkgconfig_consumer"; then
  fail pkgconfig "the consumer does not build (see $log)"
elif [ "$(needed "$work/pkgconfig_consumer" | grep aacdec)" != "libaacdec.so.$major" ]; then
  fail pkgconfig "the consumer does not need libaacdec.so.$major"
elif decodes pkgconfig "$work/pkgconfig_consumer" LD_LIBRARY_PATH="$stage/$libdir"; then
  pass pkgconfig
fi
# pkgconfig_stream: the streaming example on aacdec_stream.pc, shared (it
# finds libaacdec_stream.so by its own run path only; the library finds
# libaacdec.so.1 beside it by its RUNPATH) and static (no shared aacdec).
stream_example=$root/examples/decode_file.c
if [ "$(pkg-config --modversion aacdec_stream 2>>"$log")" != "$version" ]; then
  fail pkgconfig_stream "pkg-config does not find aacdec_stream $version in the staging prefix"
elif [ "$(runpath "$stage/$libdir/libaacdec_stream.so.$version")" != '$ORIGIN' ]; then
  fail pkgconfig_stream "libaacdec_stream.so has RUNPATH '$(runpath "$stage/$libdir/libaacdec_stream.so.$version")', not \$ORIGIN"
elif ! run "$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags aacdec_stream) "$stream_example" \
         $(pkg-config --libs aacdec_stream) -Wl,-rpath,"$stage/$libdir" -o "$work/pkgconfig_stream"; then
  fail pkgconfig_stream "the streaming example does not build on pkg-config --libs aacdec_stream (see $log)"
elif ! run "$cc" -std=c99 $(pkg-config --cflags aacdec_stream) "$stream_example" \
         "$(pkg-config --variable=libdir aacdec_stream)/libaacdec_stream.a" \
         "$(pkg-config --variable=libdir aacdec)/libaacdec.a" $(pkg-config --libs-only-l --static aacdec_stream |
         sed 's/-laacdec_stream//; s/-laacdec//') -o "$work/pkgconfig_stream_static"; then
  fail pkgconfig_stream "the streaming example does not build on libaacdec_stream.a (see $log)"
elif needed "$work/pkgconfig_stream_static" | grep -q aacdec; then
  fail pkgconfig_stream "the static streaming example needs a shared aacdec"
elif stream_decodes pkgconfig_stream "$work/pkgconfig_stream" &&
     stream_decodes pkgconfig_stream_static "$work/pkgconfig_stream_static"; then
  pass pkgconfig_stream
fi
unset PKG_CONFIG_PATH

# cmake_consumer NAME CONFIGURE-ARGS...: configures and builds the consumer
# project, then runs both programs.
cmake_consumer() {
  local name=$1 dir=$work/$1
  shift
  if ! run cmake -S "$consumer" -B "$dir" -G Ninja -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
         -DAACDEC_STREAM_EXAMPLE="$root/examples/decode_file.c" "$@" ||
     ! run cmake --build "$dir" -j "$jobs"; then
    fail "$name" "the consumer project does not configure or build (see $log)"
    return 1
  fi
  if needed "$dir/consumer_static" | grep -q aacdec; then
    fail "$name" "consumer_static needs a shared aacdec"
    return 1
  fi
  decodes "$name-shared" "$dir/consumer_shared" && decodes "$name-static" "$dir/consumer_static" || return 1
  # The streaming library's example on aacdec::stream and
  # aacdec::stream_static: the same PCM on standard output, every frame
  # decoded; the shared one starts without a loader path (CMake's run path
  # finds libaacdec_stream.so, whose RUNPATH finds libaacdec.so.1).
  if needed "$dir/consumer_stream_static" | grep -q aacdec; then
    fail "$name" "consumer_stream_static needs a shared aacdec"
    return 1
  fi
  stream_decodes "$name-stream" "$dir/consumer_stream" &&
    stream_decodes "$name-stream-static" "$dir/consumer_stream_static"
}

# cmake
if cmake_consumer cmake -DCMAKE_PREFIX_PATH="$stage" -DAACDEC_EXPECT_VERSION="$version"; then
  found=$(sed -n 's/^aacdec_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
  if [ "$found" = "$stage/$libdir/cmake/aacdec" ]; then pass cmake; else fail cmake "found aacdec in '$found'"; fi
fi

# subdir
if cmake_consumer subdir -DAACDEC_SOURCE_DIR="$root"; then
  pass subdir
fi

# paths
bad=$(find "$root" -path "$root/build*" -prune -o \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.cmake.in' \) \
        -type f -print | xargs grep -nE 'CMAKE_(SOURCE|BINARY)_DIR' |
      grep -v "^$root/CMakeLists.txt:[0-9]*:if(CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)$")
if [ -n "$bad" ]; then fail paths "use PROJECT_ or CMAKE_CURRENT_ directories: $bad"; else pass paths; fi

# deb
deb_dir=$work/deb
if ! run cpack -G DEB -B "$deb_dir" --config "$build/CPackConfig.cmake"; then
  fail deb "cpack failed (see $log)"
else
  deb=$(ls "$deb_dir"/*.deb 2>/dev/null | head -1)
  arch=$(dpkg --print-architecture)
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
  field() { dpkg-deb -f "$deb" "$1"; }
  unpacked=$work/deb-root
  if [ "$(basename "$deb")" != "aacdec_${version}_$arch.deb" ]; then
    fail deb "package file is '$(basename "$deb")'"
  elif [ "$contents" != "$(expected_files)" ]; then
    fail deb "package files differ: $(diff <(expected_files) <(echo "$contents") | grep '^[<>]' | tr '\n' ' ')"
  elif [ "$(field Package)" != aacdec ] || [ "$(field Version)" != "$version" ] ||
       [ "$(field Architecture)" != "$arch" ] || ! field Depends | grep -q 'libc6'; then
    fail deb "control fields: $(dpkg-deb -f "$deb" Package Version Architecture Depends | tr '\n' ' ')"
  elif ! run dpkg-deb -x "$deb" "$unpacked" || ! shared_library_ok "$unpacked/usr"; then
    fail deb "libaacdec.so links or SONAME in the package do not match libaacdec.so.$version"
  elif ! "$root/tools/check_archive.sh" "$unpacked/usr/$libdir/libaacdec.a" >>"$log" 2>&1; then
    fail deb "the packaged libaacdec.a exposes more than the API (see $log)"
  elif ! run "$cc" -std=c99 $(PKG_CONFIG_PATH=$unpacked/usr/$libdir/pkgconfig pkg-config --cflags aacdec) \
           "$consumer/consumer.c" "$unpacked/usr/$libdir/libaacdec.a" -o "$work/deb_consumer"; then
    fail deb "a program does not build on the packaged headers and archive (see $log)"
  elif decodes deb-static "$work/deb_consumer"; then
    pass deb
  fi
fi

if [ $failures -eq 0 ]; then
  echo "package: all checks passed ($build)"
else
  echo "package: $failures checks failed ($build; log in $log)"
fi
[ $failures -eq 0 ]
