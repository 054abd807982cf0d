// A stream that reads a seekable stream in blocks: a reader's many small reads (the headers, the colour
// table, the format's first bytes read twice) are served from one read of the stream behind it, and a
// large read (the pixels) goes straight to the reader's memory after the bytes already read ahead.
#pragma once

#include <cstdint>

#include "platform/system/Streams.h"

namespace zv {

class TReadAheadStream : public TStream {
  public:
    // Reads Source from Position, its current position.
    TReadAheadStream(TStream& Source, std::int64_t Position) : FSource(Source), FStart(Position) {}
    TReadAheadStream(const TReadAheadStream&) = delete;
    TReadAheadStream& operator=(const TReadAheadStream&) = delete;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Reading only: writes nothing.
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // The size of Source, which keeps the block read ahead.
    std::int64_t GetSize() override { return FSource.GetSize(); }

    // Moves Source back to this stream's position when it was read ahead of it: false when it cannot.
    bool GiveBackReadAhead();

    static constexpr std::int64_t BlockSize = 16 * 1024;

  private:
    // Drops the block, Source standing at Position.
    void StartAt(std::int64_t Position);

    TStream& FSource;
    std::int64_t FStart;       // Source's position of FBlock[0]; Source stands at FStart + FFilled
    std::int64_t FFilled = 0;  // bytes of the block read
    std::int64_t FAt = 0;      // this stream's position in the block, at most FFilled
    std::uint8_t FBlock[BlockSize];
};

}  // namespace zv
