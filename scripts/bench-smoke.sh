#!/usr/bin/env bash
# Runs every benchmark once, briefly, so the suite keeps working. Asserts no
# timing: it fails only when a benchmark cannot run or reports an error (a
# wrong decode, a mirror that differs from the device, a failed refresh).
# Usage: scripts/bench-smoke.sh BUILD_DIR     (a build with VESK3_BENCH=ON)
set -euo pipefail
BUILD=${1:?usage: scripts/bench-smoke.sh BUILD_DIR}
BENCH="$BUILD/bench"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

run_benchmark() {
  local program=$1
  shift
  if [ ! -x "$BENCH/$program" ]; then
    echo "bench-smoke: $BENCH/$program was not built" >&2
    exit 1
  fi
  echo "bench-smoke: $program $*"
  "$BENCH/$program" --benchmark_min_time=0.01 --benchmark_format=json "$@" >"$OUT/$program.json"
  if grep -q '"error_occurred": true' "$OUT/$program.json"; then
    grep -B2 -A2 '"error_message"' "$OUT/$program.json" >&2
    exit 1
  fi
  grep -c '"name"' "$OUT/$program.json" | sed 's/^/  benchmarks run: /'
}

run_benchmark vesk3_bench_decode
# The narrower decoder kernels too (where the CPU lacks one, the label says which ran).
for kernel in portable avx2; do
  VESK3_DECODER_KERNEL=$kernel run_benchmark vesk3_bench_decode --benchmark_filter=BM_Decode
done

if [ -x "$BENCH/vesk3_bench_link" ]; then
  run_benchmark vesk3_bench_link
  echo "bench-smoke: vesk3_mirror_cpu (one second each)"
  "$BENCH/vesk3_mirror_cpu" --seconds 1 --scene square | tee "$OUT/mirror.json"
  grep -q '"mirrors_device":true' "$OUT/mirror.json"
  "$BENCH/vesk3_mirror_cpu" --seconds 1 --scene ui --bulk streamed | tee "$OUT/mirror.json"
  grep -q '"mirrors_device":true' "$OUT/mirror.json"
  "$BENCH/vesk3_mirror_cpu" --idle --seconds 1 --bus sim
fi
if [ -x "$BENCH/vesk3_bench_ctl" ]; then
  run_benchmark vesk3_bench_ctl --benchmark_filter=Screenshot
fi
if [ -x "$BUILD/programs/Tessaro_App_sim" ] && command -v Xvfb >/dev/null; then
  echo "bench-smoke: bench/refresh_period.py (two seconds of the whole program in Xvfb)"
  period=$("$(dirname "$0")/../bench/refresh_period.py" "$BUILD/programs/Tessaro_App_sim" 2 || true)
  echo "$period"
  grep -q '"measure"' <<<"$period"
fi
if [ -x "$BUILD/tests/hardware/vesk3_ioctl_cost" ] && [ -x "$BUILD/tests/hardware/vesk3_ft230x_emulator" ]; then
  echo "bench-smoke: vesk3_ioctl_cost (500 pin reads on the emulated FT230X)"
  "$BUILD/tests/hardware/vesk3_ft230x_emulator" "$BUILD/tests/hardware/vesk3_ioctl_cost" 500 |
    tee "$OUT/ioctl_cost.json"
  grep -q '"cpu_us_per_ioctl"' "$OUT/ioctl_cost.json"
fi
if [ -x "$BUILD/programs/Tessaro_App" ] && [ -x "$BUILD/tests/hardware/vesk3_ft230x_emulator" ] &&
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  echo "bench-smoke: bench/real_stack.py (the real program on the emulated FT230X, briefly)"
  "$(dirname "$0")/../bench/real_stack.py" "$BUILD" 1 | tee "$OUT/real_stack.jsonl"
  grep -q '"first_frame_streamed"' "$OUT/real_stack.jsonl"
fi
echo "bench-smoke: all benchmarks ran"
