// A DIB record that releases its pixel memory when it goes.
#pragma once

#include "image/storage/DIBErrors.h"
#include "image/storage/PixelMemory.h"

namespace zv::test {

class TOwnedRecord {
  public:
    TOwnedRecord() = default;
    explicit TOwnedRecord(const TZvDIBRecord& Record) : Record(Record) {}
    ~TOwnedRecord() {
        try {
            ReleasePixels(Record);
        } catch (const EZvDIBAssert&) {
        }
    }
    TOwnedRecord(const TOwnedRecord&) = delete;
    TOwnedRecord& operator=(const TOwnedRecord&) = delete;
    TZvDIBRecord Record;
};

}  // namespace zv::test
