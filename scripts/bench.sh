#!/usr/bin/env bash
# The whole benchmark suite of the mirror path, in a Release build, then the
# table of bench/README.md printed from this one run.
# Usage: scripts/bench.sh [BUILD_DIR] [SECONDS]
#   BUILD_DIR  Release build to use or make (default build-bench)
#   SECONDS    length of each real-time mirroring run (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-bench}
SECONDS_PER_RUN=${2:-60}
RESULTS="$BUILD/bench-results"
JOBS=${JOBS:-2}

cmake -G Ninja -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVESK3_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target vesk3_bench_decode vesk3_bench_link vesk3_mirror_cpu \
  vesk3_bench_ctl Tessaro_App_sim
mkdir -p "$RESULTS"
B="$BUILD/bench"

# A run that fails (a mirror unlike the device, a box) is noted and the suite
# goes on, so the table shows every row; the script then exits 1.
FAILED=()
run_into() {
  local out=$1
  shift
  if ! "$@" | tee -a "$out"; then FAILED+=("$*"); fi
}
# The load average as a group of runs starts and ends, for the table's headings.
: >"$RESULTS/load.jsonl"
mark() {
  printf '{"group":"%s","when":"%s","load":"%s"}\n' "$2" "$1" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    >>"$RESULTS/load.jsonl"
}

echo "== decoder and frame view (5 repetitions, medians)"
mark start decode
# Every repetition goes to the file (the one-pixel row takes the lowest);
# a decode that differs from its scene makes the program exit 1.
if ! "$B/vesk3_bench_decode" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_min_time=0.5 --benchmark_out="$RESULTS/decode.json" --benchmark_out_format=json; then
  FAILED+=("vesk3_bench_decode")
fi
# The same decodes on the portable kernel, so the table shows the wider kernels' gain.
if ! VESK3_DECODER_KERNEL=portable "$B/vesk3_bench_decode" --benchmark_filter='BM_Decode|BM_Memcpy' \
  --benchmark_repetitions=5 --benchmark_display_aggregates_only=true --benchmark_min_time=0.5 \
  --benchmark_out="$RESULTS/decode_portable.json" --benchmark_out_format=json; then
  FAILED+=("VESK3_DECODER_KERNEL=portable vesk3_bench_decode")
fi
mark end decode

echo "== end to end over the simulated bridge in real time, presence poll"
mark start link
"$B/vesk3_bench_link" --benchmark_min_time=3 --benchmark_out="$RESULTS/link.json" \
  --benchmark_out_format=json
mark end link

echo "== vesk3ctl: screenshot start to file against its bound, record's refresh rate beside the window's"
"$B/vesk3_bench_ctl" --benchmark_out="$RESULTS/ctl.json" --benchmark_out_format=json

echo "== vesk3 (Python): 50 steps of press plus expect in one session against 50 vesk3ctl calls"
cmake --build "$BUILD" -j"$JOBS" --target vesk3_python vesk3ctl
/usr/bin/python3 bench/python_steps.py "$BUILD" 50 | tee "$RESULTS/python.json"

echo "== refresh period and CPU share (${SECONDS_PER_RUN} s per run)"
: >"$RESULTS/mirror.jsonl"
mark start mirror
for scene in ui square; do
  for bulk in segments streamed; do
    run_into "$RESULTS/mirror.jsonl" "$B/vesk3_mirror_cpu" --seconds "$SECONDS_PER_RUN" \
      --scene "$scene" --bulk "$bulk"
  done
done
run_into "$RESULTS/mirror.jsonl" "$B/vesk3_mirror_cpu" --seconds 10 --scene noise --bulk streamed
mark end mirror
# Through the real libftdi1 stack on the emulated FT230X (needs the hardware tests' emulator).
if cmake --build "$BUILD" -j"$JOBS" --target vesk3_mirror_emulated vesk3_ft230x_emulator >/dev/null; then
  mark start emulated
  for padding in on off; do
    "$BUILD/tests/hardware/vesk3_ft230x_emulator" "$B/vesk3_mirror_emulated" --seconds 20 \
      --bulk streamed --padding "$padding" | tee -a "$RESULTS/mirror.jsonl" || true
  done
  mark end emulated
fi
mark start idle
for bus in none sim hardware; do
  "$B/vesk3_mirror_cpu" --idle --seconds 30 --bus "$bus" | tee -a "$RESULTS/mirror.jsonl" || true
done
mark end idle

if [ -x "$BUILD/programs/Tessaro_App_sim" ] && command -v Xvfb >/dev/null; then
  echo "== the whole program under Xvfb: refresh period from its own timestamps, CPU"
  : >"$RESULTS/refresh_period.jsonl"
  mark start program
  run_into "$RESULTS/refresh_period.jsonl" bench/refresh_period.py \
    "$BUILD/programs/Tessaro_App_sim" "$SECONDS_PER_RUN"
  bench/program_cpu.py "$BUILD/programs/Tessaro_App_sim" "$SECONDS_PER_RUN" >"$RESULTS/program.jsonl" || true
  mark end program
fi

# The real Tessaro_App on libftdi1 and libusb, the emulated FT230X paced at the line rate.
if command -v Xvfb >/dev/null && cmake --build "$BUILD" -j"$JOBS" --target Tessaro_App \
  vesk3_ft230x_emulator vesk3_ioctl_cost >/dev/null; then
  echo "== the real program on the emulated FT230X: first frame, CPU, key to mirror"
  : >"$RESULTS/real_stack.jsonl"
  mark start real_stack
  run_into "$RESULTS/real_stack.jsonl" bench/real_stack.py "$BUILD" "$SECONDS_PER_RUN"
  mark end real_stack
fi

echo
bench/report.py "$RESULTS"
if [ ${#FAILED[@]} -gt 0 ]; then
  printf 'bench: failed run: %s\n' "${FAILED[@]}" >&2
  exit 1
fi
