/*
 * Checks that memory and file streams move one shared position through reads, writes and seeks,
 * and that the exact-count calls raise where the plain ones return a short count. Read and Write
 * report how much was moved; ReadBuffer, WriteBuffer, WritePieces and SkipBytes turn a shortfall
 * into EReadError or EWriteError. The file tests write through one stream, let it go out of scope,
 * then reopen the path and compare. Real system limits, a pipe and a full device supply the
 * failures, and the last test covers the exceptions' own class names.
 */
#include "platform/system/Streams.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Exceptions.h"
#include "tests/support/Raises.h"
#include "tests/support/TestFiles.h"

namespace zv {
namespace {

TEST(MemoryStream, ReadsWhatWasWrittenAndSeeksPastTheEnd) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    // Writing left the position at 6, so this goes to 2. Reading two bytes moves it to 4, and the
    // next seek of 10 lands on 14, past the end, without changing the size.
    s.Seek(-4, soFromCurrent);
    char two[2];
    s.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "cd");
    EXPECT_EQ(s.Seek(10, soFromCurrent), 14);
    EXPECT_EQ(s.Read(two, 2), 0);
    // Written at 14, so the size becomes 14 + 1 = 15 and bytes 6 to 13 are the gap.
    s.WriteBuffer("z", 1);  // the gap is zero-filled
    EXPECT_EQ(s.Size(), 15);
    EXPECT_EQ(s.Memory()[10], 0);
    EXPECT_EQ(s.Memory()[14], 'z');
}

TEST(MemoryStream, ShortReadRaisesEReadError) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    s.SetPosition(1);
    char buffer[4];
    // From position 1 only two of the four bytes asked for exist.
    EXPECT_EQ(test::ClassAndMessageOf<EReadError>([&] { s.ReadBuffer(buffer, 4); }),
              "EReadError: ｽﾄﾘｰﾑの読み込みｴﾗｰ");
    s.ReadBuffer(buffer, 0);  // nothing asked, nothing raised
}

// A stream that accepts a fixed number of bytes in all.
class TFullStream : public TMemoryStream {
  public:
    explicit TFullStream(std::int64_t room) : FRoom(room) {}
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        // Takes only what still fits: with room 2, a request for 3 stores 2 and leaves room 0, so
        // further writes return 0. WriteBuffer must notice that shortfall.
        const std::int64_t n = std::min(Count, FRoom);
        FRoom -= n;
        return TMemoryStream::Write(Buffer, n);
    }

  private:
    std::int64_t FRoom;
};

TEST(Stream, ShortWriteRaisesEWriteError) {
    TFullStream s(2);
    EXPECT_EQ(test::ClassAndMessageOf<EWriteError>([&] { s.WriteBuffer("abc", 3); }),
              "EWriteError: ｽﾄﾘｰﾑへの書き込みｴﾗｰ");
}

TEST(FileStream, WritesReadsAndSeeksAFile) {
    const std::string path = test::TempPath("stream.bin");
    {
        TFileStream out(path, fmCreate);
        out.WriteBuffer("hello world", 11);
    }
    TFileStream in(path, fmOpenRead);
    EXPECT_EQ(in.GetSize(), 11);
    in.Seek(6, soFromBeginning);
    char word[5];
    in.ReadBuffer(word, 5);
    EXPECT_EQ(std::string(word, 5), "world");
    // The position is now 6 + 5 = 11, the file's size, so even one more byte is too many.
    EXPECT_THROW(in.ReadBuffer(word, 1), EReadError);
    std::remove(path.c_str());
}

