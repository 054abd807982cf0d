// Counts of live system objects, compared before and after an operation.
#pragma once

#include <ostream>

#include "platform/gdi/Gdi.h"
#include "platform/system/FileMapping.h"
#include "platform/system/GlobalMemory.h"

namespace zv::test {

// Takes four counts of live system objects at the moment it is constructed, through its default
// member initialisers. Make one before an operation and another after it: if they compare equal,
// none of the counts has changed.
struct TLiveObjects {
    int Mappings = LiveMappingCount();
    int Views = LiveViewCount();
    int GdiObjects = LiveGdiObjectCount();
    int Blocks = LiveGlobalBlockCount();
    friend bool operator==(const TLiveObjects&, const TLiveObjects&) = default;
    friend std::ostream& operator<<(std::ostream& os, const TLiveObjects& o) {
        return os << "{mappings " << o.Mappings << ", views " << o.Views << ", gdi objects " << o.GdiObjects
                  << ", blocks " << o.Blocks << "}";
    }
};

}  // namespace zv::test
