#include "services/pixel_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

uint16_t ExpansionBuffer[kExpansionWords] = {};

namespace {

constexpr uint16_t kMarkerMask = 0xFF80;
constexpr uint16_t kRunLengthMask = 0x7F;
constexpr int32_t kRunLengthBias = 2;
constexpr int32_t kRunLengthMax = 128;  // low bits 0x7F (129) end the stream
constexpr int kPixelsPerMask = 16;
constexpr uint16_t kMaskAll = 0xFFFF;
constexpr uint16_t kMaskFirstPixel = 0x8000;
constexpr int32_t kBytesPerWord = 2;
constexpr int kMaskBlock = 32;  // zero masks passed over at a time
// After a stretch of fewer literals than this, the next tokens are taken one
// at a time (without, the worst case for the format was 3 times slower).
constexpr size_t kDenseLiterals = 8;
constexpr int kTokensAfterDenseStretch = 8;
static_assert(kMaskedPixels == kMaskCount * kPixelsPerMask);

constexpr const char* kKernelVariable = "VESK3_DECODER_KERNEL";

bool IsKernelName(const char* name) {
  for (const char* known : {"portable", "avx2", "avx512"}) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

// Where stage 1 takes its words from: the words the source holds ready are
// read in place, without a call per word; whenever those are used up, the
// source refills (or yields its zeros, or reads past nothing) exactly as its
// word reader would. The words taken are consumed before every refill and at
// the end, so the words, the link reads and the final state are the same as
// word-by-word calls would leave.
class WordCursor {
 public:
  explicit WordCursor(BulkWordSource& source) : source_(source) { Peek(); }

  uint16_t Take() {
    if (next_ == end_) return TakeFromSource();
    const uint16_t w = LoadWord(next_);
    next_ += kBytesPerWord;
    return w;
  }
  // Words that Take() can yield without touching the source.
  size_t Ready() const { return static_cast<size_t>(end_ - next_) / kBytesPerWord; }
  const uint8_t* Next() const { return next_; }
  void Skip(size_t words) { next_ += words * kBytesPerWord; }
  // Whether a refill found the source broken.
  bool Broken() const { return broken_; }

  // Hands the words taken back to the source.
  void Sync() {
    source_.Consume(static_cast<size_t>(next_ - start_) / kBytesPerWord);
    start_ = next_;
  }

  static uint16_t LoadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

 private:
  uint16_t TakeFromSource() {
    Sync();
    const uint16_t w = source_.Refill();
    broken_ = source_.Broken();
    Peek();
    return w;
  }

  void Peek() {
    const ReadyWords ready = source_.Ready();
    start_ = next_ = ready.bytes;
    end_ = ready.bytes == nullptr ? nullptr : ready.bytes + ready.count * kBytesPerWord;
  }

  BulkWordSource& source_;
  const uint8_t* start_ = nullptr;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  bool broken_ = false;
};

// ---- the portable kernel ----------------------------------------------------
// Plain C++: literals checked four words at a time in a 64-bit word where
// the host is little-endian, one at a time elsewhere.
namespace portable {

constexpr uint64_t kLaneLow = 0x0001000100010001;
constexpr uint64_t kLaneHigh = 0x8000800080008000;
constexpr uint64_t kLanePrefix = kLaneLow * kMarkerMask;
constexpr size_t kLanes = 4;
constexpr int kMarkerShift = 7;  // markers differ only in their top 9 bits

// The markers of four tokens in a row, lane j for token j, by the first one's
// top 9 bits.
constexpr std::array<uint64_t, 512> kFourMarkers = [] {
  std::array<uint64_t, 512> table{};
  for (uint32_t m = 0; m < table.size(); ++m) {
    for (uint32_t j = 0; j < kLanes; ++j) {
      const auto marker = static_cast<uint16_t>((m << kMarkerShift) + j * kMarkerStep);
      table[m] |= uint64_t{marker} << (16 * j);
    }
  }
  return table;
}();

size_t CopyLiterals(const uint8_t* from, size_t room, uint16_t marker, uint16_t* to) {
  size_t copied = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight words a turn while none carries its marker.
    for (; copied + 2 * kLanes <= room; copied += 2 * kLanes) {
      uint64_t words[2];
      std::memcpy(words, from + copied * kBytesPerWord, sizeof words);
      const auto next = static_cast<uint16_t>(marker + kLanes * kMarkerStep);
      const uint64_t d0 = (words[0] & kLanePrefix) ^ kFourMarkers[marker >> kMarkerShift];
      const uint64_t d1 = (words[1] & kLanePrefix) ^ kFourMarkers[next >> kMarkerShift];
      if ((((d0 - kLaneLow) & ~d0) | ((d1 - kLaneLow) & ~d1)) & kLaneHigh) break;
      std::memcpy(to + copied, words, sizeof words);
      marker = static_cast<uint16_t>(next + kLanes * kMarkerStep);
    }
    for (; copied + kLanes <= room; copied += kLanes) {
      uint64_t words;
      std::memcpy(&words, from + copied * kBytesPerWord, sizeof words);
      // A lane of zero is a word with its marker; the lowest flagged lane is
      // always one (a borrow only flags lanes above it).
      const uint64_t d = (words & kLanePrefix) ^ kFourMarkers[marker >> kMarkerShift];
      const uint64_t hits = (d - kLaneLow) & ~d & kLaneHigh;
      if (hits != 0) {
        const size_t literals = static_cast<size_t>(std::countr_zero(hits)) / 16;
        std::memcpy(to + copied, from + copied * kBytesPerWord, literals * kBytesPerWord);
        return copied + literals;
      }
      std::memcpy(to + copied, &words, sizeof words);
      marker = static_cast<uint16_t>(marker + kLanes * kMarkerStep);
    }
  }
  for (; copied < room; ++copied) {
    const uint16_t w = WordCursor::LoadWord(from + copied * kBytesPerWord);
    if ((w & kMarkerMask) == marker) break;
    to[copied] = w;
    marker = static_cast<uint16_t>(marker + kMarkerStep);
  }
  return copied;
}

void FillRun(uint16_t* to, size_t n, uint16_t value) {
  std::fill_n(to, n, value);
}

int SkipMasks(const uint16_t* masks, int g, uint16_t same) {
  const uint64_t pattern = kLaneLow * same;
  while (g + kMaskBlock <= kMaskCount) {
    uint64_t lanes[kMaskBlock / kLanes];
    std::memcpy(lanes, masks + g, sizeof lanes);
    uint64_t differs = 0;
    for (uint64_t lane : lanes) differs |= lane ^ pattern;
    if (differs != 0) break;
    g += kMaskBlock;
  }
  while (g < kMaskCount && masks[g] == same) ++g;
  return g;
}

void FillStretch(uint16_t* stretch, uint16_t mask, const uint16_t* value) {
  for (uint16_t left = mask; left != 0;) {
    const int bit = std::countl_zero(left);
    stretch[bit] = *value++;
    left = static_cast<uint16_t>(left & ~(kMaskFirstPixel >> bit));
  }
}

#define KERNEL_TARGET
#include "services/pixel_stream_kernel.inc"
#undef KERNEL_TARGET

}  // namespace portable

#if defined(__x86_64__)
constexpr int16_t MarkerOffset(int j) {
  return static_cast<int16_t>(j * kMarkerStep);
}

// A mask's bits in pixel order: bit i for the stretch's pixel i.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 8; ++i) {
      if ((b >> i) & 1) table[static_cast<size_t>(b)] |= static_cast<uint8_t>(0x80 >> i);
    }
  }
  return table;
}();
inline uint16_t PixelOrder(uint16_t mask) {
  return static_cast<uint16_t>(kReversedBytes[mask >> 8] | kReversedBytes[mask & 0xFF] << 8);
}

