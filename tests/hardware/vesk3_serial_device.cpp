#include "tests/hardware/vesk3_serial_device.h"

#include <algorithm>
#include <string>
#include <vector>

#include "services/buttons.h"
#include "sim/hand_controller.h"

namespace {

// The button code (key number, +128 for a release) a parameter id stands for.
std::string ButtonCodeOf(uint8_t id) {
  for (int32_t code = 0; code < 2 * kButtonRelease; ++code) {
    if (ButtonParamId(code) == id) return std::to_string(code);
  }
  return "?" + std::to_string(id);
}

class Vesk3SerialDevice : public SerialDevice {
 public:
  void HostBytes(const uint8_t* data, size_t n, uint32_t hostBaud, uint64_t nowUs) override {
    Watch(nowUs, [&] { device_.HostBytes(data, n, hostBaud, nowUs); });
  }
  size_t TakeDeviceBytes(uint8_t* out, size_t max, uint32_t hostBaud, uint64_t nowUs) override {
    Watch(nowUs, [&] { device_.Tick(nowUs); });
    // Only ask when there is something: the model copies from an empty buffer otherwise.
    if (device_.PendingDeviceBytes() == 0) return 0;
    return device_.TakeDeviceBytes(out, max, hostBaud, nowUs);
  }
  void SetCbusPins(uint8_t highMask) override {
    if (cbus_.empty() || cbus_.back() != highMask) cbus_.push_back(highMask);
    device_.SetCbusPins(highMask);
  }
  void Tick(uint64_t nowUs) override {
    Watch(nowUs, [&] { device_.Tick(nowUs); });
  }

  std::string Control(const std::string& words) override {
    if (words == "awake") return std::string("ok ") + (device_.Awake() ? "1" : "0");
    if (words == "garbled") return "ok " + std::to_string(device_.GarbledBytesIn());
    if (words == "frames") return "ok " + std::to_string(device_.FramesSent());
    if (words == "display answers") {  // when each display command arrived: us:bytes answered
      std::string text = "ok";
      for (const DisplayAnswer& a : displayAnswers_) {
        text += " " + std::to_string(a.atUs) + ":" + std::to_string(a.bytes);
      }
      displayAnswers_.clear();
      return text;
    }
    if (words == "bulk segments" || words == "bulk streamed") {
      device_.Options().bulkMode =
          words == "bulk streamed" ? BulkMode::Streamed : BulkMode::Segments;
      return "ok";
    }
    if (words == "pad 0" || words == "pad 1") {
      device_.Options().padStreamedFrames = words == "pad 1";
      return "ok";
    }
    if (words == "hold noise") {  // a picture no run or colour table shortens: the largest frames
      std::vector<uint16_t> noise(kDisplayPixels);
      uint32_t state = 0x9E3779B9u;
      for (uint16_t& pixel : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        pixel = static_cast<uint16_t>(state);
      }
      device_.HoldScreen(noise.data());
      return "ok";
    }
    if (words == "release") {
      device_.ReleaseScreen();
      return "ok";
    }
    if (words == "cbus") return "ok" + Join(cbus_);
    if (words == "screen") {  // RGB565, row-major, little-endian, as hex
      static const char kDigits[] = "0123456789abcdef";
      std::string text = "ok ";
      const uint16_t* screen = device_.Screen();
      for (int i = 0; i < kDisplayPixels; ++i) {
        for (int shift : {4, 0, 12, 8}) text += kDigits[(screen[i] >> shift) & 0xF];
      }
      return text;
    }
    if (words == "commands" || words == "buttons") {
      std::string text = "ok";
      for (const ReceivedCommand& c : device_.ReceivedCommands()) {
        if (words == "commands") {
          text += " " + std::to_string(c.command);
        } else if (c.command == kCmdButtonEvent) {
          for (const auto& param : c.params) text += " " + ButtonCodeOf(param.first);
        }
      }
      return text;
    }
    return "error unknown device command";
  }

 private:
  static std::string Join(const std::vector<uint8_t>& values) {
    std::string text;
    for (uint8_t v : values) text += " " + std::to_string(v);
    return text;
  }

  // A display command: when it arrived (the emulator's monotonic clock) and
  // the bytes the device queued for its answer, bulk data included.
  struct DisplayAnswer {
    uint64_t atUs;
    size_t bytes;
  };
  static constexpr size_t kDisplayAnswersKept = 4096;

  // Runs a step of the model and notes a display answer it queued.
  template <class Step>
  void Watch(uint64_t nowUs, Step step) {
    const uint32_t frames = device_.FramesSent();
    const size_t before = device_.PendingDeviceBytes();
    step();
    const size_t after = device_.PendingDeviceBytes();
    if (device_.FramesSent() != frames && displayAnswers_.size() < kDisplayAnswersKept) {
      displayAnswers_.push_back({nowUs, after - std::min(before, after)});
    }
  }

  HandController device_;
  std::vector<uint8_t> cbus_;
  std::vector<DisplayAnswer> displayAnswers_;
};

}  // namespace

std::unique_ptr<SerialDevice> MakeVesk3SerialDevice() {
  return std::make_unique<Vesk3SerialDevice>();
}
