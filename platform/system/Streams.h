// Byte streams: the abstract stream with its all-or-nothing ReadBuffer/WriteBuffer, a file stream and a
// memory stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zv {

enum TSeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// Count bytes at Bytes, one of the pieces that WritePieces writes one after the other.
struct TStreamPiece {
    const void* Bytes;
    std::int64_t Count;
};

class TStream {
  public:
    virtual ~TStream() = default;
    // Read and Write move up to Count bytes and return how many moved.
    virtual std::int64_t Read(void* Buffer, std::int64_t Count) = 0;
    virtual std::int64_t Write(const void* Buffer, std::int64_t Count) = 0;
    // Returns the new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    // Exactly Count bytes, or EReadError / EWriteError (RaiseWriteError).
    void ReadBuffer(void* Buffer, std::int64_t Count);
    void WriteBuffer(const void* Buffer, std::int64_t Count);
    // The pieces one after the other, all or nothing as WriteBuffer of each in turn; a stream that can
    // writes them in one go.
    virtual void WritePieces(std::span<const TStreamPiece> Pieces);
    // The EWriteError of a short write; a stream that knows the cause says it.
    [[noreturn]] virtual void RaiseWriteError();

    std::int64_t GetPosition() { return Seek(0, soFromCurrent); }
    void SetPosition(std::int64_t Position) { Seek(Position, soFromBeginning); }
    // By seeking to the end and back, unless the stream knows better.
    virtual std::int64_t GetSize();
};

// Moves Count bytes on: by seeking, or by reading them where the stream cannot seek (a pipe). Reading
// raises EReadError when fewer bytes remain.
void SkipBytes(TStream& Stream, std::int64_t Count);

// File open modes.
inline constexpr unsigned fmCreate = 0xFF00;
inline constexpr unsigned fmOpenRead = 0x0000;
inline constexpr unsigned fmOpenWrite = 0x0001;
inline constexpr unsigned fmOpenReadWrite = 0x0002;

// A stream over an operating-system file. Opening fails with EFOpenError, creating with EFCreateError.
class TFileStream : public TStream {
  public:
    TFileStream(const std::string& FileName, unsigned Mode);
    // Takes over an open descriptor.
    explicit TFileStream(int Handle) : FHandle(Handle) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // In one gathered write (writev) where the pieces are few and small enough for one.
    void WritePieces(std::span<const TStreamPiece> Pieces) override;
    int Handle() const { return FHandle; }
    // Closes the file; false when the system reports that what was written could not be stored.
    bool Close();
    // The errno of the last write or close that failed, 0 before any.
    int LastError() const { return FLastError; }
    // The EWriteError of that failure (WriteErrorOf).
    [[noreturn]] void RaiseWriteError() override;

  private:
    int FHandle = -1;
    int FLastError = 0;
};

// A stream that takes over the open descriptor Handle; Handle is closed when no stream can be had.
std::unique_ptr<TFileStream> AdoptFileHandle(int Handle);

// A stream over a growable block of memory. Seeking past the end is allowed; reading there gives nothing,
// writing there fills the gap with zeros.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    const std::uint8_t* Memory() const { return FMemory.get(); }
    std::uint8_t* Memory() { return FMemory.get(); }
    std::int64_t Size() const { return FSize; }
    void SetSize(std::int64_t NewSize);
    void Clear();

  private:
    void Reserve(std::int64_t Capacity);

    std::unique_ptr<std::uint8_t[]> FMemory;
    std::int64_t FSize = 0;
    std::int64_t FCapacity = 0;
    std::int64_t FPosition = 0;
};

}  // namespace zv
