/*
 * Presents FT-style calls (status codes, opaque handles, device list nodes) on top of libftdi and
 * libusb. CreateDeviceInfoList enumerates bridges into listed_, with strings cached per bus
 * address from sysfs or the device itself; GetDeviceInfoList and Open index that list, so one of
 * them only makes sense after it. Each open bridge owns an ftdi context and one asynchronous bulk
 * IN transfer. Pump keeps that transfer submitted and runs libusb events. The transfer's callback
 * strips each packet's status bytes and appends the payload to the bridge's deque, which Read and
 * GetQueueStatus drain. Purge and Close cancel the transfer and discard what it read.
 */
#include "drivers/libftdi_driver.h"

#include <errno.h>
#include <ftdi.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;

// Used for both read and write until SetTimeouts replaces them.
constexpr int kDefaultTimeoutMs = 5000;  // until SetTimeouts says otherwise
constexpr int kDefaultLatencyMs = 16;    // the chip's own default
// Pump stops resubmitting the read-ahead once this many bytes wait unread, so the deque stays
// bounded at about this size plus one transfer.
constexpr uint32_t kReceiveBufferMax = 1 << 20;
// One read-ahead IN transfer: 256 packets. While the device sends, it fills
// at the line rate and completes full; a quiet line ends it with a short
// packet when the chip's latency timer runs out.
constexpr int kReadAheadBytes = 16384;
// The fallback packet size for splitting a transfer into packets; Open replaces it with the
// context's size when that is larger than two.
constexpr int kFullSpeedPacket = 64;
constexpr int kCancelWaitMs = 1000;  // for a cancelled transfer to come back
constexpr int kWriteChunk = 4096;
// Bounds the port path libusb_get_port_numbers may write.
constexpr int kMaxPortDepth = 7;

// Uses the context's own error text when there is a context, since libftdi keeps its last error
// string there.
void Diagnose(const char* call, int code, ftdi_context* ctx) {
  std::fprintf(stderr, "%s: libftdi %s failed (%d): %s\n", program_invocation_short_name, call,
               code, ctx ? ftdi_get_error_string(ctx) : "no context");
}

// `size` must be at least 1. Text is cut to size - 1 bytes and the rest is zero-filled, so the
// result is always terminated and no stale bytes remain.
void CopyText(char* out, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, size - n);
}

// Maps the bcdDevice release number from the USB descriptor to a chip family; any other value is
// reported as unknown.
uint32_t TypeOf(uint16_t bcdDevice) {
  switch (bcdDevice) {
    case 0x0200:
      return kFtDeviceAm;
    case 0x0400:
      return kFtDeviceBm;
    case 0x0500:
      return kFtDevice2232C;
    case 0x0600:
      return kFtDevice232R;
    case 0x0700:
      return kFtDevice2232H;
    case 0x0800:
      return kFtDevice4232H;
    case 0x0900:
      return kFtDevice232H;
    case 0x1000:
      return kFtDeviceXSeries;
    default:
      return kFtDeviceUnknown;
  }
}

// One line of a sysfs attribute, without its newline; false when there is none.
bool ReadAttribute(const std::string& dir, const char* name, std::string* value) {
  // Only the first line is read; a missing file or an empty one both give false.
  std::ifstream in(dir + "/" + name);
  if (!in || !std::getline(in, *value)) return false;
  return true;
}

// The bridge's sysfs directory, named by its port path ("1-4.2"), when it
// is there and really is this bus address.
std::string SysfsDirectory(libusb_device* dev, uint8_t bus, uint8_t address) {
  uint8_t ports[kMaxPortDepth];
  // A negative or zero depth (an error, or no port path) means no sysfs directory is looked for.
  int depth = libusb_get_port_numbers(dev, ports, kMaxPortDepth);
  if (depth <= 0) return {};
  std::string dir = "/sys/bus/usb/devices/" + std::to_string(bus) + "-";
  for (int i = 0; i < depth; ++i) {
    if (i > 0) dir += ".";
    dir += std::to_string(ports[i]);
  }
  std::string devnum;
  // A directory whose devnum differs from the libusb address belongs to another device at that
  // port path, so it is not used.
  if (!ReadAttribute(dir, "devnum", &devnum) || std::atoi(devnum.c_str()) != address) return {};
  return dir;
}

