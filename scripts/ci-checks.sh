#!/usr/bin/env bash
# The checks that keep the code sound, as CI runs them after the test suite (.ci/run):
#
#   scripts/ci-checks.sh [STAGE...]      (all stages, in this order, when none is named)
#
# format  clang-format --dry-run -Werror on every tracked C++ file (.clang-format at the top)
# tidy    clang-tidy (.clang-tidy) on every tracked C++ source of the product (QX70_TIDY_ALL=1:
#         the tests' and benchmarks' too), over the compile database of a clang configuration
#         (build-tidy/); its warnings, the compiler's own among them, are errors
# asan    the whole suite built with g++ and ASan+UBSan, no recovery (build-asan/), and run through
#         CTest; a report of any process, children included, fails the stage
# tsan    the tests where threads meet (the simulators, the status dialog's worker, the USB
#         emulation), built with clang and TSan (build-tsan/), and run
# fuzz    each fuzzer (fuzz/) for QX70_FUZZ_SECONDS (15) on its kept corpus fuzz/corpus/<target>/,
#         built with clang (build-fuzz/); a crash fails the stage
#
# Every build here turns the project's warnings into errors (QX70_WERROR). QX70_BUILD_JOBS sets
# the build's parallel jobs and QX70_TEST_JOBS CTest's (both the number of processors);
# QX70_CTEST_ARGS gives the asan stage's CTest more arguments (-R DeviceReply: those tests only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=${QX70_BUILD_JOBS:-$(nproc)}
test_jobs=${QX70_TEST_JOBS:-$(nproc)}
fuzz_seconds=${QX70_FUZZ_SECONDS:-15}

say() { echo "ci-checks: $*" >&2; }