// ---- AVX2 (with BMI2) --------------------------------------------------------
// Literals checked 16 words at a time; a partial mask deposited four pixels
// at a time with pdep.
namespace avx2 {

#define KERNEL_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
constexpr size_t kBlock = 16;

KERNEL_TARGET inline __m256i LaneMarkers(uint16_t marker) {
  return _mm256_add_epi16(
      _mm256_set1_epi16(static_cast<int16_t>(marker)),
      _mm256_setr_epi16(MarkerOffset(0), MarkerOffset(1), MarkerOffset(2), MarkerOffset(3),
                        MarkerOffset(4), MarkerOffset(5), MarkerOffset(6), MarkerOffset(7),
                        MarkerOffset(8), MarkerOffset(9), MarkerOffset(10), MarkerOffset(11),
                        MarkerOffset(12), MarkerOffset(13), MarkerOffset(14), MarkerOffset(15)));
}

// Two bits per word: set where the word carries its marker.
KERNEL_TARGET inline uint32_t MarkerHits(__m256i words, __m256i markers) {
  const __m256i prefix = _mm256_set1_epi16(static_cast<int16_t>(kMarkerMask));
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_and_si256(words, prefix), markers)));
}

// Lanes of the first n (0..8) 32-bit pairs.
KERNEL_TARGET inline __m256i FirstPairs(size_t n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The first n (< 16) of `words`, as loaded from `from`: whole pairs with a
// masked store, an odd last word on its own.
KERNEL_TARGET inline void StoreFirstWords(uint16_t* to, const uint8_t* from, __m256i words,
                                          size_t n) {
  if (n >= 2) _mm256_maskstore_epi32(reinterpret_cast<int*>(to), FirstPairs(n / 2), words);
  if (n % 2 != 0) to[n - 1] = WordCursor::LoadWord(from + (n - 1) * kBytesPerWord);
}

KERNEL_TARGET size_t CopyLiterals(const uint8_t* from, size_t room, uint16_t marker, uint16_t* to) {
  const __m256i advance = _mm256_set1_epi16(MarkerOffset(kBlock));
  __m256i markers = LaneMarkers(marker);
  size_t copied = 0;
  for (; copied + kBlock <= room; copied += kBlock) {
    const __m256i words =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + copied * kBytesPerWord));
    const uint32_t hits = MarkerHits(words, markers);
    if (hits != 0) {
      const size_t literals = static_cast<size_t>(std::countr_zero(hits)) / 2;
      StoreFirstWords(to + copied, from + copied * kBytesPerWord, words, literals);
      return copied + literals;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + copied), words);
    markers = _mm256_add_epi16(markers, advance);
  }
  const size_t left = room - copied;
  if (left == 0) return copied;
  // The last few words: whole pairs with a masked load, an odd last word on
  // its own; nothing past `room` is read.
  const uint8_t* const tail = from + copied * kBytesPerWord;
  __m256i words = _mm256_maskload_epi32(reinterpret_cast<const int*>(tail), FirstPairs(left / 2));
  if (left % 2 != 0) {
    const uint16_t last = WordCursor::LoadWord(tail + (left - 1) * kBytesPerWord);
    const __m256i lane =
        _mm256_cmpeq_epi16(_mm256_set1_epi16(static_cast<int16_t>(left - 1)),
                           _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    words = _mm256_blendv_epi8(words, _mm256_set1_epi16(static_cast<int16_t>(last)), lane);
  }
  const uint32_t hits = MarkerHits(words, markers) | (1u << (2 * left));
  const size_t literals = static_cast<size_t>(std::countr_zero(hits)) / 2;
  StoreFirstWords(to + copied, tail, words, literals);
  return copied + literals;
}