// Whole milliseconds, rounded up, so a wait never ends before its deadline.
int Milliseconds(Clock::duration d) {
  // Rounded up and clamped to 0..2^30: a past deadline gives 0, and a duration of 1.2 ms gives 2.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

}  // namespace

// The bulk IN transfer kept out while a bridge is read, and where its
// payload goes: every packet opens with the chip's two status bytes, the
// rest is appended to the bridge's receive buffer in order.
struct ReadAhead {
  // Allocated by Open; EndReadAhead frees it or, when it never came back from a cancel, leaves it
  // allocated.
  libusb_transfer* transfer = nullptr;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kReadAheadBytes);
  // Points at the owning Bridge's deque. The Bridge sits behind a unique_ptr, so its address holds
  // for as long as it is open.
  std::deque<uint8_t>* received = nullptr;
  int packetSize = kFullSpeedPacket;
  bool inFlight = false;
  bool dropping = false;  // a purge cancelled it: what it carried is thrown away
  int completed = 0;      // set by the callback; libusb's event wait looks at it
  int failure = 0;        // the libusb status of a transfer that failed, until reported
};

namespace {

// Runs inside libusb's event handling, called from Pump or DropReadAhead. It clears inFlight and
// sets `completed` so that the wait calling it can return.
void LIBUSB_CALL OnReadAhead(libusb_transfer* t) {
  auto* r = static_cast<ReadAhead*>(t->user_data);
  r->inFlight = false;
  r->completed = 1;
  // A cancelled or timed-out transfer may still have moved some bytes, so its payload is kept like
  // that of a completed one. Any other status is held in `failure` for Pump to report.
  bool carried = t->status == LIBUSB_TRANSFER_COMPLETED || t->status == LIBUSB_TRANSFER_CANCELLED ||
                 t->status == LIBUSB_TRANSFER_TIMED_OUT;
  if (!carried) {
    r->failure = t->status;
    return;
  }
  // During a purge the bytes are thrown away, and the deque is cleared right after the cancel.
  if (r->dropping) return;
  const int actual = std::clamp(t->actual_length, 0, static_cast<int>(r->buffer.size()));
  // Each packet begins with two status bytes. With a 64-byte packet and 130 bytes received, the
  // packets are 0–63, 64–127 and 128–129, which add 62 + 62 + 0 payload bytes. A packet of status
  // bytes alone adds nothing.
  for (int at = 0; at < actual; at += r->packetSize) {
    const int end = std::min(actual, at + r->packetSize);
    if (end - at > 2) r->received->insert(r->received->end(), t->buffer + at + 2, t->buffer + end);
  }
}

}  // namespace

// Per-handle state; the FtHandle given out is this object's address.
struct LibFtdiDriver::Bridge {
  ftdi_context* ctx = nullptr;
  uint8_t bus = 0;
  uint8_t address = 0;
  uint32_t type = kFtDeviceUnknown;
  uint32_t id = 0;
  std::string serial;
  std::string description;
  int readTimeoutMs = kDefaultTimeoutMs;
  int writeTimeoutMs = kDefaultTimeoutMs;
  int latencyMs = kDefaultLatencyMs;
  // Read ahead from the chip, handed out in order by Read: a deque, so taking
  // 512 bytes off the front moves nothing behind them.
  std::deque<uint8_t> received;
  ReadAhead ahead;
};

// The enumeration context is created lazily by the first CreateDeviceInfoList.
LibFtdiDriver::LibFtdiDriver() = default;

// Each read-ahead is cancelled before its context is closed, because the transfer uses that
// context's device handle.
LibFtdiDriver::~LibFtdiDriver() {
  for (auto& b : open_) {
    EndReadAhead(*b);
    ftdi_usb_close(b->ctx);
    ftdi_free(b->ctx);
  }
  if (enumerator_) ftdi_free(enumerator_);
}

// Linear search; an unknown or closed handle gives nullptr, which every call turns into
// kFtInvalidHandle.
LibFtdiDriver::Bridge* LibFtdiDriver::Find(FtHandle handle) {
  for (auto& b : open_) {
    if (b.get() == handle) return b.get();
  }
  return nullptr;
}

