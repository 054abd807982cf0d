// The floor of reading a PNG: libspng alone decodes the file to its raw samples in one buffer, with the
// options the image reader uses (no Adler-32 check), and nothing else is done with them.
//   zvpngdecode FILE
#include <spng.h>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvpngdecode FILE\n");
        return 2;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(argv[1], "rb"), &std::fclose);
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32), &spng_ctx_free);
    std::size_t bytes = 0;
    if (!file || !context || spng_set_png_file(context.get(), file.get()) != 0 ||
        spng_decoded_image_size(context.get(), SPNG_FMT_RAW, &bytes) != 0) {
        std::fprintf(stderr, "zvpngdecode: %s: not a PNG\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> image(bytes);
    const int result = spng_decode_image(context.get(), image.data(), image.size(), SPNG_FMT_RAW, 0);
    if (result != 0) {
        std::fprintf(stderr, "zvpngdecode: %s: %s\n", argv[1], spng_strerror(result));
        return 1;
    }
    return 0;
}
