/*
 * Emulates a USB device node as the kernel's usbfs presents it to libusb, on a umockdev testbed.
 * Plug writes the sysfs record and descriptors, makes a FIFO as the node, and attaches an ioctl
 * handler whose signals arrive through OnConnected and OnIoctl. Each ioctl takes the shared lock
 * and goes through HandleIoctl to Submit, Reap, Discard or a fixed answer. It then recomputes the
 * FIFO's readiness and may call wake_. URBs stay in the current Attachment's list until their
 * submitter reaps them: control transfers are answered at once, bulk OUT goes to the chip unless
 * held, and bulk IN waits for Tick to let the chip fill it. Unplug ends pending URBs but keeps the
 * Attachment, so later ioctls on it still get answers.
 */
#include "tests/hardware/usbfs_bridge.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Capacity set on the FIFO, and the chunk size UpdateReadiness reads and writes; a small pipe
// keeps filling it cheap.
constexpr int kPipeSize = 4096;
// Largest buffer_length Submit accepts (1 MiB); anything larger, or negative, is refused with
// EINVAL.
constexpr int kMaxUrbLength = 1 << 20;
// A control transfer's buffer starts with the 8-byte setup packet, and its data stage follows at
// this offset.
constexpr size_t kSetupLength = 8;
// bmRequestType bit 7 is the direction and bits 5-6 the type: 0xC0 & 0x80 marks IN, and 0xC0 &
// 0x60 = 0x40 is vendor.
constexpr uint8_t kRequestTypeIn = 0x80;
constexpr uint8_t kRequestTypeMask = 0x60;
constexpr uint8_t kRequestTypeStandard = 0x00;
constexpr uint8_t kRequestTypeVendor = 0x40;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint16_t kLanguageEnglishUs = 0x0409;
// Reported as-is by USBDEVFS_GET_CAPABILITIES.
constexpr uint32_t kUsbfsCapabilities = USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Little-endian 16-bit read: bytes {0x09, 0x04} give 0x0409.
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Four zero-padded lowercase hex digits, e.g. 0x403 gives "0403", the form of the idVendor and
// idProduct attributes.
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

}  // namespace

// One submitted transfer, kept until the client that submitted it reaps it; done marks it
// reapable, and status and actual are written back into the caller's usbdevfs_urb.
struct EmulatedBridge::Urb {
  // Only this client may reap or discard the URB.
  UMockdevIoctlClient* client = nullptr;
  gulong address = 0;  // the URB in the client's memory
  uint8_t type = 0;
  uint8_t endpoint = 0;
  int length = 0;
  // Monotonic time of submission in microseconds, handed to the chip when it fills an IN transfer.
  uint64_t submittedUs = 0;
  bool done = false;
  int status = 0;
  int actual = 0;
  std::vector<uint8_t> data;  // OUT bytes still to deliver, or IN bytes to hand back
};

// Everything belonging to one plug of the bridge: its record, node, handler, URBs and the clients
// that opened it.
struct EmulatedBridge::Attachment {
  EmulatedBridge* bridge;
  uint8_t devnum;
  std::string sysPath;
  std::string devNode;
  std::string fifoPath;
  // Held open for the life of the bridge so the pipe's contents, and thus readiness, persist
  // between ioctls.
  int fifoFd = -1;
  // Whether the FIFO is currently drained, that is, whether the node polls writable.
  bool ready = false;
  // Set by Unplug; after that every ioctl except reaping fails with ENODEV.
  bool gone = false;
  UMockdevIoctlBase* handler = nullptr;
  std::list<Urb> urbs;
  // Every client that ever connected, each with a reference taken in OnConnected, so connection
  // checks on it stay valid.
  std::vector<UMockdevIoctlClient*> clients;
  // The client holding interface 0, or null.
  UMockdevIoctlClient* claimedBy = nullptr;
};

EmulatedBridge::EmulatedBridge(UMockdevTestbed* testbed, std::mutex& lock, BridgeSpec spec,
                               int port, std::unique_ptr<SerialDevice> device)
    : testbed_(testbed),
      lock_(lock),
      spec_(std::move(spec)),
      port_(port),
      device_(std::move(device)) {}