LibFtdiDriver::Strings LibFtdiDriver::StringsOf(void* usbDevice, uint8_t bus, uint8_t address) {
  auto* dev = static_cast<libusb_device*>(usbDevice);
  // Key is bus << 8 | address: bus 1, address 4 gives 0x0104.
  uint32_t key = uint32_t{bus} << 8 | address;
  if (auto it = strings_.find(key); it != strings_.end()) return it->second;
  Strings s;
  std::string dir = SysfsDirectory(dev, bus, address);
  // The serial is read from sysfs only when the product attribute was found there.
  bool fromSysfs = !dir.empty() && ReadAttribute(dir, "product", &s.description);
  if (fromSysfs) ReadAttribute(dir, "serial", &s.serial);
  if (!fromSysfs) {
    // No sysfs here: ask the bridge itself, once per bus address.
    char description[kFtDescriptionLength] = {};
    char serial[kFtSerialLength] = {};
    ++stringDescriptorReads_;
    int r = ftdi_usb_get_strings2(enumerator_, dev, nullptr, 0, description, sizeof description,
                                  serial, sizeof serial);
    if (r < 0 && r != -9) Diagnose("ftdi_usb_get_strings2", r, enumerator_);
    if (r == 0 || r == -9) {  // -9: no serial number, the description still counts
      s.description = description;
      if (r == 0) s.serial = serial;
    }
  }
  // The result is cached even when empty, so a bridge that has no strings is not asked again on
  // every enumeration.
  strings_[key] = s;
  return s;
}

FtStatus LibFtdiDriver::CreateDeviceInfoList(uint32_t* count) {
  if (!count) return kFtInvalidParameter;
  *count = 0;
  if (!enumerator_) {
    enumerator_ = ftdi_new();
    if (!enumerator_) {
      Diagnose("ftdi_new", -1, nullptr);
      return kFtInsufficientResources;
    }
  }
  ftdi_device_list* list = nullptr;
  // Every call rebuilds listed_ from scratch, which invalidates indices taken from an earlier
  // listing.
  int found = ftdi_usb_find_all(enumerator_, &list, 0, 0);  // 0, 0: every product libftdi knows
  if (found < 0) {
    Diagnose("ftdi_usb_find_all", found, enumerator_);
    return found == -3 ? kFtInsufficientResources : kFtOtherError;
  }
  listed_.clear();
  std::set<uint32_t> present;
  for (ftdi_device_list* node = list; node; node = node->next) {
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(node->dev, &desc) != 0) continue;
    Listed l{libusb_get_bus_number(node->dev),
             libusb_get_device_address(node->dev),
             desc.idVendor,
             desc.idProduct,
             TypeOf(desc.bcdDevice),
             {},
             {}};
    Strings s = StringsOf(node->dev, l.bus, l.address);
    l.serial = s.serial;
    l.description = s.description;
    present.insert(uint32_t{l.bus} << 8 | l.address);
    listed_.push_back(std::move(l));
  }
  ftdi_list_free(&list);
  // Cache entries for bus addresses no longer present are dropped, so a device that later takes a
  // freed address is read afresh.
  std::erase_if(strings_, [&](const auto& entry) { return !present.count(entry.first); });
  *count = static_cast<uint32_t>(listed_.size());
  return kFtOk;
}

FtStatus LibFtdiDriver::GetDeviceInfoList(FtDeviceListInfoNode* list, uint32_t* count) {
  if (!list || !count) return kFtInvalidParameter;
  // Fills at most *count nodes, the caller's capacity, and writes back how many were filled.
  uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(listed_.size()));
  for (uint32_t i = 0; i < n; ++i) {
    const Listed& l = listed_[i];
    FtDeviceListInfoNode& node = list[i];
    std::memset(&node, 0, sizeof node);
    node.Type = l.type;
    node.ID = uint32_t{l.vendor} << 16 | l.product;
    node.LocId = uint32_t{l.bus} << 8 | l.address;
    // A bridge already open through this driver is flagged, and its handle is given back in the
    // node.
    for (auto& b : open_) {
      if (b->bus == l.bus && b->address == l.address) {
        node.Flags |= kFtFlagOpened;
        node.ftHandle = b.get();
      }
    }
    CopyText(node.SerialNumber, sizeof node.SerialNumber, l.serial);
    CopyText(node.Description, sizeof node.Description, l.description);
  }
  *count = n;
  return kFtOk;
}