// A large read fills its destination from the file's position, wherever in a page it starts, and takes
// no page past what the file holds: memory that a short (or lying) file never reaches stays untaken.
TEST(FileStream, LargeReadTakesFreshMemoryOnlyAsFarAsTheFileReaches) {
    const std::string path = test::TempPath("large_read.bin");
    const std::size_t fileSize = (std::size_t(6) << 20) + 123;
    std::string data(fileSize, '\0');
    // The i * 7 term alone repeats every 256 bytes, which would hide data shifted by a whole page.
    // The slowly growing i / 4093 term makes such a shift show up in the comparison.
    for (std::size_t i = 0; i < fileSize; ++i)
        data[i] = static_cast<char>(i * 7 + i / 4093);
    {
        TFileStream out(path, fmCreate);
        out.WriteBuffer(data.data(), std::int64_t(fileSize));
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = std::size_t(16) << 20;
    // Anonymous memory has no resident pages until it is touched, so residency shows what the read
    // touched. Huge pages are turned off below because one touch could otherwise bring in many
    // neighbouring pages.
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    ::madvise(memory, length, MADV_NOHUGEPAGE);
    // Offset 100 here and offset 5 in the file put source and destination at different places
    // within a page.
    char* const at = static_cast<char*>(memory) + 100;

    TFileStream in(path, fmOpenRead);
    in.Seek(5, soFromBeginning);
    EXPECT_EQ(in.Read(at, std::int64_t(length - 100)), std::int64_t(fileSize - 5));
    EXPECT_EQ(std::memcmp(at, data.data() + 5, fileSize - 5), 0);
    std::vector<unsigned char> resident(length / page);
    ASSERT_EQ(::mincore(memory, length, resident.data()), 0);
    // Rounds up to whole pages. With 4096-byte pages, 100 + 6291574 bytes end 218 bytes into a
    // page, giving 1537 pages that may be resident.
    const std::size_t reached = (100 + fileSize - 5 + page - 1) / page;
    std::size_t beyond = 0;
    // The low bit of a mincore entry says whether that page is resident.
    for (std::size_t i = reached; i < resident.size(); ++i)
        beyond += resident[i] & 1;
    EXPECT_EQ(beyond, 0u) << "pages taken past the file's end";
    ::munmap(memory, length);
    std::remove(path.c_str());
}

// Pieces written in one go hold what WriteBuffer of each in turn would: empty pieces, more pieces than
// one gathered write takes, a short write past the file-size limit and a full device raising EWriteError.
TEST(FileStream, PiecesHoldWhatTheWritesOfEachWould) {
    const std::string path = test::TempPath("pieces.bin");
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + i / 251);
    const std::vector<std::vector<std::int64_t>> layouts = {
        {1078, 15360}, {0, 5, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {70000}, {}};
    for (const auto& layout : layouts) {
        std::vector<TStreamPiece> pieces;
        std::string expected;
        std::int64_t at = 0;
        for (const std::int64_t count : layout) {
            // A piece points into bytes rather than holding a copy, so bytes must stay unchanged
            // until WritePieces returns.
            pieces.push_back({bytes.data() + at, count});
            expected.append(bytes, std::size_t(at), std::size_t(count));
            at += count;
        }
        {
            TFileStream out(path, fmCreate);
            // Starting after four bytes shows that the pieces go to the current position, not to
            // the start of the file.
            out.WriteBuffer("head", 4);
            out.WritePieces(pieces);
        }
        TFileStream in(path, fmOpenRead);
        std::string held(std::size_t(in.GetSize()), '\0');
        in.ReadBuffer(held.data(), std::int64_t(held.size()));
        EXPECT_EQ(held, "head" + expected) << layout.size() << " pieces";
    }
    const TStreamPiece two[] = {{bytes.data(), 100}, {bytes.data() + 100, 100}};
    // The size limit applies to a whole process, so it is set in a child to leave the other tests
    // unaffected. The child leaves through _exit, which skips the exit handlers and stdio buffers
    // it inherited; status 3 means EWriteError was caught.
    const pid_t child = ::fork();
    // Exceeding the limit sends SIGXFSZ, which kills the process by default. Ignored, it lets the
    // write fail with an error that can become an exception.
    if (child == 0) {  // past the limit the write stops short, then fails
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{150, 150};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            TFileStream out(path, fmCreate);
            out.WritePieces(two);
        } catch (const EWriteError&) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    TFileStream in(path, fmOpenRead);
    // All 100 bytes of the first piece and 50 of the second fit under the limit and stay in the
    // file after the exception.
    EXPECT_EQ(in.GetSize(), 150);
    TFileStream full("/dev/full", fmOpenWrite);
    EXPECT_EQ(test::ClassAndMessageOf<EWriteError>([&] { full.WritePieces(two); }),
              test::ClassAndMessageOf<EWriteError>([&] { full.WriteBuffer(bytes.data(), 200); }));
    std::remove(path.c_str());
}

TEST(FileStream, OpenAndCreateFailuresNameTheFile) {
    const std::string missing = ::testing::TempDir() + "zv_no_such_dir/none.bmp";
    EXPECT_EQ(test::ClassAndMessageOf<EFOpenError>([&] { TFileStream s(missing, fmOpenRead); }),
              std::string("EFOpenError: ﾌｧｲﾙ ") + missing + " は開けません");
    EXPECT_EQ(test::ClassAndMessageOf<EFCreateError>([&] { TFileStream s(missing, fmCreate); }),
              std::string("EFCreateError: ﾌｧｲﾙ ") + missing + " を作成できません");
    // The system's open call accepts a directory for reading, so success there is not enough for
    // the constructor.
    EXPECT_THROW(TFileStream(::testing::TempDir(), fmOpenRead), EFOpenError);  // a directory
}

TEST(SkipBytes, SeeksWhereItCanAndReadsPastWhereItCannot) {
    TMemoryStream memory;
    memory.WriteBuffer("abcdef", 6);
    memory.SetPosition(1);
    SkipBytes(memory, 3);
    EXPECT_EQ(memory.GetPosition(), 4);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string data(100000, 'x');
    // The data can exceed what a pipe holds, so writing it on this thread could block forever with
    // nobody reading. Closing the write end lets the reader see the end of the data instead of
    // waiting.
    std::thread writer([&] {
        ::write(ends[1], data.data(), data.size());
        ::write(ends[1], "yz", 2);
        ::close(ends[1]);
    });
    TFileStream pipe(ends[0]);
    SkipBytes(pipe, std::int64_t(data.size()));  // more than one buffer of the pipe and of the skip
    char next;
    pipe.ReadBuffer(&next, 1);
    EXPECT_EQ(next, 'y');
    // Only 'z' remains, so skipping two must raise rather than stop quietly.
    EXPECT_THROW(SkipBytes(pipe, 2), EReadError) << "one byte is left";
    writer.join();
}

TEST(Exceptions, KnowTheirClassNamesAndBases) {
    const EOutOfResources resources("r");
    // Asked through a base reference, ClassName still gives the name of the object's own class.
    const EOutOfMemory& asMemory = resources;
    EXPECT_STREQ(asMemory.ClassName(), "EOutOfResources");
    const EInOutError io(106, "入力値が数値ではありません");
    EXPECT_STREQ(io.ClassName(), "EInOutError");
    EXPECT_EQ(io.ErrorCode, 106);
    EXPECT_STREQ(EFCreateError("x").ClassName(), "EFCreateError");
    EXPECT_STREQ(Exception("x").ClassName(), "Exception");
}

}  // namespace
}  // namespace zv