// Closes the FIFO of every attachment, unplugged ones included, since they all keep their
// descriptor until here.
EmulatedBridge::~EmulatedBridge() {
  for (auto& at : attachments_) {
    if (at->fifoFd >= 0) close(at->fifoFd);
  }
}

// Returns 0 while unplugged.
uint8_t EmulatedBridge::devnum() const {
  return current_ ? current_->devnum : 0;
}

// Counts only clients of the current plug that are still connected, whereas openings_ counts every
// connection ever made.
int EmulatedBridge::OpenClients() const {
  if (!current_) return 0;
  return static_cast<int>(
      std::count_if(current_->clients.begin(), current_->clients.end(),
                    [](UMockdevIoctlClient* c) { return umockdev_ioctl_client_get_connected(c); }));
}

// The device descriptor comes first and is exactly 18 bytes, since AnswerControl splits the block
// there; the configuration's total length 32 is 9 + 9 + 7 + 7.
std::vector<uint8_t> EmulatedBridge::Descriptors() const {
  std::vector<uint8_t> d = {
      // device: USB 2.0, vendor class, 8-byte control endpoint
      18, kDescriptorDevice, 0x00, 0x02, 0x00, 0x00, 0x00, 8, static_cast<uint8_t>(spec_.vendor),
      static_cast<uint8_t>(spec_.vendor >> 8), static_cast<uint8_t>(spec_.product),
      static_cast<uint8_t>(spec_.product >> 8), static_cast<uint8_t>(kBridgeBcdDevice),
      static_cast<uint8_t>(kBridgeBcdDevice >> 8), 1, 2,
      3,  // manufacturer, product, serial strings
      1,  // one configuration
      // configuration 1: one interface, bus powered, 90 mA
      9, kDescriptorConfiguration, 32, 0, 1, 1, 0, 0xA0, 45,
      // interface 0: two endpoints, vendor specific
      9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,
      // bulk IN and bulk OUT, 64 bytes
      7, 5, kBridgeInEndpoint, 2, 64, 0, 0, 7, 5, kBridgeOutEndpoint, 2, 64, 0, 0};
  return d;
}

// Index 0 gives the language list, and 1 to 3 give the spec strings as UTF-16LE by widening each
// byte. Any other index gives an empty vector, which AnswerControl turns into a stall.
std::vector<uint8_t> EmulatedBridge::StringDescriptor(uint8_t index) const {
  if (index == 0) {
    return {4, kDescriptorString, static_cast<uint8_t>(kLanguageEnglishUs),
            static_cast<uint8_t>(kLanguageEnglishUs >> 8)};
  }
  const std::string* text = nullptr;
  if (index == 1) text = &spec_.manufacturer;
  if (index == 2) text = &spec_.description;
  if (index == 3) text = &spec_.serial;
  if (!text) return {};
  // Capped at 126 characters so bLength, 2 + 2 * 126 = 254, fits in a byte; "FTDI" gives bLength
  // 10.
  size_t chars = std::min<size_t>(text->size(), 126);
  std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * chars), kDescriptorString};
  for (size_t i = 0; i < chars; ++i) {
    d.push_back(static_cast<uint8_t>((*text)[i]));
    d.push_back(0);
  }
  return d;
}

