/*
 * Serves reads from a block filled from the source, passing large remainders directly to the
 * caller. Each refill, direct read or source seek goes through StartAt, which keeps the recorded
 * position in step with the source.
 */
#include "image/storage/ReadAheadStream.h"

#include <algorithm>
#include <cstring>

namespace zv {

std::int64_t TReadAheadStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    // Zero when the block is used up or still empty, as before the first read.
    const std::int64_t done = std::min(FFilled - FAt, Count);
    std::memcpy(out, FBlock + FAt, std::size_t(done));
    FAt += done;
    if (done == Count) return done;
    const std::int64_t rest = Count - done;
    if (rest >= BlockSize) {  // straight to the reader's memory
        const std::int64_t got = std::max<std::int64_t>(FSource.Read(out + done, rest), 0);
        StartAt(FStart + FFilled + got);
        return done + got;
    }
    // Emptied before the read, so that if the source raises, no stale bytes are served.
    StartAt(FStart + FFilled);
    FFilled = std::max<std::int64_t>(FSource.Read(FBlock, BlockSize), 0);
    const std::int64_t more = std::min(FFilled, rest);
    std::memcpy(out + done, FBlock, std::size_t(more));
    FAt = more;
    return done + more;
}

std::int64_t TReadAheadStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    if (Origin == soFromEnd) {
        const std::int64_t position = FSource.Seek(Offset, soFromEnd);
        if (position >= 0) StartAt(position);
        return position;
    }
    // A relative seek counts from this stream's position, since the source may stand further on.
    const std::int64_t target = Origin == soFromCurrent ? FStart + FAt + Offset : Offset;
    // The block's end is included: the next read then simply refills.
    if (target >= FStart && target <= FStart + FFilled) {
        FAt = target - FStart;
        return target;
    }
    const std::int64_t position = FSource.Seek(target, soFromBeginning);
    if (position >= 0) StartAt(position);
    return position;
}

bool TReadAheadStream::GiveBackReadAhead() {
    if (FAt == FFilled) return true;
    const std::int64_t position = FStart + FAt;
    if (FSource.Seek(position, soFromBeginning) != position) return false;
    StartAt(position);
    return true;
}

void TReadAheadStream::StartAt(std::int64_t Position) {
    FStart = Position;
    FFilled = 0;
    FAt = 0;
}

}  // namespace zv
