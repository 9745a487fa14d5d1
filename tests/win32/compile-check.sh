#!/bin/bash
# compile-check.sh <source-root> <work-dir>
# Checks that every source of the program compiles for Windows: each .cpp under base/ app/
# oblenta/ tk/ and platform/win32/ goes through mingw-w64's g++ with
# -fsyntax-only, the project's warning flags and the defines the host build uses, against
# Debian's headers of Tcl/Tk, curl, nlohmann-json, ICU and libpsl. /usr/include itself stays off the
# include path (its glibc headers would clash with mingw's): a folder of links to just those
# libraries stands in for it. Lists every source that fails with its first errors; exits 1 then.
set -u
src=$(realpath "$1")
work=$(realpath -m "$2")
cxx=${OBLENTA_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
rm -rf "$work"
mkdir -p "$work/include" "$work/logs"

# The library headers, and nothing else of /usr/include.
inc=$work/include
for lib in nlohmann unicode X11; do
  [ -d "/usr/include/$lib" ] && ln -s "/usr/include/$lib" "$inc/$lib"
done
# libpsl's one header (base/public_suffix.cpp).
[ -f /usr/include/libpsl.h ] && ln -s /usr/include/libpsl.h "$inc/libpsl.h"
for d in /usr/include/x86_64-linux-gnu/curl /usr/include/curl; do
  if [ -d "$d" ] && [ ! -e "$inc/curl" ]; then ln -s "$d" "$inc/curl"; fi
done
if [ -d /usr/include/tcl8.6 ]; then
  for f in /usr/include/tcl8.6/*; do ln -s "$f" "$inc/$(basename "$f")"; done
  for name in tcl8.6 tcl tk; do ln -s /usr/include/tcl8.6 "$inc/$name"; done
fi

# The defines and include folders of each source, from a host configure of the same tree.
host=$work/host
if ! cmake -S "$src" -B "$host" -G Ninja -DOBLENTA_BUILD_TESTS=OFF -DOBLENTA_BUILD_BENCH=OFF \
    > "$work/host-configure.log" 2>&1; then
  echo "note: the host configure failed (see $work/host-configure.log); sources are checked" \
       "without their build defines"
fi

(cd "$src" && find base app oblenta tk platform/win32 -name '*.cpp' 2>/dev/null \
  | LC_ALL=C sort) | sed "s|^|$src/|" > "$work/sources.txt"
cmake -DSOURCE_DIR="$src" -DHOST_BUILD="$host" -DOUT="$work/rsp" \
      -DSOURCES_FILE="$work/sources.txt" -P "$src/tests/win32/compile-check-flags.cmake" || exit 1

check_one() {  # <rsp> <source>
  local log="$work/logs/${1%.rsp}.log"
  if ! "$cxx" -std=c++20 -fsyntax-only -D_WIN32_WINNT=0x0A00 -Wall -Wextra -Werror \
      -isystem "$inc" "@$work/rsp/$1" "$2" > "$log.out" 2>&1; then
    { echo "${2#$src/}"; cat "$log.out"; } > "$log"
  fi
  rm -f "$log.out"
}
export -f check_one
export work src cxx inc
total=$(wc -l < "$work/sources.txt")
tr '\t' '\n' < "$work/rsp/jobs.txt" | xargs -d '\n' -n 2 -P "$(nproc)" bash -c 'check_one "$0" "$1"'

failed=$(ls "$work/logs" | wc -l)
echo "Windows compile check: $((total - failed)) of $total sources compile"
if [ "$failed" -ne 0 ]; then
  for log in "$work/logs"/*.log; do
    echo "--- FAILED: $(head -n 1 "$log")"
    tail -n +2 "$log" | grep -E 'error|fatal' | head -n 5
  done
  exit 1
fi
