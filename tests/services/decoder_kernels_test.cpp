// Every decoder kernel this CPU runs must leave exactly what the plain
// word-by-word reference decoder leaves, whatever the stream: the
// ExpansionBuffer (words past the end of a short frame included), the frame,
// the reader's position, the link reads and whether stage 1 stopped at a
// break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "link/usb_device.h"
#include "protocol/answer_frame.h"
#include "protocol/command_channel.h"
#include "services/display_frame.h"
#include "tests/services/reference_decoder.h"
#include "tests/services/stream_encoder.h"
#include "tests/support/core_fixture.h"
#include "tests/support/recorded_frames.h"

namespace {

// The kernels tried in turn; each test skips those DecoderKernelRuns says this CPU cannot run.
constexpr DecoderKernel kAllKernels[] = {DecoderKernel::kPortable, DecoderKernel::kAvx2,
                                         DecoderKernel::kAvx512};

using Random = StreamRandom;

// A literal for token k that does not carry its marker.
uint16_t PlainLiteral(uint32_t k, uint16_t value) {
  // On a match, flipping bit 8 changes the bits compared with the marker, so the value is read as
  // a single literal instead of opening a two-word token.
  return (value & 0xFF80) == Marker(k) ? static_cast<uint16_t>(value ^ 0x0100) : value;
}

// Takes `a` by value, so the caller's words stay untouched.
Words Concat(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds what stage 1 should leave for stage 2: the masks, then one random value per set bit
// across all of them; masks {0x8001, 0x0000} gain two values, four words in all.
Words Expanded(const Words& masks, Random& random) {
  Words expanded = masks;
  for (uint16_t m : masks) {
    for (int i = 0; i < __builtin_popcount(m); ++i) {
      expanded.push_back(static_cast<uint16_t>(random.Next()));
    }
  }
  return expanded;
}

// Every mask is 0xFFFF, so every pixel gets a value; seed 7 keeps the values, and so the encoded
// stream, the same on each call.
Words FullFrame() {
  Random random{7};
  return EncodeStream(Expanded(Words(kMaskCount, 0xFFFF), random));
}

// Stretches of every length from 1 to 70 literals, each closed by a run, a
// doubled literal or the end of a 32-word block: tokens land at every offset
// of the kernels' blocks.
Words TokensAtEveryOffset() {
  Words words;
  uint32_t k = 0;
  Random random{11};
  for (uint32_t length = 1; length <= 70; ++length) {
    for (uint32_t i = 0; i < length; ++i, ++k) {
      words.push_back(PlainLiteral(k, static_cast<uint16_t>(random.Next())));
    }
    // The low bits length * 37 % 127 stay within 0..126 and change with the length: length 5 gives
    // 185 % 127 = 58.
    const uint16_t run = static_cast<uint16_t>(Marker(k) | (length * 37 % 127));
    // Every third stretch ends in its marker word sent twice, an escaped literal, instead of a
    // run.
    if (length % 3 == 0) {
      words.insert(words.end(),
                   {static_cast<uint16_t>(Marker(k) | 5), static_cast<uint16_t>(Marker(k) | 5)});
    } else {
      // XOR with 0x8001 always gives a word unlike the run word, so the pair cannot pass for an
      // escaped literal and is decoded as a run.
      words.insert(words.end(), {run, static_cast<uint16_t>(run ^ 0x8001)});
    }
    // The closing run or escaped literal is one token too, so the marker index moves past it.
    ++k;
  }
  return words;
}

// Masks in stretches of every kind (zero, full, partial) and of lengths that
// cross the kernels' mask blocks at every offset.
Words MasksOfEveryKind() {
  Random random{5};
  Words masks;
  // Stretch kinds cycle zero, full, partial with the stretch counter.
  for (uint32_t stretch = 0; masks.size() < kMaskCount; ++stretch) {
    // Lengths 1..70, clipped so the masks come to exactly kMaskCount.
    const size_t length = std::min<size_t>(1 + random.Next() % 70, kMaskCount - masks.size());
    for (size_t i = 0; i < length; ++i) {
      // A random word shifted right by 0..15 bits: the larger the shift, the fewer bits can be
      // set.
      const uint16_t partial = static_cast<uint16_t>(random.Next() >> (random.Next() % 16));
      masks.push_back(stretch % 3 == 0 ? 0 : stretch % 3 == 1 ? 0xFFFF : partial);
    }
  }
  return EncodeStream(Expanded(masks, random));
}

// Every value carries its token's marker and goes out twice.
Words DenseTokens() {
  Words words;
  // 6000 tokens of two words each: 12000 words with not one single-word literal.
  for (uint32_t k = 0; k < 6000; ++k) {
    const auto w = static_cast<uint16_t>(Marker(k) | (k & 0x7F));
    words.insert(words.end(), {w, w});
  }
  return words;
}

// 1300 runs of 128: more than the ExpansionBuffer holds.
Words OverrunsTheBuffer() {
  Words words;
  // Each pair is a marker word and a different value, so every token is a run, yet the stream is
  // only 2600 words.
  for (uint32_t k = 0; k < 1300; ++k)
    words.insert(words.end(), {static_cast<uint16_t>(Marker(k) | 0x7E), 0x1234});
  return words;
}

Words WordsOf(const std::vector<uint8_t>& bytes) {
  Words words;
  // Little-endian pairs; an odd last byte is dropped, so bytes {0x34, 0x12} give the word 0x1234.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    words.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
  }
  return words;
}

// One stream and how it is fed: the decoder is told the stream's word count plus extraCount, and
// streamed runs send only the first sentBytes of the encoded bytes while still announcing all of
// them.
struct KernelCase {
  std::string name;
  Words words;
  int32_t extraCount = 0;  // words counted beyond the stream (negative: fewer)
  int64_t sentBytes = -1;  // streamed: the device stops after these (-1: all)
};

// Lets gtest show a case by its name rather than its contents.
void PrintTo(const KernelCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<KernelCase> Cases() {
  const Words full = FullFrame();
  // Two literals and then, as token 2, the end token: the whole frame appended behind it must stay
  // undecoded by every kernel, as by the reference.
  const Words endToken = {0x1111, 0x2222, static_cast<uint16_t>(Marker(2) | 0x7F), 0x3333};
  // Odd sentBytes such as 20001 and 1001 stop the link halfway through a word; the count cases end
  // 40001 words early, on a marker word, and 5000 words past the stream, where reads from memory
  // meet the 0xA5 fill.
  return {
      {"FullFrame", full},
      {"WorkedExampleOnePixel", WordsOf(WorkedExampleStream())},
      {"EmptyDelta", EncodeStream(Words(kMaskCount, 0))},
      {"RecordedMenu", WordsOf(RecordedMenuStream())},
      {"TokensAtEveryOffset", TokensAtEveryOffset()},
      {"MasksOfEveryKind", MasksOfEveryKind()},
      {"DenseTokens", DenseTokens()},
      {"EndTokenThenWords", Concat(endToken, full)},
      {"CountCutsTheFrame", full, -40001},
      // The last counted word carries its marker: one word more is read.
      {"CountEndsOnAMarkerWord", {0x1111, 0x2222, Marker(2), 0x4444}, -1},
      {"CountPastTheStream", Concat(Words(100, 0x0101), Words(1, Marker(100) | 3)), 5000},
      {"OverrunsTheBuffer", OverrunsTheBuffer()},
      // Streamed: the device stops before what it announced (the source breaks).
      {"StreamBreaksInLiterals", full, 0, 20001},
      {"StreamBreaksInsideARun", TokensAtEveryOffset(), 0, 1001},
  };
}

// Everything a decode leaves that a kernel must match: stage 1's result, both buffers whole, the
// four reader fields and how many link reads were made.
struct Outcome {
  bool whole;
  std::vector<uint16_t> expansion;
  std::vector<uint16_t> frame;
  size_t memoryPosition;
  int32_t streamPosition, streamWordCount;
  int64_t streamRemaining;
  int reads;
};

enum class Decoder { kReference, kActiveKernel };

// Each case runs through the reference first, then through each runnable kernel, from memory and
// streamed, and the outcomes are compared.
class DecoderKernels : public CoreTest, public ::testing::WithParamInterface<KernelCase> {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The streamed runs read through the link, so it must be up before any case.
    StartLink();
  }
  void TearDown() override {
    // Restores the kernel that was active before the test, so later tests, DecoderKernelChoice
    // among them, find the one chosen at start.
    UseDecoderKernel(before_);
    CoreTest::TearDown();
  }
  // Read as the fixture is built, before the test switches kernels.
  const DecoderKernel before_ = ActiveDecoderKernel();

  // What earlier frames left: different in every word, so any word written
  // that should not be shows. Both sources as a fresh frame finds them.
  void FillStale() {
    // Clearing the driver's history makes CountOf("Read") count only this run's reads.
    driver.ForgetHistory();
    driver.ForgetInjected();
    theChannel.memoryPosition = 0;
    theChannel.streamPosition = 0;
    theChannel.streamWordCount = 0;
    theChannel.streamRemaining = 0;
    for (int i = 0; i < kExpansionWords; ++i) {
      // The product wraps mod 2^32 and the shift brings its higher bits into the 16 kept: word 1
      // gets 0xF1BB.
      ExpansionBuffer[i] = static_cast<uint16_t>(i * 2654435761u >> 13);
    }
    for (int i = 0; i < kDisplayPixels; ++i) FrameBuffer[i] = static_cast<uint16_t>(i * 40503u);
  }

  // Both stages come from the same decoder, so a kernel's stage 2 always works on its own stage 1
  // output, never on the reference's.
  Outcome Run(Decoder decoder, BulkWordSource& source, int32_t count, OnSourceBreak onBreak) {
    const bool whole = decoder == Decoder::kReference
                           ? ReferenceExpandTokens(source, count, onBreak)
                           : ExpandTokens(source, count, onBreak);
    if (decoder == Decoder::kReference) {
      ReferenceApplyChangeMasks(FrameBuffer);
    } else {
      ApplyChangeMasks(FrameBuffer);
    }
    return {whole,
            {ExpansionBuffer, ExpansionBuffer + kExpansionWords},
            {FrameBuffer, FrameBuffer + kDisplayPixels},
            theChannel.memoryPosition,
            theChannel.streamPosition,
            theChannel.streamWordCount,
            theChannel.streamRemaining,
            driver.CountOf("Read")};
  }

  Outcome FromMemory(Decoder decoder, const Bytes& bulk, int32_t count, OnSourceBreak onBreak) {
    FillStale();
    // Filling first makes words past the stream read 0xA5A5 in every run instead of whatever the
    // previous run left.
    std::fill_n(theChannel.BulkBuffer, kBulkCapacity, uint8_t{0xA5});
    // Streams longer than kBulkCapacity are cut to what the BulkBuffer holds.
    std::copy_n(bulk.begin(), std::min(bulk.size(), kBulkCapacity), theChannel.BulkBuffer);
    return Run(decoder, StartMemoryWords(), count, onBreak);
  }

  // Refills cut to `refillCut` bytes when that is not 0.
  Outcome Streamed(Decoder decoder, const Bytes& sent, int64_t announced, uint32_t refillCut,
                   int32_t count, OnSourceBreak onBreak) {
    FillStale();
    driver.QueueDeviceBytes(sent);
    if (refillCut != 0) {
      // Enough short reads for every refill plus two: 20001 bytes cut to 301 gives 66 + 2 = 68
      // calls.
      for (int n = 1; n <= static_cast<int>(sent.size() / refillCut) + 2; ++n) {
        driver.ShortCall("Read", refillCut, n);
      }
    }
    // Announcing more than was sent is what makes the source break in the streamed-break cases.
    theChannel.streamRemaining = announced;
    const Outcome outcome = Run(decoder, StartStreamWords(), count, onBreak);
    // Bytes the decoder left on the link are not the next run's.
    uint8_t sink[512];
    // Stops once nothing is queued or a read returns nothing, so a stalled link cannot loop
    // forever.
    while (driver.QueuedDeviceBytes() > 0 && theUsbDevice.Read(sink, sizeof sink) > 0) {
    }
    return outcome;
  }
};

void ExpectSame(const Outcome& kernel, const Outcome& reference) {
  EXPECT_EQ(kernel.whole, reference.whole);
  // Index of the first differing word; both vectors come from the same fixed-size buffer, so they
  // have equal length.
  const auto firstDiffering = [](const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    return std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
  };
  EXPECT_TRUE(kernel.expansion == reference.expansion)
      << "ExpansionBuffer differs from word "
      << firstDiffering(kernel.expansion, reference.expansion);
  EXPECT_TRUE(kernel.frame == reference.frame)
      << "frame differs from pixel " << firstDiffering(kernel.frame, reference.frame);
  EXPECT_EQ(kernel.memoryPosition, reference.memoryPosition);
  EXPECT_EQ(kernel.streamPosition, reference.streamPosition);
  EXPECT_EQ(kernel.streamWordCount, reference.streamWordCount);
  EXPECT_EQ(kernel.streamRemaining, reference.streamRemaining);
  EXPECT_EQ(kernel.reads, reference.reads);
}

TEST_P(DecoderKernels, LeaveWhatTheReferenceLeaves) {
  const KernelCase& c = GetParam();
  const Bytes all = StreamBytes(c.words);
  const auto count = static_cast<int32_t>(c.words.size()) + c.extraCount;
  const Bytes sent(all.begin(), c.sentBytes < 0 ? all.end() : all.begin() + c.sentBytes);
  const auto announced = static_cast<int64_t>(all.size());
  for (OnSourceBreak onBreak : {OnSourceBreak::ReadOn, OnSourceBreak::Stop}) {
    SCOPED_TRACE(onBreak == OnSourceBreak::Stop ? "stopping at a break" : "reading on");
    // The reference outcomes are computed once per break policy and reused for every kernel.
    const Outcome memory = FromMemory(Decoder::kReference, all, count, onBreak);
    std::vector<Outcome> streamed;
    // 0 leaves refills whole; 301 cuts each one short.
    for (uint32_t cut : {0u, 301u}) {
      streamed.push_back(Streamed(Decoder::kReference, sent, announced, cut, count, onBreak));
    }
    for (DecoderKernel kernel : kAllKernels) {
      if (!DecoderKernelRuns(kernel)) continue;
      SCOPED_TRACE(DecoderKernelName(kernel));
      // UseDecoderKernel answers with the kernel it made active; a different one would mean the
      // checks below test the wrong kernel.
      ASSERT_EQ(UseDecoderKernel(kernel), kernel);
      {
        SCOPED_TRACE("from memory");
        ExpectSame(FromMemory(Decoder::kActiveKernel, all, count, onBreak), memory);
      }
      // i follows the cut list above: 0 for whole refills, 1 for 301.
      for (size_t i = 0; i < streamed.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "streamed" : "streamed, refills cut to 301 bytes");
        ExpectSame(
            Streamed(Decoder::kActiveKernel, sent, announced, i == 0 ? 0 : 301, count, onBreak),
            streamed[i]);
      }
    }
  }
}