// `index` refers to the last CreateDeviceInfoList. The Bridge is kept in open_ only after every
// step succeeds; on failure its context is freed and *handle is left untouched.
FtStatus LibFtdiDriver::Open(int index, FtHandle* handle) {
  if (!handle) return kFtInvalidParameter;
  if (index < 0 || static_cast<size_t>(index) >= listed_.size()) return kFtDeviceNotFound;
  const Listed& l = listed_[static_cast<size_t>(index)];
  auto b = std::make_unique<Bridge>();
  b->ctx = ftdi_new();
  if (!b->ctx) {
    Diagnose("ftdi_new", -1, nullptr);
    return kFtInsufficientResources;
  }
  int r = ftdi_usb_open_bus_addr(b->ctx, l.bus, l.address);
  // Kept for OpenFailureInPlainWords; a successful open resets it to 0.
  lastOpenError_ = r < 0 ? r : 0;
  if (r < 0) {
    Diagnose("ftdi_usb_open_bus_addr", r, b->ctx);
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", l.bus, l.address);
    // The extra hint is printed only when the device node exists but access to it is denied for
    // lack of permission.
    if (access(node, R_OK | W_OK) != 0 && errno == EACCES) {
      std::fprintf(stderr,
                   "%s: permission denied on %s (bridge %04x:%04x \"%s\"): the udev rule "
                   "60-vesk3.rules is not installed or the bridge was not replugged since\n",
                   program_invocation_short_name, node, l.vendor, l.product, l.description.c_str());
    }
    ftdi_free(b->ctx);
    return r == -3 ? kFtDeviceNotFound : (r == -6 || r == -7) ? kFtIoError : kFtDeviceNotOpened;
  }
  b->bus = l.bus;
  b->address = l.address;
  b->type = l.type;
  b->id = uint32_t{l.vendor} << 16 | l.product;
  b->serial = l.serial;
  b->description = l.description;
  // Allocated once per open bridge and refilled by every Pump, not allocated per read.
  b->ahead.transfer = libusb_alloc_transfer(0);
  if (!b->ahead.transfer) {
    Diagnose("libusb_alloc_transfer", -1, b->ctx);
    ftdi_usb_close(b->ctx);
    ftdi_free(b->ctx);
    return kFtInsufficientResources;
  }
  b->ahead.received = &b->received;
  // The chip's status bytes come once per USB packet, so the split in OnReadAhead must use the
  // real packet size.
  if (b->ctx->max_packet_size > 2) b->ahead.packetSize = static_cast<int>(b->ctx->max_packet_size);
  *handle = b.get();
  open_.push_back(std::move(b));
  return kFtOk;
}

// Gives a sentence only for a failed claim of the interface; every other result, success included,
// gives an empty string.
std::string LibFtdiDriver::OpenFailureInPlainWords() const {
  if (lastOpenError_ != kLibFtdiClaimFailed) return "";
  return "the bridge is held by another program (Tessaro_App or another vesk3ctl, say): "
         "close it and try again";
}

FtStatus LibFtdiDriver::Close(FtHandle handle) {
  auto it = std::find_if(open_.begin(), open_.end(),
                         [handle](const auto& b) { return b.get() == handle; });
  if (it == open_.end()) return kFtInvalidHandle;
  // Closing always lets go of the bridge; a release refused by a bridge that
  // is already gone is only worth a line.
  EndReadAhead(**it);
  // The handle is invalid after this call even when the close reports an error, because the Bridge
  // is erased in every case.
  int r = ftdi_usb_close((*it)->ctx);
  if (r < 0) {
    std::fprintf(stderr,
                 "%s: libftdi ftdi_usb_close failed (%d): the bridge did not release "
                 "its interface; it is closed all the same\n",
                 program_invocation_short_name, r);
  }
  ftdi_free((*it)->ctx);
  open_.erase(it);
  return kFtOk;
}

