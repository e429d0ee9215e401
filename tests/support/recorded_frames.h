// Display frames exactly as a device sent them, with what they decode to:
// fixed streams for checking the decoder, produced by nothing in this project
// (tests and benchmarks share them).
//
// Owns: the worked example of the token format (pixel 0 to 0xF800) and a
// recorded menu screen with its pixels. Does not own: encoding or decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PixelRun {
  uint32_t count;
  uint16_t value;
};

// 156 bytes (78 words): only pixel 0 changes, to 0xF800.
std::vector<uint8_t> WorkedExampleStream();
// The simulated hand controller's menu screen as a whole display, recorded
// in the fuzz corpus: 10650 bytes.
std::vector<uint8_t> RecordedMenuStream();
// The 76800 pixels the menu stream paints, whatever the frame before.
std::vector<uint16_t> RecordedMenuPixels();