// Does nothing and returns true when already plugged. current_ is set and "add" sent only after
// every step has succeeded, so on failure the new Attachment is dropped and the bridge stays
// unplugged.
bool EmulatedBridge::Plug(uint8_t devnum, std::string* error) {
  if (current_) return true;
  chip_ = std::make_unique<Ft230xChip>(*device_);  // a replug powers the chip up afresh
  auto at = std::make_unique<Attachment>();
  at->bridge = this;
  at->devnum = devnum;
  char node[64];
  // E.g. devnum 5 gives /dev/bus/usb/001/005.
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", kBridgeBusNumber, devnum);
  at->devNode = node;

  std::string name = std::to_string(kBridgeBusNumber) + "-" + std::to_string(port_);
  std::string busnum = std::to_string(kBridgeBusNumber);
  std::string devnumText = std::to_string(devnum);
  std::string vendor = Hex4(spec_.vendor), product = Hex4(spec_.product);
  std::string productKey = std::to_string(spec_.vendor) + "/" + std::to_string(spec_.product);
  char pid[32];
  // Unpadded hex, so vendor 0x0403, product 0x6015 and bcdDevice 0x1000 give "403/6015/1000".
  std::snprintf(pid, sizeof pid, "%x/%x/%x", spec_.vendor, spec_.product, kBridgeBcdDevice);
  // Minor of major 189 as (bus - 1) * 128 + devnum - 1: bus 1, devnum 5 gives 4.
  std::string minor = std::to_string((kBridgeBusNumber - 1) * 128 + devnum - 1);
  // Name and value pairs; the c_str pointers refer to locals that must outlive the add call below.
  std::vector<const char*> attributes = {"busnum",
                                         busnum.c_str(),
                                         "devnum",
                                         devnumText.c_str(),
                                         "bConfigurationValue",
                                         "1",
                                         "bNumConfigurations",
                                         "1",
                                         "bNumInterfaces",
                                         " 1",
                                         "idVendor",
                                         vendor.c_str(),
                                         "idProduct",
                                         product.c_str(),
                                         "bcdDevice",
                                         "1000",
                                         "speed",
                                         "12",
                                         "maxchild",
                                         "0",
                                         "manufacturer",
                                         spec_.manufacturer.c_str()};
  // Without sysfsStrings the record lacks product and serial, though the string descriptors still
  // carry them.
  if (spec_.sysfsStrings) {
    attributes.insert(attributes.end(),
                      {"product", spec_.description.c_str(), "serial", spec_.serial.c_str()});
  }
  // The testbed call expects a null-terminated list.
  attributes.push_back(nullptr);
  char busText[8], devText[8];
  std::snprintf(busText, sizeof busText, "%03u", kBridgeBusNumber);
  std::snprintf(devText, sizeof devText, "%03u", devnum);
  std::vector<const char*> properties = {
      "DEVTYPE",     "usb_device",    "DEVNAME", node,          "BUSNUM",       busText,
      "DEVNUM",      devText,         "PRODUCT", pid,           "TYPE",         "0/0/0",
      "MAJOR",       "189",           "MINOR",   minor.c_str(), "ID_VENDOR_ID", vendor.c_str(),
      "ID_MODEL_ID", product.c_str(), nullptr};
  // The returned sysfs path is allocated by umockdev; it is copied, then freed.
  gchar* sys = umockdev_testbed_add_devicev(testbed_, "usb", name.c_str(), nullptr,
                                            const_cast<gchar**>(attributes.data()),
                                            const_cast<gchar**>(properties.data()));
  if (!sys) {
    *error = "cannot add the device record";
    return false;
  }
  at->sysPath = sys;
  g_free(sys);
  // The same bytes that GET_DESCRIPTOR transfers return, so the record and the transfers agree.
  std::vector<uint8_t> descriptors = Descriptors();
  umockdev_testbed_set_attribute_binary(testbed_, at->sysPath.c_str(), "descriptors",
                                        descriptors.data(), static_cast<gint>(descriptors.size()));

  // The FIFO is made under the testbed root, at the node's /dev path.
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  at->fifoPath = std::string(root) + node;
  g_free(root);
  std::string dir = at->fifoPath.substr(0, at->fifoPath.rfind('/'));
  g_mkdir_with_parents(dir.c_str(), 0755);
  // Removes a leftover from an earlier plug with the same devnum, which would make mkfifo fail
  // with EEXIST.
  unlink(at->fifoPath.c_str());
  if (mkfifo(at->fifoPath.c_str(), 0666) != 0) {
    *error = "cannot make the device node: " + std::string(std::strerror(errno));
    return false;
  }
  // O_RDWR lets the open succeed without a second end and keeps the pipe alive; O_NONBLOCK lets
  // the fill and drain loops stop at full or empty.
  at->fifoFd = open(at->fifoPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (at->fifoFd < 0) {
    *error = "cannot open the device node: " + std::string(std::strerror(errno));
    return false;
  }
  // Shrinks the pipe so filling it takes fewer bytes; the result is not checked.
  fcntl(at->fifoFd, F_SETPIPE_SZ, kPipeSize);
  // With no URB done the update sees a change from true to false and fills the pipe, so the new
  // node starts out not writable.
  at->ready = true;  // so the first update fills it
  UpdateReadiness(*at);

  // Both signals get the raw Attachment pointer; it stays valid because attachments_ keeps every
  // Attachment until the bridge is destroyed.
  at->handler = umockdev_ioctl_base_new();
  g_signal_connect(at->handler, "handle-ioctl", G_CALLBACK(&EmulatedBridge::OnIoctl), at.get());
  g_signal_connect(at->handler, "client-connected", G_CALLBACK(&EmulatedBridge::OnConnected),
                   at.get());
  GError* gerror = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, node, at->handler, &gerror)) {
    *error = std::string("cannot attach the ioctl handler: ") + gerror->message;
    g_error_free(gerror);
    return false;
  }
  // From here on the Attachment is owned by attachments_ and is the one ioctls and Tick treat as
  // live.
  current_ = at.get();
  attachments_.push_back(std::move(at));
  umockdev_testbed_uevent(testbed_, current_->sysPath.c_str(), "add");
  return true;
}

