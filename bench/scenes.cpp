/*
 * Builds the benchmark scenes. Each synthetic scene starts as an expanded frame: the change masks,
 * then the new values. Finish derives the changed-pixel count, the painted frame and the encoded
 * stream bytes from that expanded frame. Two scenes instead take a fixed stream and frame from the
 * recorded test support and leave the expanded frame empty. LoadStreamIntoBulkBuffer puts a stream
 * where the memory word source reads it and points NextBulkWord at that source.
 */
#include "bench/scenes.h"

#include <algorithm>
#include <cstring>

#include "protocol/answer_frame.h"
#include "protocol/command_channel.h"
#include "services/display_frame.h"
#include "sim/pixel_encoder.h"
#include "tests/support/recorded_frames.h"

namespace {

constexpr int kPixelsPerMask = 16;
constexpr uint16_t kMaskAll = 0xFFFF;
constexpr uint16_t kMaskFirstPixel = 0x8000;
constexpr int kScatteredPixels = kDisplayPixels / 100;  // 1 %
constexpr int kRectangleSide = 40;
constexpr int kRectangleLeft = 100;
constexpr int kRectangleTop = 140;
constexpr uint16_t kOnePixelValue = 0xF800;
// A full frame's masks go out as 37 runs of 128 and one of 64.
constexpr uint32_t kFullMaskTokens = 38;

// xorshift32: reproducible "varied" content without a library.
struct Random {
  // The seed must not be zero: xorshift maps zero to zero and would then give only zeros, and from
  // any nonzero state it never reaches zero.
  uint32_t state = 0x12345678u;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Takes bits 8 to 23 of the 32-bit state.
  uint16_t Word() { return static_cast<uint16_t>(Next() >> 8); }
};

// The expanded frame of a set of changed pixels (indices ascending).
StreamWords ExpandChanged(const std::vector<int>& pixels, const std::vector<uint16_t>& values) {
  // Mask word g covers pixels 16g to 16g+15, with its highest bit for the lowest pixel: pixel 17
  // sets 0x8000 >> 1 = 0x4000 in mask 1. The values must be in the same ascending order as the
  // pixels.
  StreamWords expanded(kMaskCount, 0);
  for (int i : pixels) {
    expanded[static_cast<size_t>(i / kPixelsPerMask)] |=
        static_cast<uint16_t>(kMaskFirstPixel >> (i % kPixelsPerMask));
  }
  expanded.insert(expanded.end(), values.begin(), values.end());
  return expanded;
}

// What an expanded frame paints on a black frame: pixel by pixel, the set
// bits of its masks take the values in order.
StreamWords Painted(const StreamWords& expanded) {
  StreamWords frame(kDisplayPixels, 0);
  // Values start right after the masks and are taken one per set bit in pixel order, so the
  // expanded frame must hold at least as many values as its masks have set bits.
  size_t value = kMaskCount;
  for (int i = 0; i < kDisplayPixels; ++i) {
    const uint16_t mask = expanded[static_cast<size_t>(i / kPixelsPerMask)];
    if ((mask & (kMaskFirstPixel >> (i % kPixelsPerMask))) != 0) {
      frame[static_cast<size_t>(i)] = expanded[value++];
    }
  }
  return frame;
}

Scene Finish(std::string name, StreamWords expanded) {
  Scene scene;
  scene.name = std::move(name);
  for (int g = 0; g < kMaskCount; ++g) {
    // Counts only the set bits of the masks, never the values that follow them.
    scene.changedPixels += __builtin_popcount(expanded[static_cast<size_t>(g)]);
  }
  scene.frame = Painted(expanded);
  // The stream is encoded from `expanded` before `expanded` is moved into the scene, so that move
  // has to come last.
  scene.stream = StreamWordsToBytes(EncodeStreamTokens(expanded.data(), expanded.size()));
  scene.expanded = std::move(expanded);
  return scene;
}

StreamWords AllMasks() {
  return StreamWords(kMaskCount, kMaskAll);
}

}  // namespace

Scene FullFrameScene() {
  StreamWords expanded = AllMasks();
  Random random;
  // Every mask is set, so the frame carries exactly one value per pixel, in pixel order.
  for (int i = 0; i < kDisplayPixels; ++i) expanded.push_back(random.Word());
  return Finish("full", std::move(expanded));
}

Scene OnePixelScene() {
  return Finish("one_pixel", ExpandChanged({0}, {kOnePixelValue}));
}

Scene ScatteredScene() {
  Random random;
  std::vector<int> pixels;
  std::vector<bool> taken(kDisplayPixels, false);
  // A duplicate index is drawn again, so the loop ends with exactly kScatteredPixels distinct
  // pixels. The sort then gives the ascending order ExpandChanged needs, and the values are drawn
  // only after the positions.
  while (static_cast<int>(pixels.size()) < kScatteredPixels) {
    const int i = static_cast<int>(random.Next() % kDisplayPixels);
    if (taken[static_cast<size_t>(i)]) continue;
    taken[static_cast<size_t>(i)] = true;
    pixels.push_back(i);
  }
  std::sort(pixels.begin(), pixels.end());
  std::vector<uint16_t> values;
  for (size_t n = 0; n < pixels.size(); ++n) values.push_back(random.Word());
  return Finish("scattered_1pct", ExpandChanged(pixels, values));
}

Scene RectangleScene() {
  Random random;
  std::vector<int> pixels;
  std::vector<uint16_t> values;
  for (int y = kRectangleTop; y < kRectangleTop + kRectangleSide; ++y) {
    for (int x = kRectangleLeft; x < kRectangleLeft + kRectangleSide; ++x) {
      // Row-major index: the rectangle's first pixel is 140 * kDisplayWidth + 100.
      pixels.push_back(y * kDisplayWidth + x);
      values.push_back(random.Word());
    }
  }
  return Finish("rect_40x40", ExpandChanged(pixels, values));
}

Scene WorstCaseScene() {
  StreamWords expanded = AllMasks();
  // Value i is token kFullMaskTokens + i; consecutive markers differ, so no runs form.
  for (uint32_t i = 0; i < static_cast<uint32_t>(kDisplayPixels); ++i) {
    expanded.push_back(static_cast<uint16_t>(TokenMarker(kFullMaskTokens + i) | (i & 0x7F)));
  }
  return Finish("worst_case", std::move(expanded));
}

Scene WorkedExampleScene() {
  Scene scene;
  scene.name = "worked_example";
  scene.stream = WorkedExampleStream();
  // `expanded` stays empty, which Scene marks as not known.
  scene.frame = StreamWords(kDisplayPixels, 0);
  scene.frame[0] = kOnePixelValue;
  scene.changedPixels = 1;
  return scene;
}

Scene RecordedMenuScene() {
  Scene scene;
  scene.name = "recorded_menu";
  scene.stream = RecordedMenuStream();
  scene.frame = RecordedMenuPixels();
  // Counted as the whole display rather than from masks, since this scene has none.
  scene.changedPixels = kDisplayPixels;
  return scene;
}

int32_t LoadStreamIntoBulkBuffer(const StreamBytes& stream) {
  // A stream longer than kBulkCapacity is cut at that size. An odd last byte is left out of the
  // word count: 157 bytes give 78 words.
  const size_t n = std::min(stream.size(), kBulkCapacity);
  std::memcpy(theChannel.BulkBuffer, stream.data(), n);
  theChannel.BulkLength = static_cast<int32_t>(n);
  theChannel.BulkInMemory = true;
  theChannel.memoryPosition = 0;
  NextBulkWord = NextMemoryWord;
  return static_cast<int32_t>(n / 2);
}
