#!/usr/bin/env python3
"""The whole Tessaro_App through libftdi1 and libusb on the emulated FT230X.

Runs the real program, unchanged, in Xvfb under vesk3_ft230x_emulator (it
starts itself under the emulator when it is not already), the chip pacing the
hand controller's bytes at 3,000,000 baud with its 512-byte buffer and latency
timer. Drives the window as a person does and measures, in both bulk modes of
the device (segments and streamed, the device's choice):

  first frame  the first full frame after Connect, from the display command's
               arrival at the device to the window showing it, against the
               line time of that answer's bytes (floor: one latency timer more);
               the median of 5 connects, each in a fresh program (1 when brief),
               and of 3 with a noise picture on the device (the largest frames);
  CPU          the program's whole CPU share from /proc/PID/stat while
               mirroring and while polling for a device, the emulator's apart.
               umockdev's preload forwards each usbfs ioctl of the program to
               the emulator over a socket, inside the program's own process;
               a real bus has no such cost. vesk3_ioctl_cost, run under the
               same emulator before the sessions (the median of three runs),
               gives its CPU per ioctl (libusb's own userland per call
               included: a slight overestimate), and the mirroring rows take
               ioctls per second x that cost off the program's share: the host
               share is judged;
  key          an XTest key press to the window showing the changed pixels
               (60 presses, 3 when brief, each at a random phase of the
               refresh tick), median and p95 each beside the same of the
               presses' own bounds: the wait from the press to the arrival of
               the refresh request whose answer carried the change (the
               emulated device logs it) + that answer's line time + one
               latency timer. What lies beyond a press's bound is the
               program's decode and paint, the X server and the window
               capture: its median and p95 each within a tenth of the bound
               over any phase. The bound over any phase (half a tick, or 0.95 of
               one, + the line time) is printed beside.

Prints one JSON row per measurement (measure, figure, target, met, command,
and name, value, unit) for bench/report.py. Exits 1 when a run fails: the
mirror differs from the device or the program died.

Usage: bench/real_stack.py BUILD_DIR [SECONDS]   (SECONDS: each CPU span, default 20)
"""
import ctypes
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "hardware"))
import tessaro_app_hardware_e2e as hw  # noqa: E402  the program's start-up on the emulator
from program_cpu import cpu_seconds  # noqa: E402  utime + stime from /proc/PID/stat
from panel_e2e import (CONNECT, HEIGHT, MIRROR, TITLE_BAR_ROWS, WIDTH,  # noqa: E402
                       Failure, log, wait_for)

BAUD = 3_000_000
BITS_PER_BYTE = 10
LATENCY_MS = 2.0          # the latency timer the link sets
TICK_MS = 76.0            # the refresh timer
FRAME_TARGET = 1.05       # first frame / its line time
CPU_MIRROR_TARGET = 1.5   # % of one core
CPU_POLL_TARGET = 0.2
KEY_SLACK = 1.10          # key to mirror / its physical bound, over any phase
COST_REQUESTS_FULL = 3000  # pin reads of each ioctl calibration run
COST_REQUESTS_BRIEF = 1000
COST_RUNS = 3             # the calibration's median of runs (the machine is shared)
BODY = TITLE_BAR_ROWS * WIDTH * 3  # the device's title bar (its clock ticks) is left out


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, len(ordered) * p // 100)]


def wire_ms(n):
    return n * BITS_PER_BYTE * 1000.0 / BAUD


