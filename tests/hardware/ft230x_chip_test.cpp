// The emulated FT230X on its own: the UART toward the host paced at the baud
// rate into a 512-byte buffer, and IN transfers filled packet by packet until
// full or ended by the latency timer. Times are given, not waited for.
#include "tests/hardware/ft230x_chip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint16_t kDivisor3M = 0;                   // 3,000,000 baud
constexpr uint16_t kDivisor9600 = 312 | (1u << 14);  // 312.5: 9600 baud
constexpr uint64_t kStartUs = 1000000;

class ChipPacing : public ::testing::Test {
 protected:
  // The device starts sending `n` bytes (0, 1, 2, ...) at kStartUs.
  void Send(size_t n, uint16_t divisor = kDivisor3M, uint8_t latencyMs = 2) {
    ASSERT_EQ(chip.VendorRequest(kVendorOut, kSioSetBaudRate, divisor, 0, 0, nullptr), 0);
    ASSERT_EQ(chip.VendorRequest(kVendorOut, kSioSetLatencyTimer, latencyMs, 0, 0, nullptr), 0);
    for (size_t i = 0; i < n; ++i) device.pending.push_back(static_cast<uint8_t>(i));
    chip.Tick(kStartUs);
  }

  // The payload of a transfer, status bytes of every packet left out.
  static std::vector<uint8_t> Payload(const std::vector<uint8_t>& transfer) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < transfer.size(); at += kChipPacketSize) {
      EXPECT_EQ(transfer[at], kChipModemStatus);
      size_t end = std::min(transfer.size(), at + kChipPacketSize);
      out.insert(out.end(), transfer.begin() + static_cast<std::ptrdiff_t>(at + 2),
                 transfer.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
  }

  EchoDevice device;
  Ft230xChip chip{device};
};

TEST_F(ChipPacing, BytesCrossTheLineAtTheBaudRateIntoAFiniteBuffer) {
  struct Case {
    const char* what;
    uint16_t divisor;
    size_t sent;
    uint64_t afterUs;
    size_t buffered;
  };
  const Case cases[] = {
      {"nothing before the first byte's ten bits", kDivisor3M, 100, 3, 0},
      {"one byte per 3.33 us at 3 Mbaud", kDivisor3M, 1000, 1000, 300},
      {"all of a short answer", kDivisor3M, 20, 1000, 20},
      {"the buffer holds 512, the device is held", kDivisor3M, 5000, 10000, kChipReceiveBuffer},
      {"one byte per 1.04 ms at 9600 baud", kDivisor9600, 100, 10000, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EchoDevice d;
    Ft230xChip fresh(d);
    ASSERT_EQ(fresh.VendorRequest(kVendorOut, kSioSetBaudRate, c.divisor, 0, 0, nullptr), 0);
    d.pending.assign(c.sent, 0x55);
    fresh.Tick(kStartUs);
    fresh.Tick(kStartUs + c.afterUs);
    EXPECT_EQ(fresh.BytesTowardHost(), c.buffered);
    EXPECT_EQ(fresh.counters().lineBytes, c.buffered);
    EXPECT_NEAR(fresh.counters().wireUs, 1e7 * c.buffered / fresh.baud(), 1e-6 * c.afterUs);
  }
}

TEST_F(ChipPacing, AHeldDeviceResumesWhenTheHostDrainsAndIsOwedNoTime) {
  Send(3000);
  chip.Tick(kStartUs + 10000);  // full since 1707 us
  ASSERT_EQ(chip.BytesTowardHost(), kChipReceiveBuffer);
  std::vector<uint8_t> transfer;
  chip.FillIn(&transfer, 4096, kStartUs + 10000, kStartUs + 10000);
  EXPECT_EQ(Payload(transfer).size(), 8 * 62u);  // whole packets out of the buffer
  chip.Tick(kStartUs + 11000);
  // One millisecond of line after the drain, not the eight the device was held.
  EXPECT_EQ(chip.BytesTowardHost(), 512 - 8 * 62 + 300u);
}

TEST_F(ChipPacing, InTransfersCompleteFullOrByTheLatencyTimer) {
  struct Case {
    const char* what;
    size_t sent;
    size_t capacity;
    uint64_t afterUs;  // since the transfer was submitted with the first byte
    bool complete;
    size_t payload;
  };
  const Case cases[] = {
      {"nothing yet, the timer runs", 0, 4096, 1999, false, 0},
      {"nothing: status bytes alone after 2 ms", 0, 4096, 2000, true, 0},
      {"one full packet fills a 64-byte transfer", 100, 64, 300, true, 62},
      {"a whole packet waits in a larger transfer", 100, 4096, 300, false, 62},
      {"the rest goes as a short packet 2 ms after the last", 100, 4096, 3000, true, 100},
      {"a steady stream fills 4096 bytes after 3968 bytes of line", 20000, 4096, 13300, true, 3968},
      {"and not before", 20000, 4096, 13000, false, 3900 / 62 * 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EchoDevice d;
    Ft230xChip fresh(d);
    ASSERT_EQ(fresh.VendorRequest(kVendorOut, kSioSetBaudRate, kDivisor3M, 0, 0, nullptr), 0);
    ASSERT_EQ(fresh.VendorRequest(kVendorOut, kSioSetLatencyTimer, 2, 0, 0, nullptr), 0);
    for (size_t i = 0; i < c.sent; ++i) d.pending.push_back(static_cast<uint8_t>(i));
    fresh.Tick(kStartUs);
    std::vector<uint8_t> transfer;
    bool complete = false;
    // The emulator's clock: a tick each millisecond, then the time asked.
    for (uint64_t t = 0; !complete; t = std::min<uint64_t>(t + 1000, c.afterUs)) {
      complete = fresh.FillIn(&transfer, c.capacity, kStartUs, kStartUs + t);
      if (t == c.afterUs) break;
    }
    EXPECT_EQ(complete, c.complete);
    std::vector<uint8_t> payload = Payload(transfer);
    ASSERT_EQ(payload.size(), c.payload);
    for (size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(payload[i], static_cast<uint8_t>(i));
  }
}

}  // namespace
