// The floors of the PNG jobs, libspng alone with the options the image reader and writer use:
//   zvpngfloor decode FILE           decodes FILE to its raw samples in one buffer (no Adler-32 check)
//   zvpngfloor encode FILE [LEVEL]   decodes FILE, then times encoding the same header, palette and samples
//                                    to memory with libspng's defaults, or zlib level LEVEL; prints the
//                                    encoding's milliseconds and bytes
#include <spng.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using TContext = std::unique_ptr<spng_ctx, void (*)(spng_ctx*)>;

int Fail(const char* File, const char* Cause) {
    std::fprintf(stderr, "zvpngfloor: %s: %s\n", File, Cause);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool encode = argc >= 3 && std::strcmp(argv[1], "encode") == 0;
    if (argc < 3 || argc > (encode ? 4 : 3) || (!encode && std::strcmp(argv[1], "decode") != 0)) {
        std::fprintf(stderr, "usage: zvpngfloor decode FILE | zvpngfloor encode FILE [LEVEL]\n");
        return 2;
    }
    const char* name = argv[2];
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name, "rb"), &std::fclose);
    TContext decoder(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32), &spng_ctx_free);
    std::size_t bytes = 0;
    spng_ihdr ihdr{};
    if (!file || !decoder || spng_set_png_file(decoder.get(), file.get()) != 0 ||
        spng_get_ihdr(decoder.get(), &ihdr) != 0 ||
        spng_decoded_image_size(decoder.get(), SPNG_FMT_RAW, &bytes) != 0)
        return Fail(name, "not a PNG");
    std::vector<unsigned char> image(bytes);
    int result = spng_decode_image(decoder.get(), image.data(), image.size(), SPNG_FMT_RAW, 0);
    if (result != 0) return Fail(name, spng_strerror(result));
    if (!encode) return 0;

    const auto start = std::chrono::steady_clock::now();
    TContext encoder(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    spng_set_option(encoder.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_ihdr(encoder.get(), &ihdr);
    spng_plte plte{};
    if (spng_get_plte(decoder.get(), &plte) == 0) spng_set_plte(encoder.get(), &plte);
    if (argc == 4) spng_set_option(encoder.get(), SPNG_IMG_COMPRESSION_LEVEL, std::atoi(argv[3]));
    result = spng_encode_image(encoder.get(), image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (result != 0) return Fail(name, spng_strerror(result));
    std::size_t length = 0;
    int error = 0;
    std::free(spng_get_png_buffer(encoder.get(), &length, &error));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%.1f ms %zu bytes\n", took.count(), length);
    return 0;
}
