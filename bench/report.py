#!/usr/bin/env python3
"""Turns one run of the benchmark suite into the table of bench/README.md.

Reads the Google Benchmark JSON files and the JSON lines of vesk3_mirror_cpu
from a results folder; every figure is a ratio of two measurements taken side
by side in the same run. Usage: bench/report.py RESULTS_DIR
"""
import json
import pathlib
import sys

results = pathlib.Path(sys.argv[1])


def load_benchmarks(name):
    path = results / f"{name}.json"
    if not path.exists():
        return {}
    data = json.loads(path.read_text())
    out = {}
    for b in data["benchmarks"]:
        # Medians of the repetitions when there are any, the single run otherwise.
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        key = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" or key not in out:
            out[key] = b
    return out


def mirror_runs():
    path = results / "mirror.jsonl"
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.startswith("{")]


def ns(b, clock="cpu_time"):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b[clock] * scale


# The table comes in groups, one per kind of run, each with the machine's load
# average as scripts/bench.sh read it when the group started and ended.
GROUPS = {
    "decode": "Decoder and frame view (`vesk3_bench_decode`, CPU time, medians of 5)",
    "link": "Over the simulated bridge in real time, and the presence poll (`vesk3_bench_link`)",
    "mirror": "The window's controller mirroring in a loop of its own (`vesk3_mirror_cpu`)",
    "emulated": "The window's controller through libftdi1 on the emulated FT230X "
                "(`vesk3_mirror_emulated`)",
    "idle": "A window polling for a device (`vesk3_mirror_cpu --idle`)",
    "program": "The whole `Tessaro_App_sim` in Xvfb",
    "real_stack": "The whole `Tessaro_App` through libftdi1 and libusb on the emulated FT230X",
}
rows = []  # (group, cells)
group = "decode"


def row(measure, figure, target, met, command):
    rows.append((group, (measure, figure, target,
                         "yes" if met else ("**no**" if met is False else "—"), command)))


def load_averages():
    path = results / "load.jsonl"
    marks = {}
    if path.exists():
        for line in path.read_text().splitlines():
            r = json.loads(line)
            marks.setdefault(r["group"], {})[r["when"]] = r["load"].split()[0]
    return marks


decode = load_benchmarks("decode")
portable = load_benchmarks("decode_portable")
link = load_benchmarks("link")
DECODE_CMD = "`vesk3_bench_decode --benchmark_repetitions=5`"
PORTABLE_CMD = ("`VESK3_DECODER_KERNEL=portable vesk3_bench_decode "
                "--benchmark_filter='BM_Decode\\|BM_Memcpy' --benchmark_repetitions=5`")
LINK_CMD = "`vesk3_bench_link`"