void EmulatedBridge::Unplug() {
  if (!current_) return;
  Attachment& at = *current_;
  // The kernel ends every URB in flight when the device goes; they can still be reaped.
  for (Urb& urb : at.urbs) {
    if (!urb.done) {
      urb.done = true;
      urb.status = -ESHUTDOWN;
      urb.actual = 0;
      urb.data.clear();
    }
  }
  // Set before the readiness update: any URB just ended drains the FIFO so pollers wake and reap.
  at.gone = true;
  UpdateReadiness(at);
  umockdev_testbed_uevent(testbed_, at.sysPath.c_str(), "remove");
  // Only the record goes; the Attachment stays in attachments_ so later ioctls on open descriptors
  // get ENODEV.
  umockdev_testbed_remove_device(testbed_, at.sysPath.c_str());
  unlink(at.fifoPath.c_str());  // open descriptors keep the pipe
  current_ = nullptr;
}

// The reference keeps the client object alive for the connection checks in Tick, NeedsTick,
// OpenClients and the claim logic.
void EmulatedBridge::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* at = static_cast<Attachment*>(self);
  std::lock_guard<std::mutex> hold(at->bridge->lock_);
  g_object_ref(client);
  at->clients.push_back(client);
  ++at->bridge->openings_;
}

// Runs under the shared lock; the trace switch is read from the environment once, on the first
// ioctl.
gboolean EmulatedBridge::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* at = static_cast<Attachment*>(self);
  std::lock_guard<std::mutex> hold(at->bridge->lock_);
  static const bool trace = std::getenv("VESK3_EMULATOR_TRACE") != nullptr;
  if (trace) {
    std::fprintf(stderr, "emulator: %s ioctl 0x%lx (%zu urbs)\n", at->devNode.c_str(),
                 umockdev_ioctl_client_get_request(client), at->urbs.size());
  }
  ++at->bridge->ioctls_;
  gboolean handled = at->bridge->HandleIoctl(*at, client);
  // Every ioctl may have completed or removed URBs, so readiness is recomputed after each one.
  at->bridge->UpdateReadiness(*at);
  // Wakes the clock only when one is registered and some transfer or UART traffic remains to be
  // driven.
  if (at->bridge->wake_ && at->bridge->NeedsTick()) at->bridge->wake_();
  return handled;
}

// Returns TRUE for every request because each is completed here, unknown ones with ENOTTY.
gboolean EmulatedBridge::HandleIoctl(Attachment& at, UMockdevIoctlClient* client) {
  unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  // Reaping is checked before gone so URBs ended by Unplug can still be collected; Reap gives
  // ENODEV once none are left.
  if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    Reap(at, client);
    return TRUE;
  }
  if (at.gone) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  switch (request) {
    case USBDEVFS_SUBMITURB:
      Submit(at, client);
      return TRUE;
    case USBDEVFS_DISCARDURB:
      Discard(at, client);
      return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
      // Releasing an interface not held by the caller still succeeds.
      if (at.claimedBy == client) at.claimedBy = nullptr;
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_CLAIMINTERFACE: {
      // Only interface 0 exists; an unreadable argument or any other number gives EINVAL.
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &error);
      unsigned int number = 0;
      if (d) std::memcpy(&number, d->data, sizeof number);
      if (!d || number != 0) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
      } else if (at.claimedBy && at.claimedBy != client &&
                 umockdev_ioctl_client_get_connected(at.claimedBy)) {
        umockdev_ioctl_client_complete(client, -1, EBUSY);
      } else {
        at.claimedBy = client;
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      return TRUE;
    }
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
      if (!d) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      uint32_t caps = kUsbfsCapabilities;
      std::memcpy(d->data, &caps, sizeof caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_CONNECTINFO: {
      UMockdevIoctlData* d =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), &error);
      if (!d) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      // The device is reported as not low speed.
      usbdevfs_connectinfo info{at.devnum, 0};
      std::memcpy(d->data, &info, sizeof info);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_GETDRIVER:
    // ENODATA tells the caller no driver is bound.
    case USBDEVFS_IOCTL:  // no kernel driver is bound, so there is none to detach
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    // Accepted with no effect on the emulated state.
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_RESET:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

