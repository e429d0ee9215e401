/*
 * Emulates the FT230X bridge for tests. Vendor requests set the baud rate, latency timer, flow
 * control, data settings and CBUS bit mode, and each request is logged. Host bytes are logged per
 * rate and handed to the device model at the current baud. Bytes from the device wait on `line_`
 * until Pull lets them into the 512-byte receive buffer at the pace the baud allows, and
 * HostWrite, Tick and FillIn all call Pull before acting. FillIn then cuts the buffer into 64-byte
 * packets, each opening with two status bytes. EchoDevice is the simplest model: it sends back
 * whatever arrives.
 */
#include "tests/hardware/ft230x_chip.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint8_t kRequestTypeIn = 0x80;
constexpr uint8_t kBitModeCbus = 0x20;
constexpr uint8_t kBitModeReset = 0x00;
// HostWrite stops adding to a run at this size, but the device model still gets every byte.
constexpr size_t kHeardLimit = 65536;  // bytes kept per run, for the tests to look at

// Eighths added to the integer divisor, by the 3-bit code the host sends.
constexpr uint32_t kFractionEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};

}  // namespace

void EchoDevice::HostBytes(const uint8_t* data, size_t n, uint32_t, uint64_t) {
  pending.insert(pending.end(), data, data + n);
}

size_t EchoDevice::TakeDeviceBytes(uint8_t* out, size_t max, uint32_t, uint64_t) {
  size_t n = std::min(max, pending.size());
  std::copy_n(pending.begin(), n, out);
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::string EchoDevice::Control(const std::string& words) {
  if (words.rfind("inject ", 0) == 0) {
    const std::string hex = words.substr(7);
    // Reads two digits at a time, so an odd last digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
          !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
        return "error not hex";
      }
      pending.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return "ok";
  }
  if (words == "cbus") return "ok " + std::to_string(cbusMask);
  return "error unknown device command";
}

uint32_t DecodeBaudDivisor(uint16_t value, uint16_t index) {
  // The low 14 bits are the whole divisor, and bits 14-15 plus wIndex bit 0 pick an eighths code.
  // For example, 312|(1<<14) gives whole 312 and code 1, so 2500 eighths, and
  // (24,000,000+1250)/2500 = 9600 baud.
  uint32_t whole = value & 0x3FFF;
  uint32_t code = (value >> 14) | ((index & 0x01u) << 2);
  // Divisor 0 means 3 Mbaud and divisor 1 means 2 Mbaud.
  if (whole == 0 && code == 0) return kChipBaseClock;
  if (whole == 1 && code == 0) return kChipBaseClock * 2 / 3;
  uint32_t eighths = whole * 8 + kFractionEighths[code];
  if (eighths < 16) return 0;  // below a divisor of 2 only the two special values run
  // Adding half the divisor before dividing rounds to the nearest rate.
  return static_cast<uint32_t>((uint64_t{kChipBaseClock} * 8 + eighths / 2) / eighths);
}

int Ft230xChip::VendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                              uint16_t length, uint8_t* in) {
  requests.push_back({request, value, index});
  bool toHost = (requestType & kRequestTypeIn) != 0;
  switch (request) {
    case kSioReset:
      // Host bytes go straight to the device, so only the buffer toward the host has anything to
      // empty.
      if (value == kSioPurgeToHost || value == kSioResetSio) towardHost_.clear();
      return 0;
    case kSioSetModemCtrl:
      return 0;
    case kSioSetFlowCtrl:
      flow_ = index & 0xFF00;
      return 0;
    case kSioSetBaudRate: {
      uint32_t baud = DecodeBaudDivisor(value, index);
      if (baud == 0) return -1;
      baud_ = baud;
      return 0;
    }
    case kSioSetData:
      data_ = value;
      return 0;
    case kSioPollModemStatus:
      if (!toHost || length < 2) return -1;
      in[0] = kChipModemStatus;
      in[1] = kChipLineStatus;
      return 2;
    case kSioSetLatencyTimer:
      // A latency of zero stalls the request and keeps the old value.
      if ((value & 0xFF) == 0) return -1;
      latencyMs_ = static_cast<uint8_t>(value & 0xFF);
      return 0;
    case kSioGetLatencyTimer:
      if (!toHost || length < 1) return -1;
      in[0] = latencyMs_;
      return 1;
    case kSioSetBitMode:
      // The high byte is the mode. In the mask byte, the upper nibble marks outputs and the lower
      // nibble holds their levels.
      bitMode_ = static_cast<uint8_t>(value >> 8);
      bitMask_ = static_cast<uint8_t>(value & 0xFF);
      device_.SetCbusPins(DrivenHigh());
      return 0;
    case kSioReadPins:
      if (!toHost || length < 1) return -1;
      in[0] = Pins();
      return 1;
    default:
      return -1;
  }
}

uint8_t Ft230xChip::DrivenHigh() const {
  if (bitMode_ != kBitModeCbus) return 0;
  // Mask 0x31 makes CBUS0-1 outputs with level 0x1, so only CBUS0 is driven high.
  return static_cast<uint8_t>((bitMask_ >> 4) & bitMask_ & 0x0F);
}

