// A libspng context over one of our streams, shared by the PNG reader and writer: it owns the context and
// keeps the stream's own failure, which a callback cannot raise through the C library, to be raised
// again once the library has returned.
#pragma once

#include <spng.h>

#include <exception>
#include <new>

namespace zv {

class TSpngContext {
  public:
    // Raises std::bad_alloc when libspng has no memory for a context.
    explicit TSpngContext(int Flags) : FContext(spng_ctx_new(Flags)) {
        if (FContext == nullptr) throw std::bad_alloc();
    }
    ~TSpngContext() { spng_ctx_free(FContext); }
    TSpngContext(const TSpngContext&) = delete;
    TSpngContext& operator=(const TSpngContext&) = delete;

    spng_ctx* Get() const { return FContext; }

    // In a stream callback's catch: keeps the running exception and gives libspng its I/O error.
    int KeepStreamError() {
        FStreamError = std::current_exception();
        return SPNG_IO_ERROR;
    }
    // For an error code Result: raises the kept stream failure, or std::bad_alloc for libspng's want of
    // memory; returns for the other errors, which the caller names.
    void RaiseKeptOrMemory(int Result) const {
        if (FStreamError) std::rethrow_exception(FStreamError);
        if (Result == SPNG_EMEM) throw std::bad_alloc();
    }

  private:
    spng_ctx* FContext;
    std::exception_ptr FStreamError;
};

}  // namespace zv