class XDisplay:
    """Xlib through ctypes: the mirror's pixels in a millisecond, keys through XTest."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                    ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    def __init__(self, name):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(self.XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(name.encode())
        if not self.d:
            raise Failure(f"cannot open the display {name}")

    def mirror(self, window):
        """The 240 x 320 mirror as RGB bytes, or None while the window cannot be read."""
        img = self.x.XGetImage(self.d, int(window), MIRROR[0], MIRROR[1], WIDTH, HEIGHT,
                               0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        im = img.contents
        data = ctypes.string_at(im.data, im.bytes_per_line * HEIGHT)
        self.x.XFree(im.data)
        self.x.XFree(img)
        if im.bits_per_pixel != 32 or im.bytes_per_line != WIDTH * 4:
            raise Failure(f"unexpected image layout ({im.bits_per_pixel} bpp)")
        rgb = bytearray(WIDTH * HEIGHT * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return bytes(rgb)

    def key(self, name):
        """Presses and releases a key; the time the press left for the server."""
        code = self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.x.XFlush(self.d)
        pressed = time.monotonic()
        self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x.XFlush(self.d)
        return pressed


def cpu_share(pids, seconds, alive):
    """Percent of one core each pid used over `seconds` of wall time."""
    before = [cpu_seconds(p) for p in pids]
    start = time.monotonic()
    end = start + seconds
    while time.monotonic() < end:  # the span measured: the program runs on by itself
        time.sleep(min(0.5, max(0.0, end - time.monotonic())))
        alive()
    wall = time.monotonic() - start
    return [100.0 * (cpu_seconds(p) - b) / wall for p, b in zip(pids, before)]


class Bench:
    def __init__(self, build, seconds, presses, connects):
        self.program = os.path.join(build, "programs", "Tessaro_App")
        self.cost_program = os.path.join(build, "tests", "hardware", "vesk3_ioctl_cost")
        self.seconds = seconds
        self.presses = presses
        self.connects = connects
        self.noise_connects = 3 if connects > 1 else 0
        self.command = f"`bench/real_stack.py BUILD {seconds:g}`"
        self.failed = False
        self.control = hw.Control()
        self.ioctl_us = self.calibrate(COST_REQUESTS_FULL if connects > 1 else COST_REQUESTS_BRIEF)
        self.bridge = int(self.control("add vesk3 0403 6015 VK3A0001 sysfs Vesk-3 HandController"))
        self.control(f"plug {self.bridge}")

    def calibrate(self, requests):
        """CPU µs one forwarded ioctl costs a program under this emulator (the median of
        COST_RUNS runs), or None."""
        costs = []
        for _ in range(COST_RUNS):
            try:
                out = subprocess.run([self.cost_program, str(requests)], env=os.environ,
                                     capture_output=True, text=True, timeout=120)
                cost = json.loads(out.stdout.strip().splitlines()[-1])
            except (OSError, subprocess.SubprocessError, ValueError, IndexError):
                log(f"FAILED: the ioctl calibration ({self.cost_program}) did not run")
                self.failed = True
                return None
            costs.append(float(cost["cpu_us_per_ioctl"]))
        log(f"ioctl calibration: µs of CPU per ioctl, {requests} pin reads "
            f"({cost['ioctls_per_request']} ioctls each) a run: "
            + " ".join(f"{c:.1f}" for c in costs))
        return statistics.median(costs)

    def row(self, name, measure, value, unit, figure, target, met):
        print(json.dumps({"name": name, "value": round(value, 4), "unit": unit,
                          "measure": measure, "figure": figure, "target": target,
                          "met": "yes" if met else ("**no**" if met is False else "—"),
                          "command": self.command}, ensure_ascii=False), flush=True)

    def session(self):
        """A fresh program in a fresh Xvfb, once the last one's opening of the bridge is gone."""
        wait_for("the last program to let go of the bridge",
                 lambda: " open=0 " in f" {self.control(f'state {self.bridge}')} ")
        s = hw.Session(self.program, tempfile.mkdtemp(prefix="tessaro-real-stack-"))
        s.bridge = self.bridge
        try:
            s.start()
            s.x = XDisplay(s.plain_env["DISPLAY"])
        except Failure:
            self.stop(s)
            raise
        return s

    def stop(self, s):
        """Ends the program as a person does, with Esc, so it closes the bridge itself;
        a program that does not end within seconds is terminated."""
        if s.app is not None and s.app.poll() is None and s.window is not None:
            try:
                hw.Session.key(s, "Escape")
                s.app.wait(5)
            except (Failure, OSError, subprocess.SubprocessError):
                pass
        s.stop()
        shutil.rmtree(s.workdir, ignore_errors=True)

    def alive(self, s):
        if s.app.poll() is not None:
            raise Failure(f"the program died ({s.app.returncode})")

    def matches(self, s, device):
        self.alive(s)
        m = s.x.mirror(s.window)
        return m is not None and m[BODY:] == device[BODY:]

    def answers(self, s):
        """The display answers since the last asking: (arrival in s, bytes)."""
        words = s.device("display answers").split()
        return [(int(a) / 1e6, int(b)) for a, b in (w.split(":") for w in words)]

    def connect(self, s, mode, picture="release"):
        wait_for("Connect to become enabled", lambda: s.enabled(CONNECT))
        s.device(f"bulk {mode}")
        s.device(picture)
        device = s.device_screen()
        self.answers(s)  # forget older ones
        s.click(CONNECT)
        deadline = time.monotonic() + hw.TIMEOUT
        while True:
            asked_at = time.monotonic()  # the server reads the pixels after this
            if self.matches(s, device):
                break
            if asked_at > deadline:
                raise Failure(f"{mode}: the mirror never showed the device's screen")
            time.sleep(0.0005)
        shown = asked_at
        first = self.answers(s)
        if not first:
            raise Failure(f"{mode}: no display answer was counted")
        asked, size = first[0]
        return (shown - asked) * 1000.0, size

    def first_frame_row(self, mode, samples, picture="menu", slug=""):
        """The median of the connects' first frames against their line time."""
        ratios = sorted(took / wire_ms(size) for took, size in samples)
        took, size = sorted(samples)[len(samples) // 2]
        ratio = statistics.median(ratios)
        line = wire_ms(size)
        floor = (line + LATENCY_MS) / line
        # The last bytes of a frame that fill no whole packet wait for the
        # latency timer, so a small frame's floor lies above the target.
        self.row(f"first_frame_{mode}{slug}",
                 f"First full frame after Connect ({mode}, the device's {picture}) vs its line "
                 f"time, {size} B, median of {len(ratios)} connects", ratio, "x",
                 f"{ratio:.3f} × (median {took:.1f} ms vs {line:.1f} ms; range {ratios[0]:.3f}–"
                 f"{ratios[-1]:.3f} ×; floor with one latency timer {floor:.3f} ×)",
                 f"≤ {FRAME_TARGET:.2f} × or the floor", ratio <= max(FRAME_TARGET, floor))

    def counters(self):
        return {k: float(v) for k, v in (w.split("=") for w in
                                         self.control(f"counters {self.bridge}").split())}

    def mirroring_cpu(self, s, mode):
        before, start = self.counters(), time.monotonic()
        app, emulator = cpu_share([s.app.pid, os.getppid()], self.seconds, lambda: self.alive(s))
        after, wall = self.counters(), time.monotonic() - start
        rate = {k: (after[k] - before[k]) / wall for k in after}
        per_s = (f"per second {rate['intransfers']:.0f} IN transfers, "
                 f"{rate['hostbytes']:.0f} B")
        if self.ioctl_us is None:  # no calibration: the program's whole share is judged
            self.row(f"cpu_mirroring_{mode}", f"Tessaro_App CPU while mirroring ({mode})", app,
                     "%", f"{app:.2f} % of a core (ioctl forwarding not calibrated; "
                     f"{rate['ioctls']:.0f} ioctls/s; emulator process apart {emulator:.2f} %; "
                     f"{per_s})", f"≤ {CPU_MIRROR_TARGET} %", app <= CPU_MIRROR_TARGET)
            return
        forwarding = rate["ioctls"] * self.ioctl_us / 1e4  # % of a core
        host = app - forwarding
        self.row(f"cpu_mirroring_{mode}", f"Tessaro_App host CPU while mirroring ({mode}), "
                 "the emulator's in-process ioctl forwarding taken off", host, "%",
                 f"host {host:.2f} % of a core (program {app:.2f} %, of it ioctl forwarding "
                 f"≈ {forwarding:.2f} %: {rate['ioctls']:.0f} ioctls/s × {self.ioctl_us:.1f} µs; "
                 f"emulator process apart {emulator:.2f} %; {per_s})",
                 f"host ≤ {CPU_MIRROR_TARGET} %", host <= CPU_MIRROR_TARGET)

    def polling_cpu(self, s):
        wait_for("Connect to become enabled", lambda: s.enabled(CONNECT))
        app, emulator = cpu_share([s.app.pid, os.getppid()], self.seconds, lambda: self.alive(s))
        self.row("cpu_polling", "Tessaro_App CPU while polling (not connected, bridge present)",
                 app, "%", f"{app:.2f} % of a core (emulator apart: {emulator:.2f} %)",
                 f"≤ {CPU_POLL_TARGET} %", app <= CPU_POLL_TARGET)

    def keys(self, s, mode):
        hw.Session.key(s, "Shift_L")  # takes the keyboard focus, a key the window ignores
        time.sleep(0.3)
        self.answers(s)
        latencies, deltas, bounds = [], [], []
        for i in range(self.presses):
            before = s.x.mirror(s.window)
            time.sleep(random.uniform(0, TICK_MS / 1000.0))  # any phase of the refresh tick
            self.answers(s)
            pressed = s.x.key("Down" if i % 2 == 0 else "Up")
            deadline = pressed + hw.TIMEOUT
            while True:
                self.alive(s)
                asked_at = time.monotonic()
                m = s.x.mirror(s.window)
                if m is not None and m[BODY:] != before[BODY:]:
                    break
                if asked_at > deadline:
                    raise Failure(f"{mode}: key {i}: the mirror did not change")
                time.sleep(0.0005)
            latencies.append((asked_at - pressed) * 1000.0)
            wait_for("the mirror to equal the device's screen",
                     lambda: self.matches(s, s.device_screen()))
            # The answer that carried the change: the largest since the press
            # (the first of them); its request's arrival gives this press's
            # own wait for the refresh tick.
            got = [(t, b) for t, b in self.answers(s) if t >= pressed]
            if not got:
                raise Failure(f"{mode}: key {i}: no display answer was counted")
            asked, size = max(got, key=lambda a: a[1])
            deltas.append(size)
            bounds.append((asked - pressed) * 1000.0 + wire_ms(size) + LATENCY_MS)
        log(f"{mode}: key to mirror, ms: " + " ".join(f"{v:.0f}" for v in latencies))
        beyond = sorted(t - b for t, b in zip(latencies, bounds))
        median, p95 = statistics.median(latencies), percentile(latencies, 95)
        bound, bound95 = statistics.median(bounds), percentile(bounds, 95)
        delta = statistics.median(deltas)
        line = wire_ms(delta)
        # Over every phase of the tick alike, for comparison with the presses' own.
        expected = TICK_MS / 2 + line + LATENCY_MS
        expected95 = 0.95 * TICK_MS + line + LATENCY_MS
        # The host's allowance: a tenth of the bound over any phase.
        allowed, allowed95 = (KEY_SLACK - 1) * expected, (KEY_SLACK - 1) * expected95
        over, over95 = statistics.median(beyond), percentile(beyond, 95)
        self.row(f"key_to_mirror_{mode}", f"Key to mirror ({mode}), {len(latencies)} presses, "
                 f"median delta {delta:.0f} B", median, "ms",
                 f"median {median:.1f} ms, p95 {p95:.1f} ms; the presses' own bounds median "
                 f"{bound:.1f} ms, p95 {bound95:.1f} ms; beyond each press's bound median "
                 f"{over:.1f} ms, p95 {over95:.1f} ms (a press's bound: its wait for the next "
                 f"refresh + the delta's line time, {line:.1f} ms at the median, + one latency "
                 f"timer; over any phase {expected:.1f} / {expected95:.1f} ms)",
                 f"beyond the bound: median ≤ {allowed:.1f} ms, p95 ≤ {allowed95:.1f} ms "
                 f"(a tenth of the bound over any phase)", over <= allowed and over95 <= allowed95)

    def sampled(self, mode, count, picture, first_extras=False):
        """First frames of `count` connects, each in a fresh program."""
        samples = []
        for k in range(count):
            s = None
            try:
                s = self.session()
                if first_extras and k == 0 and mode == "segments":
                    self.polling_cpu(s)
                samples.append(self.connect(s, mode, picture))
                if first_extras and k == 0:
                    self.mirroring_cpu(s, mode)
                    if not self.matches(s, s.device_screen()):
                        raise Failure(f"{mode}: the mirror differs from the device after mirroring")
                    self.keys(s, mode)
            except Failure as failure:
                log(f"FAILED: {failure} (bridge: {self.control(f'state {self.bridge}')})")
                if s is not None and s.app is not None:
                    sys.stderr.write(s.log_text())
                self.failed = True
            finally:
                if s is not None:
                    self.stop(s)
                self.control(f"device {self.bridge} release")
        return samples

    def run(self):
        for mode in ("segments", "streamed"):
            samples = self.sampled(mode, self.connects, "release", first_extras=True)
            if samples:
                self.first_frame_row(mode, samples)
            # The largest frames: a noise picture on the device's screen.
            samples = self.sampled(mode, self.noise_connects, "hold noise")
            if samples:
                self.first_frame_row(mode, samples, "noise picture", "_noise")
        return 1 if self.failed else 0


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) > 1 else 2
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    if not os.environ.get("VESK3_EMULATOR_SOCKET"):
        emulator = os.path.join(build, "tests", "hardware", "vesk3_ft230x_emulator")
        os.execv(emulator, [emulator, sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    full = seconds >= 10
    return Bench(build, seconds, 60 if full else 3, 5 if full else 1).run()


if __name__ == "__main__":
    sys.exit(main())
