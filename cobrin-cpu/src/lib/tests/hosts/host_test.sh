#!/usr/bin/env bash
# The library as other programs use it, with the C99 host render_check.c:
#   install BUILD PREFIX LIBDIR       cmake --install BUILD into PREFIX; checks what is there
#   pkg-config PREFIX LIBDIR WORK CC FLAGS
#                                     builds the host with pkg-config against PREFIX and runs it
#   find-package PREFIX WORK CC FLAGS builds the host with find_package against PREFIX, runs it
#   add-subdirectory SOURCE WORK CC CXX
#                                     builds a host project that adds SOURCE (cobrin-cpu) as a
#                                     subdirectory, runs it and checks the library's compile flags
#   old-processor QEMU HOST           runs HOST under qemu-x86_64 on processors without AVX2
# FLAGS are extra compile and link flags of the host (the sanitizers of the build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case $mode in
install)
    build=$1 prefix=$2 libdir=$3
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    actual=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||;s|Targets-[a-z]*\.cmake$|Targets-CONFIG.cmake|' | sort)
    expected=$(sort <<LIST
bin/tovak
include/cobrin_cpu.h
$libdir/libcobrin_cpu.so
$libdir/libcobrin_cpu.so.1
$libdir/libcobrin_cpu.so.1.0.0
$libdir/pkgconfig/cobrin_cpu.pc
$libdir/cmake/cobrin_cpu/cobrin_cpuConfig.cmake
$libdir/cmake/cobrin_cpu/cobrin_cpuConfigVersion.cmake
$libdir/cmake/cobrin_cpu/cobrin_cpuTargets.cmake
$libdir/cmake/cobrin_cpu/cobrin_cpuTargets-CONFIG.cmake
LIST
)
    [ "$actual" = "$expected" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$actual") || true)"
    [ "$(readlink "$prefix/$libdir/libcobrin_cpu.so")" = libcobrin_cpu.so.1 ] || fail "libcobrin_cpu.so link"
    [ "$(readlink "$prefix/$libdir/libcobrin_cpu.so.1")" = libcobrin_cpu.so.1.0.0 ] || fail "libcobrin_cpu.so.1 link"
    readelf -d "$prefix/$libdir/libcobrin_cpu.so.1.0.0" | grep -q 'SONAME.*\[libcobrin_cpu\.so\.1\]' ||
        fail "SONAME is not libcobrin_cpu.so.1"
    ;;
pkg-config)
    prefix=$1 libdir=$2 work=$3 cc=$4 flags=$5
    rm -rf "$work" && mkdir -p "$work"
    # shellcheck disable=SC2046,SC2086
    "$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror $flags "$here/render_check.c" \
        $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs cobrin_cpu) \
        -Wl,-rpath,"$prefix/$libdir" -o "$work/render_check"
    "$work/render_check"
    ;;
find-package)
    prefix=$1 work=$2 cc=$3 flags=$4
    rm -rf "$work"
    cmake -S "$here/find_package" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
    cmake --build "$work" >/dev/null
    "$work/render_check"
    ;;
add-subdirectory)
    source=$1 work=$2 cc=$3 cxx=$4
    rm -rf "$work"
    cmake -S "$here/add_subdirectory" -B "$work" -DCOBRIN_CPU_DIR="$source" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
    cmake --build "$work" --target render_check -j 4 >/dev/null
    "$work/render_check"
    # The library keeps its own flags in a host's build: AVX2 + BMI without contraction, the
    # baseline where the processor is checked, and nothing that changes the arithmetic.
    /usr/bin/python3 - "$work/compile_commands.json" "$source/src" <<'PY'
import json, sys
entries = [e for e in json.load(open(sys.argv[1]))
           if e["file"].startswith(sys.argv[2] + "/") and "/tests/" not in e["file"]]
if not entries:
    sys.exit("no library sources in the compile commands")
baseline = {"api.cpp", "processor.cpp", "fatal.cpp"}
for e in entries:
    words = e["command"].split()
    for flag in ["-mavx2", "-mbmi", "-mbmi2", "-mno-fma", "-ffp-contract=off"]:
        if flag not in words:
            sys.exit(f"{e['file']}: no {flag}")
    for flag in ["-march=native", "-ffast-math", "-Ofast"]:
        if flag in words:
            sys.exit(f"{e['file']}: {flag}")
    name = e["file"].rsplit("/", 1)[1]
    if (name in baseline) != ("-mno-avx" in words and words.index("-mno-avx") > words.index("-mavx2")):
        sys.exit(f"{e['file']}: baseline flags wrong")
PY
    ;;
old-processor)
    qemu=$1 host=$2
    if ! command -v "$qemu" >/dev/null; then
        echo "$qemu not found (Debian's qemu-user): skipped"
        exit 77
    fi
    ulimit -c 0 # qemu would write the guest's core into the working folder
    needs="cobrin_cpu needs a processor with AVX2, BMI1 and BMI2 and a system that enables the AVX state; missing: "
    check() {
        local cpu=$1 missing=$2 output status=0
        output=$("$qemu" -cpu "$cpu" "$host" 1 2>&1) || status=$?
        [ "$status" -ne 0 ] || fail "$cpu: the host ran on"
        grep -qE "^[^ ]+: .*processor\.cpp:[0-9]+: ${needs}${missing}\$" <<<"$output" ||
            fail "$cpu: no message naming '$missing'; output: $output"
    }
    check Nehalem "AVX, AVX2, BMI1, BMI2"
    check SandyBridge "AVX2, BMI1, BMI2"
    check Haswell,-xsave "the AVX state, which the system has not enabled"
    # With everything there, the same host renders under the same emulator.
    "$qemu" -cpu Haswell "$host" 1 2>/dev/null || fail "Haswell: the host did not render"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
