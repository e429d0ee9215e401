#!/usr/bin/env python3
"""The refresh period of the whole Tessaro_App_sim program, from its own clock.

Runs the program in a real X server (Xvfb) with its real toolkit timers,
connects, and records the mirror the way a user does (Ctrl+R, a folder name in
the save dialog): the recording writes, for every refresh the window shows,
the time the program showed it (frames.csv, milliseconds since the first).
The periods are the differences of those times: what the program really
reached, not a schedule of the benchmark's own. Prints one JSON line for
bench/report.py with the mean, p95 and max.

Usage: bench/refresh_period.py PROGRAM [SECONDS]
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import capture_e2e  # noqa: E402  the save dialog and the window title
import panel_e2e  # noqa: E402  the window driver of the end-to-end test

PERIOD_MS = 76
TOLERANCE = 0.10  # the mean within 10 % of the timer's period


def record(session, seconds):
    """Records into a PNG folder for about `seconds`; returns the frames' times in ms."""
    folder = os.path.join(session.workdir, "frames")
    session.key("ctrl+r")
    dialog = panel_e2e.wait_for("the recording dialog",
                                lambda: capture_e2e.window_named(session, capture_e2e.RECORD_TITLE))
    capture_e2e.type_path(session, dialog, folder)
    panel_e2e.wait_for("the title to say it records",
                       lambda: capture_e2e.title(session).endswith(capture_e2e.RECORDING_END))
    time.sleep(seconds)  # the span measured: the program runs on by itself
    session.key("ctrl+r")
    panel_e2e.wait_for("the title to drop the recording mark",
                       lambda: not capture_e2e.title(session).endswith(capture_e2e.RECORDING_END))
    with open(os.path.join(folder, "frames.csv")) as f:
        return [int(line.split(",")[1]) for line in f if line[:1].isdigit()]  # after the header


def summary(times_ms):
    periods = sorted(b - a for a, b in zip(times_ms, times_ms[1:]))
    if not periods:
        raise panel_e2e.Failure("the recording holds fewer than two refreshes")
    mean = (times_ms[-1] - times_ms[0]) / len(periods)
    p95 = periods[min(len(periods) - 1, len(periods) * 95 // 100)]
    return len(periods), mean, p95, periods[-1]


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) > 1 else 2
    program = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    session = panel_e2e.Session(program)
    try:
        session.start()
        panel_e2e.wait_for("Connect to become enabled", lambda: panel_e2e.has_dark_pixels(
            session.region(session.capture(), panel_e2e.CONNECT)))
        session.click(panel_e2e.CONNECT)
        panel_e2e.wait_for("the mirror to show the device", lambda: any(session.mirror()))
        count, mean, p95, longest = summary(record(session, seconds))
    finally:
        session.stop()
    met = abs(mean - PERIOD_MS) <= PERIOD_MS * TOLERANCE
    print(json.dumps({
        "measure": f"Refresh period of the whole program, its own timestamps ({count} periods, "
                   f"device's own screen, recording to PNGs)",
        "figure": f"mean {mean:.1f} ms, p95 {p95} ms, max {longest} ms",
        "target": f"{PERIOD_MS} ms ± 10 %",
        "met": "yes" if met else "**no**",
        "command": f"`bench/refresh_period.py Tessaro_App_sim {seconds:.0f}`",
    }, ensure_ascii=False))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
