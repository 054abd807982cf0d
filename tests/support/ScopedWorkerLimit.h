// Limits the library's workers for one scope and lifts the limit again, also when an assertion returns
// early.
#pragma once

#include "image/convert/Workers.h"

namespace zv::test {

class TScopedWorkerLimit {
  public:
    explicit TScopedWorkerLimit(int Limit) { SetWorkerLimit(Limit); }
    ~TScopedWorkerLimit() { SetWorkerLimit(0); }
    TScopedWorkerLimit(const TScopedWorkerLimit&) = delete;
    TScopedWorkerLimit& operator=(const TScopedWorkerLimit&) = delete;
};

}  // namespace zv::test
