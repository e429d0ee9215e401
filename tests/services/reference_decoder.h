// The pixel stream decoded the plainest way, for checking the decoder's
// kernels against: one word at a time through the source's own word reader,
// one token at a time, one pixel at a time, straight from the token format
// in protocol/wire.h.
//
// Owns: ReferenceExpandTokens and ReferenceApplyChangeMasks. Does not own the
// buffers they write (the ExpansionBuffer, the frame they are handed).
#pragma once

#include <cstdint>

#include "protocol/answer_frame.h"
#include "services/pixel_stream.h"

// Stage 1 as ExpandTokens promises it; every word through source.Refill().
bool ReferenceExpandTokens(BulkWordSource& source, int32_t count, OnSourceBreak onBreak);
// Stage 2 as ApplyChangeMasks promises it.
void ReferenceApplyChangeMasks(uint16_t* frame);
