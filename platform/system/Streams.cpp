#include "platform/system/Streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/Exceptions.h"

namespace zv {

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) RaiseWriteError();
}

void TStream::WritePieces(std::span<const TStreamPiece> Pieces) {
    for (const TStreamPiece& piece : Pieces)
        WriteBuffer(piece.Bytes, piece.Count);
}

void TStream::RaiseWriteError() {
    throw EWriteError(SWriteError);
}

std::int64_t TStream::GetSize() {
    const std::int64_t position = Seek(0, soFromCurrent);
    const std::int64_t size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

void SkipBytes(TStream& Stream, std::int64_t Count) {
    if (Count <= 0 || Stream.Seek(Count, soFromCurrent) >= 0) return;
    char buffer[64 * 1024];
    for (std::int64_t left = Count; left > 0; left -= std::int64_t(sizeof(buffer)))
        Stream.ReadBuffer(buffer, std::min<std::int64_t>(left, sizeof(buffer)));
}

// ---- TFileStream

namespace {

// From this many bytes, a read populates the pages it will fill before reading.
constexpr std::int64_t PopulatedReadBytes = std::int64_t(4) << 20;

// Gives the whole pages of Buffer that a read of Count bytes from the regular file Handle will fill all at
// once (MADV_POPULATE_WRITE), no further than the file's end. A large read is usually the first touch of
// fresh pixel memory; page by page, the read faults every page in, and on a virtual machine after a pause
// each of those faults may wait for the host. Measured over a 36 MB read into fresh memory: back to back
// 19 to 23 ms against 22 to 26; after 8 idle seconds a median of 81 against 129 ms on a quiet core, and
// no difference (40 against 40) while the machine was busy. Only a hint: where the system cannot, the read
// faults the pages in as before.
void PopulateReadDestination(int Handle, void* Buffer, std::int64_t Count) {
#ifdef MADV_POPULATE_WRITE
    struct stat info {};
    if (Count < PopulatedReadBytes || ::fstat(Handle, &info) != 0 || !S_ISREG(info.st_mode)) return;
    const off_t position = ::lseek(Handle, 0, SEEK_CUR);
    if (position < 0 || info.st_size <= position) return;
    const std::int64_t filled = std::min<std::int64_t>(Count, info.st_size - position);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(Buffer);
    const std::uintptr_t first = (start + page - 1) / page * page;  // pages wholly inside the buffer only
    const std::uintptr_t last = (start + static_cast<std::uintptr_t>(filled)) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)Handle, (void)Buffer, (void)Count;
#endif
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) {
    if (Mode == fmCreate) {
        FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0) throw EFCreateError(FormatMessage(SFCreateError, FileName));
        return;
    }
    const int access = (Mode & 3) == fmOpenWrite       ? O_WRONLY
                       : (Mode & 3) == fmOpenReadWrite ? O_RDWR
                                                       : O_RDONLY;
    FHandle = ::open(FileName.c_str(), access | O_CLOEXEC);
    struct stat info {};
    if (FHandle >= 0 && (::fstat(FHandle, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(FHandle);
        FHandle = -1;
    }
    if (FHandle < 0) throw EFOpenError(FormatMessage(SFOpenError, FileName));
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* Buffer, std::int64_t Count) {
    PopulateReadDestination(FHandle, Buffer, Count);
    auto* at = static_cast<char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t got =
            ::read(FHandle, at + done, static_cast<size_t>(std::min<std::int64_t>(Count - done, 1 << 30)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* Buffer, std::int64_t Count) {
    const auto* at = static_cast<const char*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const ssize_t put =
            ::write(FHandle, at + done, static_cast<size_t>(std::min<std::int64_t>(Count - done, 1 << 30)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            FLastError = put < 0 ? errno : ENOSPC;  // a write of nothing: no room for it
            break;
        }
        done += put;
    }
    return done;
}

void TFileStream::WritePieces(std::span<const TStreamPiece> Pieces) {
    constexpr std::size_t MostPieces = 8;
    std::int64_t total = 0;
    for (const TStreamPiece& piece : Pieces) {
        if (piece.Count < 0) return TStream::WritePieces(Pieces);
        total += piece.Count;
    }
    if (Pieces.size() > MostPieces || total > std::int64_t(1) << 30) return TStream::WritePieces(Pieces);
    iovec vectors[MostPieces];
    std::size_t first = 0;  // the first piece not yet wholly written
    for (std::size_t i = 0; i < Pieces.size(); ++i)
        vectors[i] = {const_cast<void*>(Pieces[i].Bytes), std::size_t(Pieces[i].Count)};
    while (total > 0) {
        const ssize_t put = ::writev(FHandle, vectors + first, int(Pieces.size() - first));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            FLastError = put < 0 ? errno : ENOSPC;  // as Write: a write of nothing had no room
            RaiseWriteError();
        }
        total -= put;
        // A short write: on from where it stopped.
        auto left = std::size_t(put);
        for (; first < Pieces.size() && left >= vectors[first].iov_len; ++first)
            left -= vectors[first].iov_len;
        if (left > 0) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
            vectors[first].iov_len -= left;
        }
    }
}

std::unique_ptr<TFileStream> AdoptFileHandle(int Handle) {
    try {
        return std::make_unique<TFileStream>(Handle);
    } catch (...) {
        ::close(Handle);
        throw;
    }
}

bool TFileStream::Close() {
    if (FHandle < 0) return true;
    const int handle = FHandle;
    FHandle = -1;
    if (::close(handle) == 0) return true;
    FLastError = errno;
    return false;
}

void TFileStream::RaiseWriteError() {
    throw WriteErrorOf(FLastError);
}

std::int64_t TFileStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const int whence = Origin == soFromBeginning ? SEEK_SET : Origin == soFromCurrent ? SEEK_CUR : SEEK_END;
    return ::lseek(FHandle, Offset, whence);
}

// ---- TMemoryStream

void TMemoryStream::Reserve(std::int64_t Capacity) {
    if (Capacity <= FCapacity) return;
    const std::int64_t grown = std::max<std::int64_t>(Capacity, FCapacity + FCapacity / 2);
    auto memory = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<size_t>(grown));
    if (FSize > 0) std::memcpy(memory.get(), FMemory.get(), static_cast<size_t>(FSize));
    FMemory = std::move(memory);
    FCapacity = grown;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    Reserve(NewSize);
    if (NewSize > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(NewSize - FSize));
    FSize = NewSize;
    if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
    FMemory.reset();
    FSize = FCapacity = FPosition = 0;
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0 || FPosition >= FSize) return 0;
    const std::int64_t n = std::min(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    const std::int64_t end = FPosition + Count;
    if (end > FSize) {
        Reserve(end);
        if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FMemory.get() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    const std::int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPosition : FSize;
    FPosition = std::max<std::int64_t>(0, base + Offset);
    return FPosition;
}

}  // namespace zv
