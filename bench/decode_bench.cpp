// The host's computing on the mirror path, side by side with memcpy: the
// pixel stream decoder (from the BulkBuffer and through the streamed word
// source, with the kernel VESK3_DECODER_KERNEL chose; each decode checked
// against its scene, and the program exits 1 when one differs), the
// one-pixel delta timed in turns with the full frame, and the conversion of
// the FrameBuffer into the view's pixels.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/memory_bridge.h"
#include "bench/scenes.h"
#include "link/usb_device.h"
#include "platform/platform.h"
#include "protocol/answer_frame.h"
#include "protocol/command_channel.h"
#include "services/display_frame.h"
#include "services/frame_view.h"
#include "services/program_state.h"

namespace {

constexpr size_t kExpandedFullFrameBytes = 163200;  // 81600 expanded words
// The window's display view, and a view the size of the image.
constexpr int kWindowViewWidth = 253;
constexpr int kWindowViewHeight = 412;

MemoryBridge bridge;
RealPlatform realPlatform;

void Memcpy(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A decode that differs from its scene makes the whole run fail: a
// benchmark of a wrong decode would be worthless.
bool decodeFailed = false;

void FailDecode(benchmark::State& state, const Scene& scene, const char* what) {
  const std::string message = "decoded " + scene.name + ": " + what;
  state.SkipWithError(message.c_str());
  decodeFailed = true;
}

void BlackFrame() {
  std::fill_n(FrameBuffer, kDisplayPixels, uint16_t{0});
}

// What the decoder left matches the scene: the FrameBuffer it painted on a
// black frame and, where the scene knows it, the expanded frame. `whole`:
// the decoder was given the whole stream (the BulkBuffer may cut a longer
// one, which then rebuilds only its masks).
bool CheckDecode(benchmark::State& state, const Scene& scene, bool whole) {
  const size_t words =
      whole ? scene.expanded.size() : std::min<size_t>(kMaskCount, scene.expanded.size());
  if (!std::equal(scene.expanded.begin(), scene.expanded.begin() + static_cast<long>(words),
                  ExpansionBuffer)) {
    FailDecode(state, scene, "the expanded frame differs from the scene");
    return false;
  }
  if (whole && !std::equal(scene.frame.begin(), scene.frame.end(), FrameBuffer)) {
    FailDecode(state, scene, "the FrameBuffer differs from the scene's pixels");
    return false;
  }
  return true;
}

void Describe(benchmark::State& state, const Scene& scene, size_t streamBytes) {
  state.SetLabel(std::string("kernel=") + DecoderKernelName(ActiveDecoderKernel()));
  state.counters["stream_bytes"] = static_cast<double>(streamBytes);
  state.counters["pixels"] = scene.changedPixels;
}

// Decodes from the BulkBuffer through NextMemoryWord, from byte `at`.
void DecodeFromBulkBuffer(size_t at, int32_t words) {
  theChannel.memoryPosition = at;
  NextBulkWord = NextMemoryWord;
  DecodeDisplayFrame(words);
}

// Streams pulled through NextStreamWord from a bridge that has every byte
// at once.
class StreamedLink {
 public:
  StreamedLink() : program_(bridge, realPlatform) {
    bridge.bridges = {{0x04036015, "Vesk-3 HandController"}};
    theUsbDevice.DeviceKind = kDeviceKindHandController;
    open_ = theUsbDevice.Open() == 0;
  }
  bool Open() const { return open_; }
  void Decode(const StreamBytes& stream) {
    bridge.Serve(stream);
    theChannel.streamRemaining = static_cast<int64_t>(stream.size());
    theChannel.streamPosition = 0;
    theChannel.streamWordCount = 0;
    NextBulkWord = NextStreamWord;
    DecodeDisplayFrame(static_cast<int32_t>(stream.size() / 2));
  }

 private:
  ProgramScope program_;
  bool open_ = false;
};

void DecodeFromMemory(benchmark::State& state, const Scene& scene) {
  ResetDisplayState();
  const int32_t words = LoadStreamIntoBulkBuffer(scene.stream);
  for (auto _ : state) {
    DecodeFromBulkBuffer(0, words);
    benchmark::DoNotOptimize(FrameBuffer);
    benchmark::ClobberMemory();
  }
  CheckDecode(state, scene, scene.stream.size() <= kBulkCapacity);
  state.SetBytesProcessed(state.iterations() * words * 2);
  Describe(state, scene, static_cast<size_t>(words) * 2);
}

void DecodeStreamed(benchmark::State& state, const Scene& scene) {
  StreamedLink link;
  if (!link.Open()) {
    state.SkipWithError("memory bridge did not open");
    return;
  }
  ResetDisplayState();
  for (auto _ : state) {
    link.Decode(scene.stream);
    benchmark::DoNotOptimize(FrameBuffer);
    benchmark::ClobberMemory();
  }
  CheckDecode(state, scene, true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scene.stream.size()));
  Describe(state, scene, scene.stream.size());
}

double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The one-pixel delta beside the full frame, in turns within every
// iteration, each group of decodes timed in the thread's CPU time: every
// repetition carries its own ratio (one_pixel_ratio = full frame / one pixel).
void OnePixelBesideFull(benchmark::State& state, bool streamed, const Scene& full,
                        const Scene& onePixel) {
  constexpr int kFullPerGroup = 8;
  constexpr int kOnePixelPerGroup = 128;
  std::optional<StreamedLink> link;
  if (streamed) {
    link.emplace();
    if (!link->Open()) {
      state.SkipWithError("memory bridge did not open");
      return;
    }
  }
  ResetDisplayState();
  // From memory, both streams stay in the BulkBuffer: the delta after the frame.
  const size_t onePixelAt = full.stream.size() + 64 - full.stream.size() % 64;
  const int32_t fullWords = LoadStreamIntoBulkBuffer(full.stream);
  std::copy(onePixel.stream.begin(), onePixel.stream.end(), theChannel.BulkBuffer + onePixelAt);
  const auto onePixelWords = static_cast<int32_t>(onePixel.stream.size() / 2);
  const auto decode = [&](const Scene& scene) {
    if (link) {
      link->Decode(scene.stream);
    } else if (&scene == &full) {
      DecodeFromBulkBuffer(0, fullWords);
    } else {
      DecodeFromBulkBuffer(onePixelAt, onePixelWords);
    }
  };
  double fullNs = 0, onePixelNs = 0;
  for (auto _ : state) {
    double start = ThreadCpuNs();
    for (int i = 0; i < kFullPerGroup; ++i) decode(full);
    fullNs += ThreadCpuNs() - start;
    start = ThreadCpuNs();
    for (int i = 0; i < kOnePixelPerGroup; ++i) decode(onePixel);
    onePixelNs += ThreadCpuNs() - start;
    benchmark::DoNotOptimize(FrameBuffer);
    benchmark::ClobberMemory();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["full_us"] = fullNs / (n * kFullPerGroup) / 1e3;
  state.counters["one_pixel_us"] = onePixelNs / (n * kOnePixelPerGroup) / 1e3;
  state.counters["one_pixel_ratio"] = (fullNs / kFullPerGroup) / (onePixelNs / kOnePixelPerGroup);
  state.SetLabel(std::string("kernel=") + DecoderKernelName(ActiveDecoderKernel()));
  // Each decode once more on a black frame, checked.
  for (const Scene* scene : {&full, &onePixel}) {
    BlackFrame();
    decode(*scene);
    if (!CheckDecode(state, *scene, true)) return;
  }
}

void RenderIntoView(benchmark::State& state, int width, int height) {
  std::vector<uint16_t> frame(kDisplayPixels);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(i * 2654435761u >> 8);
  std::vector<uint32_t> view(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (auto _ : state) {
    RenderFrame(frame.data(), view.data(), width, height);
    benchmark::DoNotOptimize(view.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kDisplayPixels);
}

void RegisterAll() {
  // Scenes live for the whole run: the benchmarks refer to them.
  static const std::vector<Scene> scenes = {
      FullFrameScene(), OnePixelScene(),      ScatteredScene(),   RectangleScene(),
      WorstCaseScene(), WorkedExampleScene(), RecordedMenuScene()};
  const Scene& full = scenes[0];
  const Scene& onePixel = scenes[1];
  benchmark::RegisterBenchmark("BM_MemcpyExpandedFrame", Memcpy, kExpandedFullFrameBytes);
  for (const Scene& scene : scenes) {
    benchmark::RegisterBenchmark(("BM_DecodeFromMemory/" + scene.name).c_str(), DecodeFromMemory,
                                 std::cref(scene));
    benchmark::RegisterBenchmark(("BM_DecodeStreamed/" + scene.name).c_str(), DecodeStreamed,
                                 std::cref(scene));
  }
  for (bool streamed : {false, true}) {
    benchmark::RegisterBenchmark(streamed ? "BM_DecodeOnePixelBesideFull/Streamed"
                                          : "BM_DecodeOnePixelBesideFull/FromMemory",
                                 OnePixelBesideFull, streamed, std::cref(full),
                                 std::cref(onePixel));
  }
  for (auto [w, h] :
       {std::pair{kWindowViewWidth, kWindowViewHeight}, std::pair{kDisplayWidth, kDisplayHeight}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    benchmark::RegisterBenchmark(("BM_MemcpyViewBuffer/" + size).c_str(), Memcpy,
                                 static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    benchmark::RegisterBenchmark(("BM_RenderFrame/" + size).c_str(), RenderIntoView, w, h);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (decodeFailed) {
    std::fprintf(stderr, "vesk3_bench_decode: a decode differed from its scene\n");
    return 1;
  }
  return 0;
}