# The tools these stages need beside the project's own set-up.
setup() {
  scripts/setup.sh
  local packages=(clang clang-tidy clang-format libclang-rt-14-dev llvm git)
  local missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The project's own C++ files, as git tracks them.
tracked_cxx() { git ls-files -z -- '*.cc' '*.cpp' '*.h' '*.hpp'; }

stage_format() {
  if [ ! -f .clang-format ]; then
    say "format: no .clang-format at the top of the tree; nothing to check against"
    return 1
  fi
  say "format: clang-format --dry-run -Werror on $(tracked_cxx | tr -cd '\0' | wc -c) files"
  tracked_cxx | xargs -0 -n 50 -P "$jobs" clang-format --dry-run -Werror
}

stage_tidy() {
  # A configuration is enough: the database names every compilation, and the sources that build
  # generates (build configuration data, Qt's moc output) are not the project's own to check.
  CC=clang CXX=clang++ cmake -S . -B build-tidy -G Ninja -DQX70_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DQX70_FUZZ=OFF >/dev/null
  # The Qt front end's sources need the headers moc makes.
  cmake --build build-tidy --parallel "$jobs" --target qx70_ui_qt_autogen >/dev/null 2>&1 || true
  # The product's sources; the tests' and benchmarks' too with QX70_TIDY_ALL=1 (twice the time:
  # GoogleTest's headers make each test file heavy to check).
  local sources=()
  while IFS= read -r -d '' file; do
    case "$file" in
      tests/* | bench/*) [ "${QX70_TIDY_ALL:-0}" = 1 ] && sources+=("$root/$file") ;;
      *.cc | *.cpp) sources+=("$root/$file") ;;
    esac
  done < <(tracked_cxx)
  # Only what the database compiles (the Windows sources build with mingw, not here).
  local listed=()
  mapfile -t listed < <(python3 - build-tidy/compile_commands.json "${sources[@]}" <<'PY'
import json, os, sys
database = {os.path.realpath(os.path.join(entry["directory"], entry["file"]))
            for entry in json.load(open(sys.argv[1]))}
for source in sys.argv[2:]:
    if os.path.realpath(source) in database:
        print(source)
PY
)
  say "tidy: clang-tidy on ${#listed[@]} sources"
  local log=build-tidy/clang-tidy.log
  if ! printf '%s\0' "${listed[@]}" | xargs -0 -n 4 -P "$jobs" clang-tidy -p build-tidy --quiet >"$log" 2>&1; then
    grep -E 'warning:|error:' "$log" | sort -u >&2 || cat "$log" >&2
    say "tidy: findings above (whole output in $log)"
    return 1
  fi
}

# Reports of every process of the run, children included, land in DIR as <tool>.<pid>: a child
# whose exit code a test does not look at still fails the stage. (ASan's own reports do not go
# there: a runtime that makes its log folder while it starts under umockdev's preload loses the
# process's environment, so the emulated USB world hands its commands no log_path, and an ASan or
# LeakSanitizer report ends its process with exit code 1, which the tests see. The world's own
# program keeps its log_path.)
sanitizer_reports() {
  local dir=$1
  if compgen -G "$dir/*" >/dev/null; then
    say "sanitizer reports:"
    for report in "$dir"/*; do
      echo "== $report" >&2
      cat "$report" >&2
    done
    return 1
  fi
}

stage_asan() {
  local build=build-asan
  # Without UBSan's vptr check: it needs the type information of classes that the controller
  # library keeps hidden (-fvisibility=hidden), and its tests could not link.
  local flags="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # -O1 and line tables only (-g1): enough for the reports' stack traces, and the build is the
  # stage's longest part on a small machine (the heaviest test source takes half the time at -O1
  # that it takes at -O2 with both sanitizers).
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX70_WERROR=ON -DQX70_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  cmake --build "$build" --parallel "$jobs"
  local reports=$root/$build/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  # Programs this build starts that are not its own (the CUPS usb backend, cupsd, lpstat, snmpd)
  # carry no sanitizer; the emulated USB world lets this build's programs run their ASan runtime
  # after umockdev's preload.
  local status=0
  ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1" \
  UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0" \
    ctest --test-dir "$build" --output-on-failure --parallel "$test_jobs" --timeout 900 \
      ${QX70_CTEST_ARGS:-} || status=1
  sanitizer_reports "$reports" || status=1
  return $status
}

# The tests where threads meet, and the programs they start.
tsan_targets=(usb_sim_tests printer_sim_tests usb_emulation_tests usb_emulation_client controller_transport_tests
              controller_transport_usb_tests controller_transport_usb_client ui_qt_tests qx70-usb-sim qx70-printer-sim)
tsan_labels='^(usb_sim|printer_sim|usb_emulation|controller_transport)$'
tsan_qt_filter='StatusWindow.*'

stage_tsan() {
  local build=build-tsan
  local flags="-fsanitize=thread -fno-omit-frame-pointer"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX70_WERROR=ON \
    -DQX70_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build "$build" --parallel "$jobs" --target "${tsan_targets[@]}"
  local reports=$root/$build/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  # Qt and GLib carry no TSan instrumentation: their own locking is invisible to it, so their
  # accesses are not judged; our code's accesses are. A command inside the emulated USB world gets
  # no log_path (see sanitizer_reports): its report ends it with exit code 66, which the tests see.
  export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan-suppressions.txt"
  # CTest lists tests of every target; only the built ones' are run.
  ctest --test-dir "$build" --output-on-failure --parallel "$test_jobs" --timeout 900 -L "$tsan_labels" || status=1
  QT_QPA_PLATFORM=offscreen "$build/tests/ui_qt_tests" --gtest_filter="$tsan_qt_filter" || status=1
  unset TSAN_OPTIONS
  sanitizer_reports "$reports" || status=1
  return $status
}

stage_fuzz() {
  local build=build-fuzz
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX70_WERROR=ON \
    -DQX70_FUZZ=ON -DQX70_BUILD_GUI=OFF -DQX70_BUILD_TESTS=OFF -DQX70_BUILD_BENCH=OFF >/dev/null
  local targets=()
  for source in fuzz/*_fuzz.cc; do
    targets+=("$(basename "$source" .cc)")
  done
  cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
  local status=0
  for target in "${targets[@]}"; do
    local corpus=fuzz/corpus/$target
    if [ ! -d "$corpus" ]; then
      say "fuzz: $target has no kept corpus ($corpus)"
      status=1
      continue
    fi
    # New inputs go to a scratch folder: the kept corpus holds only the inputs that found a fault.
    local scratch=$build/corpus-scratch/$target
    rm -rf "$scratch"
    mkdir -p "$scratch" "$build/crashes/$target"
    say "fuzz: $target for ${fuzz_seconds}s on $corpus ($(find "$corpus" -type f | wc -l) kept inputs)"
    if ! "$build/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$target/" "$scratch" "$corpus" >"$build/fuzz-$target.log" 2>&1; then
      tail -n 60 "$build/fuzz-$target.log" >&2
      say "fuzz: $target failed; the input is in $build/crashes/$target/"
      status=1
    fi
  done
  return $status
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(format tidy asan tsan fuzz)
setup
failed=()
for stage in "${stages[@]}"; do
  case "$stage" in
    format | tidy | asan | tsan | fuzz) ;;
    *) say "no stage $stage (format, tidy, asan, tsan, fuzz)"; exit 2 ;;
  esac
  start=$SECONDS
  if "stage_$stage"; then
    say "$stage: passed in $((SECONDS - start)) s"
  else
    say "$stage: FAILED after $((SECONDS - start)) s"
    failed+=("$stage")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  say "failed: ${failed[*]}"
  exit 1
fi