def repetitions(name):
    """Every repetition of each benchmark, in the order they ran."""
    path = results / f"{name}.json"
    if not path.exists():
        return {}
    out = {}
    for b in json.loads(path.read_text())["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            out.setdefault(b.get("run_name", b["name"]), []).append(b)
    return out


def kernel(b):
    label = b.get("label", "")
    return label.split("kernel=", 1)[1] if "kernel=" in label else "?"


# The full frame's target depends on the widest kernel the CPU runs.
FULL_FRAME_TARGET = {"avx512": 3.5, "avx2": 4.0}
STREAMED_TARGET = 5.0
ONE_PIXEL_TARGET = 20.0


def decode_rows(benchmarks, runs, command, forced):
    base = ns(benchmarks["BM_MemcpyExpandedFrame"])
    for source in ("FromMemory", "Streamed"):
        b = benchmarks[f"BM_Decode{source}/full"]
        full = ns(b)
        k = kernel(b)
        limit = FULL_FRAME_TARGET.get(k) if source == "FromMemory" else STREAMED_TARGET
        if forced:
            target, met = "— (portable, for comparison)", None
        elif limit is None:
            target, met = "— (no target for this kernel)", None
        else:
            target, met = f"≤ {limit:g} ×", full / base <= limit
        row(f"Full-frame decode ({source}), kernel {k}, vs memcpy 163,200 B",
            f"{full / base:.1f} × ({full / 1e3:.1f} µs vs {base / 1e3:.2f} µs)", target, met,
            command)
        side = runs.get(f"BM_DecodeOnePixelBesideFull/{source}", [])
        if side:
            ratios = [r["one_pixel_ratio"] for r in side]
            worst = min(ratios)
            one = side[ratios.index(worst)]
            row(f"One-pixel delta ({source}), kernel {kernel(one)}, timed in turns with the full "
                f"frame: full frame / one pixel, lowest of {len(ratios)} repetitions",
                f"{worst:.1f} × cheaper ({one['one_pixel_us']:.2f} µs vs {one['full_us']:.1f} µs; "
                f"all: {', '.join(f'{r:.1f}' for r in ratios)})",
                "≥ 20 ×" if not forced else "— (portable, for comparison)",
                worst >= ONE_PIXEL_TARGET if not forced else None, command)
        if forced:
            continue
        for scene in ("scattered_1pct", "rect_40x40", "worst_case", "worked_example",
                      "recorded_menu"):
            b = benchmarks.get(f"BM_Decode{source}/{scene}")
            if b is None:
                continue
            t = ns(b)
            row(f"{scene} decode ({source}), {int(b['stream_bytes'])} stream bytes",
                f"{t / base:.1f} × memcpy, {t / b['stream_bytes']:.2f} ns per stream byte "
                f"(full frame: {full / b_full_bytes(benchmarks):.2f})",
                "in proportion to its stream", None, command)


def b_full_bytes(benchmarks):
    return benchmarks["BM_DecodeFromMemory/full"]["stream_bytes"]


group = "decode"
if decode:
    decode_rows(decode, repetitions("decode"), DECODE_CMD, forced=False)
    for size in ("253x412", "240x320"):
        render = ns(decode[f"BM_RenderFrame/{size}"])
        copy = ns(decode[f"BM_MemcpyViewBuffer/{size}"])
        row(f"Frame view conversion, view {size}, vs memcpy of its buffer",
            f"{render / copy:.1f} × ({render / 1e3:.1f} µs vs {copy / 1e3:.1f} µs)",
            "≤ 3 ×" if size == "253x412" else "— (the window's view is 253 × 412)",
            render / copy <= 3 if size == "253x412" else None, DECODE_CMD)
if portable:
    decode_rows(portable, repetitions("decode_portable"), PORTABLE_CMD, forced=True)

# The simulated bridge paces bytes by the same formula as the wire time, with
# no USB packets, latency timer or transfer gaps: these rows show the host's
# own overhead only. The end-to-end claim is carried by the rows through the
# real libftdi1 stack on the emulated FT230X.
ZERO_LATENCY = "host overhead over a zero-latency bridge"

group = "link"
if link:
    for mode, target in (("segments", 1.10), ("streamed", 1.05)):
        b = link[f"BM_FullFrameEndToEnd/{mode}/manual_time"]
        t = ns(b, "real_time") / 1e6
        row(f"Full frame ({mode}) vs its wire time: {ZERO_LATENCY}",
            f"{t / b['wire_ms']:.3f} × ({t:.1f} ms vs {b['wire_ms']:.1f} ms)", f"≤ {target:.2f} ×",
            t / b["wire_ms"] <= target, LINK_CMD)
    for kind, label in (("SmallDelta", "Small delta (40 × 40 square moved)"),
                        ("NoChange", "No-change refresh")):
        for mode in ("segments", "streamed"):
            b = link[f"BM_{kind}EndToEnd/{mode}/manual_time"]
            t = ns(b, "real_time") / 1e6
            row(f"{label} ({mode}) vs its wire time: {ZERO_LATENCY}",
                f"{t / b['wire_ms']:.2f} × ({t:.2f} ms vs {b['wire_ms']:.2f} ms)", "— (measured)",
                None, LINK_CMD)
    for bus in ("no_bridge", "hand_controller", "other_bridges_8", "host_only",
                "libftdi_this_machine"):
        b = link.get(f"BM_PollTick/{bus}")
        if b is None:
            continue
        t = ns(b)
        row(f"Presence poll tick, {bus.replace('_', ' ')}",
            f"{t / 1e3:.2f} µs = {100 * t / 250e6:.5f} % of a core at 4 ticks/s", "≤ 0.5 %",
            100 * t / 250e6 <= 0.5, LINK_CMD)

for r in mirror_runs():
    group = {"mirror": "mirror", "emulated": "emulated"}.get(r["run"], "idle")
    if r["run"] == "mirror":
        cmd = f"`vesk3_mirror_cpu --seconds {r['seconds']:.0f} --scene {r['scene']} --bulk {r['bulk']}`"
        # The loop's own schedule sets its period; the refresh time is what it measures.
        whole = r["mirrors_device"] and r["boxes"] == 0
        mirrored = "" if whole else "; **the mirror differs from the device**" if not r[
            "mirrors_device"] else f"; **{r['boxes']} boxes**"
        row(f"CPU while mirroring, scene {r['scene']} ({r['bulk']}), {r['refreshes']} refreshes",
            f"host {r['host_cpu_pct']:.3f} % of a core (simulated device apart: "
            f"{r['device_cpu_pct']:.3f} %); refresh {r['refresh_ms_mean']:.2f} ms, wire "
            f"{r['wire_ms_per_refresh']:.2f} ms{mirrored}", "host ≤ 2 %, mirror equal",
            r["host_cpu_pct"] <= 2 and whole, cmd)
    elif r["run"] == "emulated":
        padding = "on" if r["padding"] else "off"
        cmd = (f"`vesk3_ft230x_emulator vesk3_mirror_emulated --seconds {r['seconds']:.0f} "
               f"--bulk {r['bulk']} --padding {padding}`")
        # As above, the loop's own schedule sets the period: the time each
        # refresh takes through the real stack is what this run measures.
        row(f"Refresh through libftdi1 on the emulated FT230X ({r['bulk']}, "
            f"{'padded' if r['padding'] else 'unpadded'} stream), {r['refreshes']} refreshes",
            f"refresh mean {r['refresh_ms_mean']:.2f} ms, p95 {r['refresh_ms_p95']:.2f} ms"
            + ("" if r["boxes"] == 0 else f"; **{r['boxes']} boxes**"),
            "p95 within the 76 ms tick, no boxes",
            r["refresh_ms_p95"] < 76 and r["boxes"] == 0, cmd)
    else:
        cmd = f"`vesk3_mirror_cpu --idle --seconds {r['seconds']:.0f} --bus {r['bus']}`"
        row(f"CPU of an idle window polling, bus {r['bus']}",
            f"{r['process_cpu_pct']:.3f} % of a core ({r['ticks']} ticks)", "≤ 0.5 %",
            r["process_cpu_pct"] <= 0.5, cmd)

# Rows that the whole-program scripts print ready-made, one JSON object a line.
for name, group in (("refresh_period", "program"), ("program", "program"),
                    ("real_stack", "real_stack")):
    extra = results / f"{name}.jsonl"
    if not extra.exists():
        continue
    for line in extra.read_text().splitlines():
        if not line.startswith("{"):
            continue  # the window driver's progress lines
        r = json.loads(line)
        rows.append((group, (r["measure"], r["figure"], r["target"], r["met"], r["command"])))

loads = load_averages()
for name, heading in GROUPS.items():
    cells = [c for g, c in rows if g == name]
    if not cells:
        continue
    load = loads.get(name, {})
    print(f"**{heading}**, load average {load.get('start', '?')} at the start, "
          f"{load.get('end', '?')} at the end\n")
    print("| Measure | Figure | Target | Met | Command |")
    print("|---|---|---|---|---|")
    for c in cells:
        print("| " + " | ".join(c) + " |")
    print()