// Each instance is named after its case, so a failure names its stream.
INSTANTIATE_TEST_SUITE_P(Streams, DecoderKernels, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Decodes only from memory, so unlike DecoderKernels it does not start the link.
class DecoderKernelFrames : public CoreTest {
 protected:
  void TearDown() override {
    UseDecoderKernel(before_);
    CoreTest::TearDown();
  }
  const DecoderKernel before_ = ActiveDecoderKernel();
};

// The fixed streams paint the pixels written down for them, whatever was there.
TEST_F(DecoderKernelFrames, FixedStreamsPaintTheirPixels) {
  const std::vector<uint16_t> menu = RecordedMenuPixels();
  ASSERT_EQ(menu.size(), static_cast<size_t>(kDisplayPixels));
  // Pixels the stream leaves alone keep the 0x1234 the frame is filled with; only pixel 0 becomes
  // 0xF800.
  std::vector<uint16_t> onePixel(kDisplayPixels, 0x1234);
  onePixel[0] = 0xF800;
  for (DecoderKernel kernel : kAllKernels) {
    if (!DecoderKernelRuns(kernel)) continue;
    SCOPED_TRACE(DecoderKernelName(kernel));
    UseDecoderKernel(kernel);
    for (const auto& [stream, pixels] :
         {std::pair{RecordedMenuStream(), menu}, std::pair{WorkedExampleStream(), onePixel}}) {
      std::fill_n(FrameBuffer, kDisplayPixels, uint16_t{0x1234});
      std::copy(stream.begin(), stream.end(), theChannel.BulkBuffer);
      theChannel.memoryPosition = 0;
      // Selects the memory reader as the decoder's word source, starting from memoryPosition 0.
      NextBulkWord = NextMemoryWord;
      // The count is in words, two bytes each.
      DecodeDisplayFrame(static_cast<int32_t>(stream.size() / 2));
      EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), FrameBuffer));
    }
  }
}