// Reads the pin state now; it does not report a stored mode.
FtStatus LibFtdiDriver::GetBitMode(FtHandle handle, uint8_t* pins) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  if (!pins) return kFtInvalidParameter;
  int r = ftdi_read_pins(b->ctx, pins);
  if (r < 0) {
    Diagnose("ftdi_read_pins", r, b->ctx);
    return kFtIoError;
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::Purge(FtHandle handle, uint32_t mask) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  int r;
  const char* call;
  // Only these three exact masks are accepted; zero or any other bits give kFtInvalidParameter
  // before the chip is touched.
  if (mask == (kFtPurgeRx | kFtPurgeTx)) {
    call = "ftdi_tcioflush";
    r = ftdi_tcioflush(b->ctx);
  } else if (mask == kFtPurgeRx) {
    call = "ftdi_tciflush";
    r = ftdi_tciflush(b->ctx);
  } else if (mask == kFtPurgeTx) {
    call = "ftdi_tcoflush";
    r = ftdi_tcoflush(b->ctx);
  } else {
    return kFtInvalidParameter;
  }
  // What was read ahead goes with the chip's buffer: the transfer out is
  // called back first, so nothing it carried turns up after the purge.
  if (mask & kFtPurgeRx) DropReadAhead(*b);
  if (r < 0) {
    Diagnose(call, r, b->ctx);
    return kFtIoError;
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::SetDataCharacteristics(FtHandle handle, uint8_t wordLength,
                                               uint8_t stopBits, uint8_t parity) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  // Stop bits are given as 0 for one and 2 for two. Parity values 0 to 4 are passed straight
  // through as libftdi's parity enumeration.
  if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4) {
    return kFtInvalidParameter;
  }
  int r = ftdi_set_line_property(b->ctx, wordLength == 8 ? BITS_8 : BITS_7,
                                 stopBits == 0 ? STOP_BIT_1 : STOP_BIT_2,
                                 static_cast<ftdi_parity_type>(parity));
  if (r < 0) {
    Diagnose("ftdi_set_line_property", r, b->ctx);
    return kFtIoError;
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::SetBaudRate(FtHandle handle, uint32_t baud) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  // 12 Mbaud is the upper bound this driver accepts.
  if (baud == 0 || baud > 12000000) return kFtInvalidBaudRate;
  // libftdi multiplies the rate by 4 once any bit mode was set; the CBUS bit
  // mode does not touch the UART's clock, so the rate asked is the rate sent.
  unsigned char bitbang = b->ctx->bitbang_enabled;
  b->ctx->bitbang_enabled = 0;
  int r = ftdi_set_baudrate(b->ctx, static_cast<int>(baud));
  b->ctx->bitbang_enabled = bitbang;
  if (r < 0) {
    Diagnose("ftdi_set_baudrate", r, b->ctx);
    return r == -1 ? kFtInvalidBaudRate : kFtIoError;
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::SetFlowControl(FtHandle handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  int r;
  switch (flow) {
    case kFtFlowNone:
      r = ftdi_setflowctrl(b->ctx, SIO_DISABLE_FLOW_CTRL);
      break;
    case kFtFlowRtsCts:
      r = ftdi_setflowctrl(b->ctx, SIO_RTS_CTS_HS);
      break;
    case kFtFlowDtrDsr:
      r = ftdi_setflowctrl(b->ctx, SIO_DTR_DSR_HS);
      break;
    case kFtFlowXonXoff:
      r = ftdi_setflowctrl_xonxoff(b->ctx, xon, xoff);
      break;
    default:
      return kFtInvalidParameter;
  }
  if (r < 0) {
    Diagnose("ftdi_setflowctrl", r, b->ctx);
    return kFtIoError;
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::SetTimeouts(FtHandle handle, uint32_t readMs, uint32_t writeMs) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  // Clamped to 2^30 ms so that the int and the deadline arithmetic cannot overflow. Timeouts apply
  // to calls made after this one.
  b->readTimeoutMs = static_cast<int>(std::min<uint32_t>(readMs, 1u << 30));
  b->writeTimeoutMs = static_cast<int>(std::min<uint32_t>(writeMs, 1u << 30));
  return kFtOk;
}

FtStatus LibFtdiDriver::SetLatencyTimer(FtHandle handle, uint8_t ms) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  // Zero is refused before the chip is asked.
  if (ms == 0) return kFtInvalidParameter;
  int r = ftdi_set_latency_timer(b->ctx, ms);
  if (r < 0) {
    Diagnose("ftdi_set_latency_timer", r, b->ctx);
    return r == -1 ? kFtInvalidParameter : kFtIoError;
  }
  // Stored only after the chip accepted it.
  b->latencyMs = ms;
  return kFtOk;
}

FtStatus LibFtdiDriver::SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  int r = ftdi_set_bitmode(b->ctx, mask, mode);
  if (r < 0) {
    Diagnose("ftdi_set_bitmode", r, b->ctx);
    return kFtIoError;
  }
  return kFtOk;
}

// Sends in chunks of at most 4096 bytes until all are sent or the write timeout runs out. A
// timeout still returns kFtOk, with *written telling how far it got.
FtStatus LibFtdiDriver::Write(FtHandle handle, const void* data, uint32_t n, uint32_t* written) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  if (!written || (!data && n > 0)) return kFtInvalidParameter;
  *written = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(b->writeTimeoutMs);
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (*written < n) {
    int left = Milliseconds(deadline - Clock::now());
    if (left <= 0) break;  // libusb would take a timeout of 0 as "forever"
    int chunk = static_cast<int>(std::min<uint32_t>(n - *written, kWriteChunk));
    int moved = 0;
    int r = libusb_bulk_transfer(b->ctx->usb_dev, static_cast<unsigned char>(b->ctx->in_ep),
                                 bytes + *written, chunk, &moved, static_cast<unsigned>(left));
    *written += static_cast<uint32_t>(std::max(moved, 0));
    if (r == LIBUSB_ERROR_TIMEOUT) break;
    if (r < 0) {
      std::fprintf(stderr, "%s: libusb bulk write failed (%d): %s\n", program_invocation_short_name,
                   r, libusb_error_name(r));
      return kFtIoError;
    }
  }
  return kFtOk;
}

// Submits the read-ahead when it is idle, then handles libusb events for up to waitMs until it
// completes. With waitMs 0 it makes one non-blocking pass, which takes in a transfer that has
// already finished.
FtStatus LibFtdiDriver::Pump(Bridge& b, int waitMs) {
  ReadAhead& r = b.ahead;
  // The transfer is not resubmitted while a failure waits to be reported or while
  // kReceiveBufferMax bytes or more wait unread.
  if (!r.inFlight && r.failure == 0 && b.received.size() < kReceiveBufferMax) {
    libusb_fill_bulk_transfer(r.transfer, b.ctx->usb_dev, static_cast<unsigned char>(b.ctx->out_ep),
                              r.buffer.data(), static_cast<int>(r.buffer.size()), OnReadAhead, &r,
                              0);  // no timeout of its own: the waits below are bounded
    r.completed = 0;
    int e = libusb_submit_transfer(r.transfer);
    if (e < 0) {
      std::fprintf(stderr, "%s: libusb bulk read failed (%d): %s\n", program_invocation_short_name,
                   e, libusb_error_name(e));
      return kFtIoError;
    }
    r.inFlight = true;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  while (r.inFlight) {
    int left = Milliseconds(deadline - Clock::now());
    // `left` is 0 or more because Milliseconds clamps it, so a zero timeval means poll once
    // without blocking.
    timeval tv{left / 1000, (left % 1000) * 1000};
    int e = libusb_handle_events_timeout_completed(b.ctx->usb_ctx, &tv, &r.completed);
    if (e < 0 && e != LIBUSB_ERROR_INTERRUPTED) {
      std::fprintf(stderr, "%s: libusb event handling failed (%d): %s\n",
                   program_invocation_short_name, e, libusb_error_name(e));
      return kFtIoError;
    }
    // When the deadline is reached the loop leaves, and the transfer stays in flight for a later
    // Pump.
    if (left == 0) break;
  }
  if (r.failure != 0) {
    std::fprintf(stderr, "%s: libusb bulk read failed: %s\n", program_invocation_short_name,
                 libusb_error_name(r.failure == LIBUSB_TRANSFER_NO_DEVICE ? LIBUSB_ERROR_NO_DEVICE
                                                                          : LIBUSB_ERROR_IO));
    // The failure is reported once and then cleared, which lets the next Pump submit the transfer
    // again.
    r.failure = 0;
    return kFtIoError;
  }
  return kFtOk;
}

// Cancels an in-flight transfer and waits up to kCancelWaitMs for its callback. While `dropping`
// is set the callback discards its payload, so nothing read before the purge reaches the deque
// afterwards.
void LibFtdiDriver::DropReadAhead(Bridge& b) {
  ReadAhead& r = b.ahead;
  if (r.inFlight) {
    r.dropping = true;
    libusb_cancel_transfer(r.transfer);
    auto deadline = Clock::now() + std::chrono::milliseconds(kCancelWaitMs);
    while (r.inFlight && Clock::now() < deadline) {
      int left = Milliseconds(deadline - Clock::now());
      timeval tv{left / 1000, (left % 1000) * 1000};
      // An error from event handling stops the wait early; inFlight may then still be true.
      if (libusb_handle_events_timeout_completed(b.ctx->usb_ctx, &tv, &r.completed) < 0) break;
    }
    r.dropping = false;
  }
  // Any pending failure and every byte read so far are discarded.
  r.failure = 0;
  b.received.clear();
}

// Idempotent: after the first call the transfer is null, so Close followed by the destructor does
// nothing twice.
void LibFtdiDriver::EndReadAhead(Bridge& b) {
  if (!b.ahead.transfer) return;
  DropReadAhead(b);
  // A transfer that never came back stays allocated: libusb may still touch it.
  if (!b.ahead.inFlight) libusb_free_transfer(b.ahead.transfer);
  b.ahead.transfer = nullptr;
}

// Serves bytes already read ahead first, then pumps until n bytes have arrived or the read timeout
// passes. A timeout returns kFtOk with *got below n. Only a pump error returns an error status,
// and bytes already copied stay in the buffer.
FtStatus LibFtdiDriver::Read(FtHandle handle, void* buffer, uint32_t n, uint32_t* got) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  if (!got || (!buffer && n > 0)) return kFtInvalidParameter;
  auto* out = static_cast<uint8_t*>(buffer);
  *got = 0;
  auto take = [&] {
    uint32_t k = std::min<uint32_t>(n - *got, static_cast<uint32_t>(b->received.size()));
    std::copy_n(b->received.begin(), k, out + *got);
    b->received.erase(b->received.begin(), b->received.begin() + k);
    *got += k;
  };
  // Bytes already waiting are taken even when n is 0 or the timeout is 0.
  take();
  auto deadline = Clock::now() + std::chrono::milliseconds(b->readTimeoutMs);
  while (*got < n) {
    FtStatus status = Pump(*b, Milliseconds(deadline - Clock::now()));
    if (status != kFtOk) return status;
    take();
    // Checked after take, so bytes that arrive right at the deadline are still handed out.
    if (Clock::now() >= deadline) break;
  }
  return kFtOk;
}

FtStatus LibFtdiDriver::GetQueueStatus(FtHandle handle, uint32_t* rx) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  if (!rx) return kFtInvalidParameter;
  // libftdi has no such query: count what the read-ahead brought, taking in a
  // transfer that has completed without waiting for one that has not.
  FtStatus status = Pump(*b, 0);
  if (status != kFtOk) return status;
  *rx = static_cast<uint32_t>(b->received.size());
  return kFtOk;
}

// Reports only what is already in the deque, without pumping, unlike GetQueueStatus.
FtStatus LibFtdiDriver::GetStatus(FtHandle handle, uint32_t* rx, uint32_t* tx, uint32_t* events) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  if (!rx || !tx || !events) return kFtInvalidParameter;
  *rx = static_cast<uint32_t>(b->received.size());
  *tx = 0;  // every write has left when Write returns
  *events = 0;
  return kFtOk;
}

// Each output is optional; a null pointer is skipped. The serial and description buffers must hold
// the FT lengths.
FtStatus LibFtdiDriver::GetDeviceInfo(FtHandle handle, uint32_t* type, uint32_t* id, char* serial,
                                      char* description, void*) {
  Bridge* b = Find(handle);
  if (!b) return kFtInvalidHandle;
  if (type) *type = b->type;
  if (id) *id = b->id;
  if (serial) CopyText(serial, kFtSerialLength, b->serial);
  if (description) CopyText(description, kFtDescriptionLength, b->description);
  return kFtOk;
}
