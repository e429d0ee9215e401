// vesk3_ioctl_cost: what one usbfs ioctl costs a program on the emulated bridge.
//
// Under vesk3_ft230x_emulator, umockdev's preload forwards every usbfs ioctl
// of the program over a socket to the emulator process, and that forwarding
// runs inside the program's own process (much of it as kernel time). On a
// real bus it does not exist. This program measures it: it adds a bridge of
// its own, opens it through the project's LibFtdiDriver (libftdi1 and libusb,
// as the backend does) and repeats a cheap control request (reading the pins:
// one control transfer, submitted and reaped) N times, taking its own CPU time
// (getrusage, user + system) and the emulator's ioctl counter of that bridge
// before and after. CPU microseconds per forwarded ioctl = CPU / ioctls.
//
// The figure includes libusb's and libftdi's own userland work for each call
// (building and reaping the transfer, the event handling), which a real bus
// also has: it overestimates the forwarding alone, slightly.
//
// Prints one JSON line. Exits 1 when it cannot run (not under the emulator,
// the bridge does not open, a request fails).
//
// Usage: vesk3_ft230x_emulator vesk3_ioctl_cost [REQUESTS]   (default 5000)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/libftdi_driver.h"
#include "tests/hardware/emulator_control.h"

namespace {

constexpr char kSerial[] = "VK3COST01";
constexpr int kWarmUp = 200;

double CpuUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return us(u.ru_utime) + us(u.ru_stime);
}

double SysUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_stime.tv_sec * 1e6 + static_cast<double>(u.ru_stime.tv_usec);
}

// The bridge's ioctl count from the emulator, or -1.
long long Ioctls(EmulatorControl& control, int bridge) {
  std::string answer = control.Command("counters " + std::to_string(bridge));
  size_t at = answer.find(" ioctls=");
  if (answer.rfind("ok", 0) != 0 || at == std::string::npos) return -1;
  return std::atoll(answer.c_str() + at + 8);
}

// The index of the bridge with our serial in a fresh enumeration, or -1.
int FindOurs(LibFtdiDriver& driver) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    uint32_t count = 0;
    if (driver.CreateDeviceInfoList(&count) == kFtOk && count > 0) {
      std::vector<FtDeviceListInfoNode> nodes(count);
      if (driver.GetDeviceInfoList(nodes.data(), &count) == kFtOk) {
        for (uint32_t i = 0; i < count; ++i) {
          if (std::strcmp(nodes[i].SerialNumber, kSerial) == 0) return static_cast<int>(i);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  long requests = argc > 1 ? std::atol(argv[1]) : 5000;
  if (requests <= 0) {
    std::fprintf(stderr, "usage: vesk3_ft230x_emulator %s [REQUESTS]\n", argv[0]);
    return 2;
  }
  EmulatorControl control;
  if (!control.connected()) {
    std::fprintf(stderr, "vesk3_ioctl_cost: needs the emulated bridges (vesk3_ft230x_emulator)\n");
    return 1;
  }
  int bridge = control.AddBridge("echo", 0x0403, 0x6015, kSerial, "Vesk-3 HandController");
  if (bridge < 0) {
    std::fprintf(stderr, "vesk3_ioctl_cost: the emulator added no bridge\n");
    return 1;
  }
  int status = 1;
  {
    LibFtdiDriver driver;
    FtHandle h = nullptr;
    int index = FindOurs(driver);
    if (index < 0 || driver.Open(index, &h) != kFtOk) {
      std::fprintf(stderr, "vesk3_ioctl_cost: the emulated bridge did not open\n");
    } else {
      uint8_t pins = 0;
      bool ok = true;
      for (int i = 0; i < kWarmUp && ok; ++i) ok = driver.GetBitMode(h, &pins) == kFtOk;
      long long ioctls0 = Ioctls(control, bridge);
      double sys0 = SysUs();
      double cpu0 = CpuUs();
      auto wall0 = std::chrono::steady_clock::now();
      for (long i = 0; i < requests && ok; ++i) ok = driver.GetBitMode(h, &pins) == kFtOk;
      double cpu = CpuUs() - cpu0;
      double sys = SysUs() - sys0;
      double wall =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall0)
              .count();
      long long ioctls = Ioctls(control, bridge) - ioctls0;
      driver.Close(h);
      if (!ok || ioctls0 < 0 || ioctls <= 0) {
        std::fprintf(stderr, "vesk3_ioctl_cost: a request failed or no ioctls were counted\n");
      } else {
        std::printf(
            "{\"requests\":%ld,\"ioctls\":%lld,\"ioctls_per_request\":%.2f,\"cpu_us\":%.0f,"
            "\"sys_us\":%.0f,\"wall_us\":%.0f,\"cpu_us_per_ioctl\":%.3f,"
            "\"cpu_us_per_request\":%.3f}\n",
            requests, ioctls, static_cast<double>(ioctls) / requests, cpu, sys, wall,
            cpu / static_cast<double>(ioctls), cpu / static_cast<double>(requests));
        status = 0;
      }
    }
  }
  control.Unplug(bridge);
  return status;
}
