/*
 * Decodes the pixel stream the plainest way, as the yardstick for the kernels:
 * ReferenceExpandTokens expands tokens into the ExpansionBuffer one word and one token at a time,
 * then ReferenceApplyChangeMasks writes the values after its leading masks into the frame, pixel
 * by pixel.
 */
#include "tests/services/reference_decoder.h"

#include "protocol/wire.h"

bool ReferenceExpandTokens(BulkWordSource& source, int32_t count, OnSourceBreak onBreak) {
  const bool stopAtBreak = onBreak == OnSourceBreak::Stop;
  int32_t remaining = count;
  int32_t written = 0;
  uint32_t token = 0;
  // Decoding ends when the count is used up or the ExpansionBuffer is full; a two-word token can
  // leave remaining at -1.
  while (remaining > 0 && written < kExpansionWords) {
    const auto marker = static_cast<uint16_t>(kMarkerFirst + token * kMarkerStep);
    const uint16_t w = source.Refill();
    if ((w & kStreamMarkerMask) != marker) {
      if (stopAtBreak && source.Broken()) return false;
      ExpansionBuffer[written++] = w;
      remaining -= 1;
    } else {
      const uint16_t v = source.Refill();
      if (stopAtBreak && source.Broken()) return false;
      // A doubled marker word is an escaped literal, unless it is the last counted word: then the
      // pair is read as a run.
      if (remaining > 1 && v == w) {
        ExpansionBuffer[written++] = w;
      } else {
        const int32_t n = (w & kStreamRunBits) + static_cast<int32_t>(kStreamRunMin);
        if (n > static_cast<int32_t>(kStreamRunMax)) return true;  // the end token
        for (int32_t i = 0; i < n && written < kExpansionWords; ++i) ExpansionBuffer[written++] = v;
      }
      remaining -= 2;
    }
    ++token;
  }
  return true;
}

void ReferenceApplyChangeMasks(uint16_t* frame) {
  int32_t value = kMaskCount;
  for (int pixel = 0; pixel < kDisplayPixels; ++pixel) {
    const uint16_t mask = ExpansionBuffer[pixel / kStreamPixelsPerMask];
    // The mask's top bit is its first pixel.
    const int bit = kStreamPixelsPerMask - 1 - pixel % kStreamPixelsPerMask;
    if ((mask >> bit) & 1) frame[pixel] = ExpansionBuffer[value++];
  }
}