// Exact: the stores overlap, never pass `n`.
KERNEL_TARGET void FillRun(uint16_t* to, size_t n, uint16_t value) {
  if (n >= kBlock) {
    const __m256i v = _mm256_set1_epi16(static_cast<int16_t>(value));
    for (size_t i = 0; i + kBlock <= n; i += kBlock) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), v);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + n - kBlock), v);
    return;
  }
  if (n >= 8) {
    const __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 8), v);
    return;
  }
  std::fill_n(to, n, value);
}

KERNEL_TARGET int SkipMasks(const uint16_t* masks, int g, uint16_t same) {
  const __m256i pattern = _mm256_set1_epi16(static_cast<int16_t>(same));
  // Four blocks a turn while all are `same`, then the block that is not.
  constexpr int kTurn = 4 * static_cast<int>(kBlock);
  for (; g + kTurn <= kMaskCount; g += kTurn) {
    __m256i differs = _mm256_setzero_si256();
    for (int b = 0; b < kTurn; b += static_cast<int>(kBlock)) {
      const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + g + b));
      differs = _mm256_or_si256(differs, _mm256_xor_si256(block, pattern));
    }
    if (!_mm256_testz_si256(differs, differs)) break;
  }
  while (g + static_cast<int>(kBlock) <= kMaskCount) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + g));
    const auto equal =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(block, pattern)));
    if (equal != 0xFFFFFFFFu) return g + std::countr_one(equal) / 2;
    g += static_cast<int>(kBlock);
  }
  while (g < kMaskCount && masks[g] == same) ++g;
  return g;
}

