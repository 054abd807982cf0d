#include "image/storage/JpegReader.h"

// libjpeg's header needs the declarations of <cstdio> before it.
#include <cstdio>

#include <jpeglib.h>

// After jpeglib.h, whose configuration decides which of its codes exist.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <exception>
#include <memory>
#include <string>

#include "image/storage/DIBErrors.h"
#include "image/storage/DecodedImage.h"
#include "image/storage/PixelMemory.h"

namespace zv {

namespace {

constexpr std::size_t InputBufferSize = 64 * 1024;

// libjpeg's state for one file. Its errors end in a longjmp back to the step that was running (Guarded),
// so that no exception passes through the library's C frames; the stream's own exception is kept and
// raised again there.
struct TJpegSession {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};
    jpeg_source_mgr Source{};
    jpeg_progress_mgr Progress{};
    std::jmp_buf Jump{};
    TStream* Stream = nullptr;
    std::exception_ptr StreamError;
    char Message[JMSG_LENGTH_MAX] = {};
    bool Created = false;
    JOCTET Buffer[InputBufferSize];
};

TJpegSession& SessionOf(j_common_ptr Info) {
    return *static_cast<TJpegSession*>(Info->client_data);
}

[[noreturn]] void ExitOnError(j_common_ptr Info) {
    TJpegSession& session = SessionOf(Info);
    (*Info->err->format_message)(Info, session.Message);
    std::longjmp(session.Jump, 1);
}

// Whether a warning of libjpeg's says that the pixels it gives are not the file's: damaged or missing
// entropy-coded data, which the library papers over with grey or repeated blocks.
bool MeansDamagedData(int Code) {
    switch (Code) {
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_JPEG_EOF:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return false;
    }
}

// A warning about damaged data ends the read as an error does; the other warnings (about metadata the
// reader does not use) and the trace messages are neither printed nor kept.
void TakeMessage(j_common_ptr Info, int Level) {
    if (Level < 0 && MeansDamagedData(Info->err->msg_code)) ExitOnError(Info);
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr Info) {
    TJpegSession& session = SessionOf(reinterpret_cast<j_common_ptr>(Info));
    std::int64_t got = 0;
    try {
        got = session.Stream->Read(session.Buffer, InputBufferSize);
    } catch (...) {
        session.StreamError = std::current_exception();
    }
    if (session.StreamError) std::longjmp(session.Jump, 1);
    if (got <= 0) {
        std::snprintf(session.Message, sizeof(session.Message), "the file ends early");
        std::longjmp(session.Jump, 1);
    }
    Info->src->next_input_byte = session.Buffer;
    Info->src->bytes_in_buffer = std::size_t(got);
    return TRUE;
}

void SkipInputData(j_decompress_ptr Info, long Count) {
    jpeg_source_mgr& source = *Info->src;
    while (Count > 0) {
        if (source.bytes_in_buffer == 0) FillInputBuffer(Info);
        const std::size_t step = std::min<std::size_t>(std::size_t(Count), source.bytes_in_buffer);
        source.next_input_byte += step;
        source.bytes_in_buffer -= step;
        Count -= long(step);
    }
}

void TermSource(j_decompress_ptr) {}

void CountScans(j_common_ptr Info) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(Info);
    if (decompress->input_scan_number > JpegScanLimit) {
        std::snprintf(SessionOf(Info).Message, sizeof(SessionOf(Info).Message), "more than %d scans",
                      JpegScanLimit);
        std::longjmp(SessionOf(Info).Jump, 1);
    }
}

// Runs one step of libjpeg; a failure in it comes back here by longjmp. Step may hold only objects with
// trivial destructors, since the jump skips them.
template <class TStep>
bool Guarded(TJpegSession& Session, TStep&& Step) {
    if (setjmp(Session.Jump) != 0) return false;
    Step();
    return true;
}

[[noreturn]] void Fail(const TJpegSession& Session) {
    if (Session.StreamError) std::rethrow_exception(Session.StreamError);
    throw EZvDIBInvalidDIB(std::string("TZvInternalDIB.LoadFromStream: JPEG: ") + Session.Message);
}

class TJpegDecoder {
  public:
    explicit TJpegDecoder(TStream& Stream) : FSession(std::make_unique<TJpegSession>()) {
        TJpegSession& s = *FSession;
        s.Stream = &Stream;
        s.Info.err = jpeg_std_error(&s.Errors);
        s.Errors.error_exit = ExitOnError;
        s.Errors.emit_message = TakeMessage;
        s.Info.client_data = &s;
        Run([&] { jpeg_create_decompress(&s.Info); });
        s.Created = true;
        s.Source.init_source = InitSource;
        s.Source.fill_input_buffer = FillInputBuffer;
        s.Source.skip_input_data = SkipInputData;
        s.Source.resync_to_restart = jpeg_resync_to_restart;
        s.Source.term_source = TermSource;
        s.Info.src = &s.Source;
        s.Progress.progress_monitor = CountScans;
        s.Info.progress = &s.Progress;
    }
    ~TJpegDecoder() {
        if (FSession->Created) jpeg_destroy_decompress(&FSession->Info);
    }
    TJpegDecoder(const TJpegDecoder&) = delete;
    TJpegDecoder& operator=(const TJpegDecoder&) = delete;

    jpeg_decompress_struct& Info() { return FSession->Info; }

    template <class TStep>
    void Run(TStep&& Step) {
        if (!Guarded(*FSession, Step)) Fail(*FSession);
    }

  private:
    std::unique_ptr<TJpegSession> FSession;
};

}  // namespace

TZvImageSize ReadJpegSize(TStream& Stream) {
    TJpegDecoder decoder(Stream);
    jpeg_decompress_struct& info = decoder.Info();
    decoder.Run([&] { jpeg_read_header(&info, TRUE); });
    return {info.image_width, info.image_height};
}

void ReadJpegImage(TStream& Stream, TZvInternalDIB& Storage) {
    TJpegDecoder decoder(Stream);
    jpeg_decompress_struct& info = decoder.Info();
    decoder.Run([&] { jpeg_read_header(&info, TRUE); });
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        throw EZvDIBInvalidDIB("TZvInternalDIB.LoadFromStream: JPEG: CMYK is not supported");
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;

    TZvDIBRecord record;
    TPixelMemoryGuard guard(record);
    StartDecodedImage(record, info.image_width, info.image_height, grey ? 8 : 24, grey ? 256 : 0);
    if (grey) SetGreyTable(record, 256);

    decoder.Run([&] { jpeg_start_decompress(&info); });
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = RowFromTop(record, first + i);
        decoder.Run([&] { jpeg_read_scanlines(&info, rows, count); });
    }
    decoder.Run([&] { jpeg_finish_decompress(&info); });
    guard.Dismiss();
    Storage.InstallLoadedDIB(record, TZvImageFormat::Jpeg);
}

}  // namespace zv