TEST(DecoderKernelChoice, NamedKernelOrTheWidestThatRunsBelowIt) {
  // Unless a test switched it: what the variable asks for.
  const DecoderKernel before = ActiveDecoderKernel();
  EXPECT_EQ(before, ChooseDecoderKernel(std::getenv("VESK3_DECODER_KERNEL")));

  const bool avx2 = DecoderKernelRuns(DecoderKernel::kAvx2);
  const bool avx512 = DecoderKernelRuns(DecoderKernel::kAvx512);
  const DecoderKernel upToAvx2 = avx2 ? DecoderKernel::kAvx2 : DecoderKernel::kPortable;
  // The widest kernel that runs: AVX-512, else AVX2, else portable.
  const DecoderKernel widest = avx512 ? DecoderKernel::kAvx512 : upToAvx2;
  EXPECT_TRUE(DecoderKernelRuns(DecoderKernel::kPortable));
  EXPECT_TRUE(!avx512 || avx2) << "AVX-512 kernel without the AVX2 one";
  // Only exact lower-case names are honoured: a missing, empty, unknown or upper-case name gets
  // the widest kernel, and "avx512" on a CPU without it falls back the same way.
  const struct {
    const char* name;
    DecoderKernel chosen;
  } cases[] = {
      {nullptr, widest},
      {"", widest},
      {"sse9", widest},
      {"AVX2", widest},
      {"avx512", widest},
      {"avx2", upToAvx2},
      {"portable", DecoderKernel::kPortable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "(none)" : c.name);
    EXPECT_EQ(ChooseDecoderKernel(c.name), c.chosen);
  }
  // Asking for a kernel the CPU cannot run leaves whatever ChooseDecoderKernel picks for its name,
  // so the active kernel is one that runs.
  for (DecoderKernel kernel : kAllKernels) {
    const DecoderKernel active = UseDecoderKernel(kernel);
    EXPECT_EQ(active, ChooseDecoderKernel(DecoderKernelName(kernel)));
    EXPECT_EQ(ActiveDecoderKernel(), active);
    EXPECT_TRUE(DecoderKernelRuns(active));
  }
  // Puts back the kernel found at the start, so later tests see it.
  UseDecoderKernel(before);
}

}  // namespace