// Reads the caller's usbdevfs_urb, builds an Urb, answers it at once or leaves it pending, and
// always queues it. The submit itself succeeds; the outcome arrives through reaping.
void EmulatedBridge::Submit(Attachment& at, UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  UMockdevIoctlData* ud = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (!ud) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  usbdevfs_urb u;
  std::memcpy(&u, ud->data, sizeof u);
  if (u.buffer_length < 0 || u.buffer_length > kMaxUrbLength) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  // The caller's buffer is read for what goes out only: like the kernel, an
  // IN transfer's buffer is not copied in, and on reaping only the bytes it
  // carried are copied back.
  const bool bulkIn = u.type == USBDEVFS_URB_TYPE_BULK && u.endpoint == kBridgeInEndpoint;
  const uint8_t* buffer = nullptr;
  // buffer stays null for bulk IN and for empty transfers, so the branches below must not read it
  // then.
  if (u.buffer_length > 0 && !bulkIn) {
    UMockdevIoctlData* bd = umockdev_ioctl_data_resolve(
        ud, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(u.buffer_length), &error);
    // A buffer shorter than buffer_length in the caller's memory gives EFAULT.
    if (!bd || bd->data_len < u.buffer_length) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    buffer = bd->data;
  }
  Urb urb;
  urb.client = client;
  urb.address = ud->client_addr;
  urb.type = u.type;
  urb.endpoint = u.endpoint;
  urb.length = u.buffer_length;
  urb.submittedUs = static_cast<uint64_t>(g_get_monotonic_time());
  uint64_t now = urb.submittedUs;
  // A control URB shorter than the setup packet falls through to the final branch and gets EINVAL.
  if (u.type == USBDEVFS_URB_TYPE_CONTROL && u.endpoint == 0 &&
      u.buffer_length >= static_cast<int>(kSetupLength)) {
    // wLength must fit after the setup bytes: buffer_length 26 allows up to 18, so wLength 255 is
    // refused.
    uint16_t wLength = Le16(buffer + 6);
    if (wLength > u.buffer_length - kSetupLength) {
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    AnswerControl(urb, buffer, buffer + kSetupLength);
  } else if (u.type == USBDEVFS_URB_TYPE_BULK && u.endpoint == kBridgeOutEndpoint) {
    // While held, the bytes are kept and the URB stays pending; CompleteInUrbs delivers them after
    // the hold lifts.
    if (holdOut_) {
      urb.data.assign(buffer, buffer + u.buffer_length);
    } else {
      // Unheld, the chip takes the bytes now and the URB completes with its full length.
      if (u.buffer_length > 0) chip_->HostWrite(buffer, static_cast<size_t>(u.buffer_length), now);
      urb.done = true;
      urb.actual = u.buffer_length;
    }
  } else if (bulkIn) {
    // waits for the chip: CompleteInUrbs
  } else {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  at.urbs.push_back(std::move(urb));
  // Bulk IN and held OUT URBs may complete right away if they can.
  CompleteInUrbs(at, now);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Computes a control transfer's result and marks it done at once, stalling with -EPIPE on failure.
void EmulatedBridge::AnswerControl(Urb& urb, const uint8_t* setup, const uint8_t* out) {
  uint8_t requestType = setup[0], request = setup[1];
  uint16_t value = Le16(setup + 2), index = Le16(setup + 4), length = Le16(setup + 6);
  std::vector<uint8_t> answer;
  bool stall = false;
  if ((requestType & kRequestTypeMask) == kRequestTypeVendor) {
    // The chip's answer is limited to 256 bytes, and a negative count means stall.
    uint8_t in[256] = {};
    int n = chip_->VendorRequest(requestType, request, value, index,
                                 static_cast<uint16_t>(std::min<int>(length, sizeof in)), in);
    if (n < 0)
      stall = true;
    else
      answer.assign(in, in + n);
  } else if ((requestType & kRequestTypeMask) == kRequestTypeStandard &&
             request == kGetDescriptor) {
    // wValue 0x0302 means string descriptor 2.
    uint8_t type = static_cast<uint8_t>(value >> 8), number = static_cast<uint8_t>(value);
    std::vector<uint8_t> all = Descriptors();
    if (type == kDescriptorDevice)
      answer.assign(all.begin(), all.begin() + 18);
    else if (type == kDescriptorConfiguration)
      answer.assign(all.begin() + 18, all.end());
    else if (type == kDescriptorString)
      answer = StringDescriptor(number);
    // Only GET_DESCRIPTOR can stall here; other standard or class requests complete with no bytes
    // when IN, or with wLength counted as taken when OUT.
    stall = answer.empty();
  }
  (void)out;  // no request of this chip carries a data stage from the host
  urb.done = true;
  if (stall) {
    urb.status = -EPIPE;
    return;
  }
  if (requestType & kRequestTypeIn) {
    // Truncated to wLength: asking for the 32-byte configuration with wLength 9 returns just its
    // header.
    if (answer.size() > length) answer.resize(length);
    urb.data = std::move(answer);
    urb.actual = static_cast<int>(urb.data.size());
  } else {
    urb.actual = length;
  }
}

// Hands back this client's first done URB in submit order; other clients' URBs are never seen.
// With none done, both reap variants fail at once with EAGAIN, or ENODEV after unplug.
void EmulatedBridge::Reap(Attachment& at, UMockdevIoctlClient* client) {
  auto it = std::find_if(at.urbs.begin(), at.urbs.end(),
                         [client](const Urb& u) { return u.client == client && u.done; });
  if (it == at.urbs.end()) {
    umockdev_ioctl_client_complete(client, -1, at.gone ? ENODEV : EAGAIN);
    return;
  }
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  // The argument points at the caller's URB pointer: set it, then the URB itself.
  UMockdevIoctlData* pd = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
  if (!pd) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  // The argument holds the address of the caller's URB pointer; it is set to the URB's own address
  // before that URB is updated.
  std::memcpy(pd->data, &it->address, sizeof(void*));
  UMockdevIoctlData* ud = umockdev_ioctl_data_resolve(pd, 0, sizeof(usbdevfs_urb), &error);
  if (!ud) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* u = reinterpret_cast<usbdevfs_urb*>(ud->data);
  u->status = it->status;
  u->actual_length = it->actual;
  // A control URB carries bytes back only when it held an IN answer; a bulk URB's direction comes
  // from the endpoint's bit 7.
  bool toHost = it->type == USBDEVFS_URB_TYPE_CONTROL ? !it->data.empty()
                                                      : (it->endpoint & kRequestTypeIn) != 0;
  // Control data lands after the 8 setup bytes in the caller's buffer.
  size_t offset = it->type == USBDEVFS_URB_TYPE_CONTROL ? kSetupLength : 0;
  if (toHost && !it->data.empty() && it->length > 0) {
    // A 26-byte control buffer with 18 answer bytes gives span min(26, 8 + 18) = 26, and the 18
    // bytes are copied at offset 8.
    size_t span = std::min(static_cast<size_t>(it->length), offset + it->data.size());
    UMockdevIoctlData* bd = umockdev_ioctl_data_resolve(ud, offsetof(usbdevfs_urb, buffer),
                                                        static_cast<gsize>(span), &error);
    if (!bd) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    size_t got = bd->data_len > 0 ? static_cast<size_t>(bd->data_len) : 0;
    size_t n = std::min(it->data.size(), got - std::min(offset, got));
    if (n > 0) std::memcpy(bd->data + offset, it->data.data(), n);
  }
  // The URB leaves the list only after its results were written.
  at.urbs.erase(it);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Here the argument is the URB's address itself. Only a pending URB of the calling client can be
// discarded; an unknown or done one gives EINVAL.
void EmulatedBridge::Discard(Attachment& at, UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  gulong address = 0;
  std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, arg->data_len));
  auto it = std::find_if(at.urbs.begin(), at.urbs.end(),
                         [&](const Urb& u) { return u.client == client && u.address == address; });
  if (it == at.urbs.end() || it->done) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  // A discarded URB ends with -ENOENT and is reaped like any other: an IN
  // transfer with the packets it had received by then, an OUT transfer the
  // chip never took with nothing.
  it->done = true;
  it->status = -ENOENT;
  if (it->endpoint == kBridgeOutEndpoint) it->data.clear();
  it->actual = static_cast<int>(it->data.size());
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Walks URBs in submit order, finishing OUT ones unless held and IN ones the chip can fill. The
// first IN URB the chip cannot complete stops the walk, so later URBs of either direction wait for
// the next call.
void EmulatedBridge::CompleteInUrbs(Attachment& at, uint64_t nowUs) {
  if (at.gone) return;
  for (Urb& urb : at.urbs) {
    if (urb.done || urb.type != USBDEVFS_URB_TYPE_BULK) continue;
    if (urb.endpoint == kBridgeOutEndpoint) {
      if (holdOut_) continue;
      if (!urb.data.empty()) chip_->HostWrite(urb.data.data(), urb.data.size(), nowUs);
      urb.actual = urb.length;
      urb.data.clear();
      urb.done = true;
      continue;
    }
    // IN transfers fill in order: a later one waits until this one is complete.
    if (!chip_->FillIn(&urb.data, static_cast<size_t>(urb.length), urb.submittedUs, nowUs)) return;
    urb.actual = static_cast<int>(urb.data.size());
    urb.done = true;
  }
}

// The device is always ticked. Each attachment loses the URBs and claim of clients that
// disconnected, and only the current plug drives the chip and completes transfers.
void EmulatedBridge::Tick(uint64_t nowUs) {
  device_->Tick(nowUs);
  for (auto& at : attachments_) {
    // An opening that went away takes its URBs and its claim along.
    at->urbs.remove_if([](const Urb& u) { return !umockdev_ioctl_client_get_connected(u.client); });
    if (at->claimedBy && !umockdev_ioctl_client_get_connected(at->claimedBy)) {
      at->claimedBy = nullptr;
    }
    if (at.get() == current_) {
      chip_->Tick(nowUs);
      CompleteInUrbs(*at, nowUs);
    }
    UpdateReadiness(*at);
  }
}

// True while a connected client's URB is pending, or while the chip is busy on the line with fewer
// than kChipReceiveBuffer bytes toward the host.
bool EmulatedBridge::NeedsTick() const {
  if (!current_) return false;
  bool waiting = std::any_of(current_->urbs.begin(), current_->urbs.end(), [](const Urb& u) {
    return !u.done && umockdev_ioctl_client_get_connected(u.client);
  });
  return waiting || (chip_->LineBusy() && chip_->BytesTowardHost() < kChipReceiveBuffer);
}

// Acts only when readiness changes. Ready drains the FIFO so it polls writable; not ready fills it
// so it does not.
void EmulatedBridge::UpdateReadiness(Attachment& at) {
  bool ready = std::any_of(at.urbs.begin(), at.urbs.end(), [](const Urb& u) { return u.done; });
  if (ready == at.ready || at.fifoFd < 0) return;
  at.ready = ready;
  char chunk[kPipeSize];
  if (ready) {
    while (read(at.fifoFd, chunk, sizeof chunk) > 0) {
    }
  } else {
    std::memset(chunk, 0, sizeof chunk);
    // Full chunks until one is refused, then single bytes to take the space left. A non-blocking
    // pipe write of up to a pipe's atomic size is written whole or not at all, so the last partial
    // chunk would otherwise stay empty.
    while (write(at.fifoFd, chunk, sizeof chunk) > 0) {
    }
    while (write(at.fifoFd, chunk, 1) > 0) {
    }
  }
}