// Pixels 4q..4q+3 of the stretch in one 64-bit word: the values of the set
// bits deposited into their lanes, the other lanes kept.
KERNEL_TARGET void FillStretch(uint16_t* stretch, uint16_t mask, const uint16_t* value) {
  const uint16_t bits = PixelOrder(mask);
  for (int q = 0; q < 4; ++q) {
    const unsigned nibble = (bits >> (4 * q)) & 0xFu;
    if (nibble == 0) continue;
    const uint64_t lanes = _pdep_u64(nibble, 0x0001000100010001) * 0xFFFF;
    uint64_t values, pixels;
    // Up to three words past the last value: still inside the ExpansionBuffer.
    std::memcpy(&values, value, sizeof values);
    std::memcpy(&pixels, stretch + 4 * q, sizeof pixels);
    pixels = (pixels & ~lanes) | _pdep_u64(values, lanes);
    std::memcpy(stretch + 4 * q, &pixels, sizeof pixels);
    value += std::popcount(nibble);
  }
}

#include "services/pixel_stream_kernel.inc"
#undef KERNEL_TARGET

}  // namespace avx2

// ---- AVX-512 (BW, VL, VBMI2) -------------------------------------------------
// Literals checked 32 words at a time, the last few with a masked load that
// reads nothing past them; a partial mask filled with an expanding load.
namespace avx512 {

#define KERNEL_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,popcnt")))
constexpr size_t kBlock = 32;

KERNEL_TARGET inline __m512i LaneMarkers(uint16_t marker) {
  alignas(64) static constexpr std::array<int16_t, kBlock> kOffsets = [] {
    std::array<int16_t, kBlock> offsets{};
    for (size_t j = 0; j < kBlock; ++j) offsets[j] = MarkerOffset(static_cast<int>(j));
    return offsets;
  }();
  return _mm512_add_epi16(_mm512_set1_epi16(static_cast<int16_t>(marker)),
                          _mm512_load_si512(kOffsets.data()));
}

KERNEL_TARGET inline __mmask32 FirstWords(size_t n) {
  return static_cast<__mmask32>((uint64_t{1} << n) - 1);
}

KERNEL_TARGET size_t CopyLiterals(const uint8_t* from, size_t room, uint16_t marker, uint16_t* to) {
  const __m512i prefix = _mm512_set1_epi16(static_cast<int16_t>(kMarkerMask));
  const __m512i advance = _mm512_set1_epi16(MarkerOffset(kBlock));
  __m512i markers = LaneMarkers(marker);
  size_t copied = 0;
  // Two blocks a turn while no word in them carries its marker.
  const __m512i advanceTwo = _mm512_add_epi16(advance, advance);
  for (; copied + 2 * kBlock <= room; copied += 2 * kBlock) {
    const __m512i first = _mm512_loadu_si512(from + copied * kBytesPerWord);
    const __m512i second = _mm512_loadu_si512(from + (copied + kBlock) * kBytesPerWord);
    const __mmask32 hitsFirst = _mm512_cmpeq_epi16_mask(_mm512_and_si512(first, prefix), markers);
    const __mmask32 hitsSecond = _mm512_cmpeq_epi16_mask(_mm512_and_si512(second, prefix),
                                                         _mm512_add_epi16(markers, advance));
    if ((hitsFirst | hitsSecond) != 0) break;
    _mm512_storeu_si512(to + copied, first);
    _mm512_storeu_si512(to + copied + kBlock, second);
    markers = _mm512_add_epi16(markers, advanceTwo);
  }
  for (; copied + kBlock <= room; copied += kBlock) {
    const __m512i words = _mm512_loadu_si512(from + copied * kBytesPerWord);
    const __mmask32 hits = _mm512_cmpeq_epi16_mask(_mm512_and_si512(words, prefix), markers);
    if (hits != 0) {
      const auto literals = static_cast<size_t>(std::countr_zero(static_cast<uint32_t>(hits)));
      _mm512_mask_storeu_epi16(to + copied, FirstWords(literals), words);
      return copied + literals;
    }
    _mm512_storeu_si512(to + copied, words);
    markers = _mm512_add_epi16(markers, advance);
  }
  const size_t left = room - copied;
  if (left == 0) return copied;
  const __mmask32 inside = FirstWords(left);
  const __m512i words = _mm512_maskz_loadu_epi16(inside, from + copied * kBytesPerWord);
  const auto hits = static_cast<uint32_t>(
      _mm512_mask_cmpeq_epi16_mask(inside, _mm512_and_si512(words, prefix), markers));
  const size_t literals = hits != 0 ? static_cast<size_t>(std::countr_zero(hits)) : left;
  _mm512_mask_storeu_epi16(to + copied, FirstWords(literals), words);
  return copied + literals;
}

KERNEL_TARGET void FillRun(uint16_t* to, size_t n, uint16_t value) {
  const __m512i v = _mm512_set1_epi16(static_cast<int16_t>(value));
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) _mm512_storeu_si512(to + i, v);
  if (i < n) _mm512_mask_storeu_epi16(to + i, FirstWords(n - i), v);
}