uint8_t Ft230xChip::Pins() const {
  if (bitMode_ != kBitModeCbus) return 0xFF;
  uint8_t outputs = bitMask_ >> 4;
  // Inputs read high, so mask 0x31 gives levels 0x1|0xC = 0xD and a reported byte of 0xFD.
  uint8_t levels = (bitMask_ & outputs) | (~outputs & 0x0F);
  return static_cast<uint8_t>(0xF0 | levels);
}

void Ft230xChip::HostWrite(const uint8_t* data, size_t n, uint64_t nowUs) {
  // A new run starts each time the rate changes, so the tests can see which bytes went at which
  // rate.
  if (heard.empty() || heard.back().baud != baud_) heard.push_back({baud_, {}});
  if (heard.back().bytes.size() < kHeardLimit) {
    heard.back().bytes.insert(heard.back().bytes.end(), data,
                              data + std::min(n, kHeardLimit - heard.back().bytes.size()));
  }
  device_.HostBytes(data, n, baud_, nowUs);
  Pull(nowUs);  // an answer starts across the line now
}

void Ft230xChip::Tick(uint64_t nowUs) {
  device_.Tick(nowUs);
  Pull(nowUs);
}

void Ft230xChip::Pull(uint64_t nowUs) {
  // Checked before draining the device, so only a line that was empty can have its clock moved
  // forward.
  const bool idle = line_.empty();
  uint8_t chunk[512];
  for (;;) {
    size_t got = device_.TakeDeviceBytes(chunk, sizeof chunk, baud_, nowUs);
    if (got == 0) break;
    line_.insert(line_.end(), chunk, chunk + std::min(got, sizeof chunk));
  }
  const double now = static_cast<double>(nowUs);
  // A line that stood idle starts with the first byte sent now.
  if (idle) lineUs_ = std::max(lineUs_, now);
  if (line_.empty()) return;
  const size_t room = kChipReceiveBuffer - std::min(kChipReceiveBuffer, towardHost_.size());
  if (room == 0) {
    lineUs_ = now;  // the device is held back: no time on the line is owed to it
    return;
  }
  const double byteUs = 1e6 * kChipBitsPerByte / baud_;
  // Bytes whose stop bit has passed; the small margin keeps rounding from losing one.
  const double due = std::floor((now - lineUs_) * baud_ / (1e6 * kChipBitsPerByte) + 1e-6);
  if (due < 1) return;
  size_t n = std::min({room, line_.size(), static_cast<size_t>(due)});
  auto end = line_.begin() + static_cast<std::ptrdiff_t>(n);
  towardHost_.insert(towardHost_.end(), line_.begin(), end);
  line_.erase(line_.begin(), end);
  // Advancing by whole byte times, not to now, keeps a part-sent byte's time for the next call.
  lineUs_ += static_cast<double>(n) * byteUs;
  counters_.lineBytes += n;
  counters_.wireUs += static_cast<double>(n) * byteUs;
  // From here on the line waits in place, so the device is owed no time for the wait.
  if (towardHost_.size() >= kChipReceiveBuffer) lineUs_ = now;  // full: held from now on
}

bool Ft230xChip::FillIn(std::vector<uint8_t>* transfer, size_t capacity, uint64_t submittedUs,
                        uint64_t nowUs) {
  Pull(nowUs);
  constexpr size_t kPayload = kChipPacketSize - kChipStatusBytes;
  auto packet = [&](size_t n) {
    transfer->push_back(kChipModemStatus);
    transfer->push_back(kChipLineStatus);
    auto end = towardHost_.begin() + static_cast<std::ptrdiff_t>(n);
    transfer->insert(transfer->end(), towardHost_.begin(), end);
    towardHost_.erase(towardHost_.begin(), end);
    counters_.hostBytes += n;
    lastPacketUs_ = nowUs;
  };
  bool complete = false;
  for (;;) {
    // Not even the two status bytes fit, so the transfer is full.
    if (transfer->size() + kChipStatusBytes > capacity) {
      complete = true;  // no room for another packet
      break;
    }
    // With capacity 4096 this gives 64 packets of 62 bytes, 3968 bytes of payload.
    const size_t room = std::min(kPayload, capacity - transfer->size() - kChipStatusBytes);
    // Only a full packet's worth is taken before the timer runs out.
    if (towardHost_.size() < room) break;
    packet(room);
    if (room < kPayload) {
      complete = true;  // the packet that fits is the last
      break;
    }
    // Taking bytes freed room in the buffer, so more of the line may cross before the next packet.
    Pull(nowUs);  // the buffer made room: the line moves on
  }
  const uint64_t since = std::max(submittedUs, lastPacketUs_);
  // Counted from the submit or the last packet, whichever is later. The min keeps the subtraction
  // from wrapping.
  if (!complete && nowUs - std::min(nowUs, since) >= uint64_t{latencyMs_} * 1000) {
    // This may be zero bytes, which sends the status bytes alone.
    packet(towardHost_.size());  // less than the room left: a short packet ends the transfer
    complete = true;
  }
  if (complete) ++counters_.inTransfers;
  return complete;
}