KERNEL_TARGET int SkipMasks(const uint16_t* masks, int g, uint16_t same) {
  const __m512i pattern = _mm512_set1_epi16(static_cast<int16_t>(same));
  while (g + static_cast<int>(kBlock) <= kMaskCount) {
    const auto differs =
        static_cast<uint32_t>(_mm512_cmpneq_epi16_mask(_mm512_loadu_si512(masks + g), pattern));
    if (differs != 0) return g + std::countr_zero(differs);
    g += static_cast<int>(kBlock);
  }
  while (g < kMaskCount && masks[g] == same) ++g;
  return g;
}

// The values go to the set bits' lanes in order; only those lanes are stored.
KERNEL_TARGET void FillStretch(uint16_t* stretch, uint16_t mask, const uint16_t* value) {
  const __mmask16 lanes = PixelOrder(mask);
  _mm256_mask_storeu_epi16(stretch, lanes, _mm256_maskz_expandloadu_epi16(lanes, value));
}

#include "services/pixel_stream_kernel.inc"
#undef KERNEL_TARGET

}  // namespace avx512
#endif

struct Kernel {
  DecoderKernel id;
  bool (*expandReadingOn)(BulkWordSource&, int32_t);
  bool (*expandStopping)(BulkWordSource&, int32_t);
  void (*apply)(uint16_t* __restrict);
};

constexpr Kernel kPortable = {DecoderKernel::kPortable, portable::Expand<false>,
                              portable::Expand<true>, portable::Apply};
#if defined(__x86_64__)
constexpr Kernel kAvx2 = {DecoderKernel::kAvx2, avx2::Expand<false>, avx2::Expand<true>,
                          avx2::Apply};
constexpr Kernel kAvx512 = {DecoderKernel::kAvx512, avx512::Expand<false>, avx512::Expand<true>,
                            avx512::Apply};
#endif

const Kernel& KernelOf([[maybe_unused]] DecoderKernel id) {
#if defined(__x86_64__)
  if (id == DecoderKernel::kAvx512) return kAvx512;
  if (id == DecoderKernel::kAvx2) return kAvx2;
#endif
  return kPortable;
}

// Chosen on the decoder's first run.
const Kernel*& Active() {
  static const Kernel* active = &KernelOf(ChooseDecoderKernel(std::getenv(kKernelVariable)));
  return active;
}

}  // namespace

bool ExpandTokens(BulkWordSource& source, int32_t count, OnSourceBreak onBreak) {
  const Kernel& kernel = *Active();
  return onBreak == OnSourceBreak::Stop ? kernel.expandStopping(source, count)
                                        : kernel.expandReadingOn(source, count);
}

void ApplyChangeMasks(uint16_t* __restrict frame) {
  Active()->apply(frame);
}

const char* DecoderKernelName(DecoderKernel kernel) {
  switch (kernel) {
    case DecoderKernel::kAvx512:
      return "avx512";
    case DecoderKernel::kAvx2:
      return "avx2";
    case DecoderKernel::kPortable:
      break;
  }
  return "portable";
}

bool DecoderKernelRuns(DecoderKernel kernel) {
#if defined(__x86_64__)
  switch (kernel) {
    case DecoderKernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
             DecoderKernelRuns(DecoderKernel::kAvx2);
    case DecoderKernel::kAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    case DecoderKernel::kPortable:
      return true;
  }
  return false;
#else
  return kernel == DecoderKernel::kPortable;
#endif
}

DecoderKernel ChooseDecoderKernel(const char* name) {
  constexpr DecoderKernel kWidestFirst[] = {DecoderKernel::kAvx512, DecoderKernel::kAvx2,
                                            DecoderKernel::kPortable};
  bool named = false;
  for (DecoderKernel kernel : kWidestFirst) {
    if (name != nullptr && std::strcmp(name, DecoderKernelName(kernel)) == 0) named = true;
    if ((named || name == nullptr || !IsKernelName(name)) && DecoderKernelRuns(kernel)) {
      return kernel;
    }
  }
  return DecoderKernel::kPortable;
}

DecoderKernel ActiveDecoderKernel() {
  return Active()->id;
}

DecoderKernel UseDecoderKernel(DecoderKernel kernel) {
  Active() = &KernelOf(ChooseDecoderKernel(DecoderKernelName(kernel)));
  return Active()->id;
}
