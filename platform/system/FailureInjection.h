// A test seam: makes the n-th acquisition of a system resource fail, so that tests can walk every
// failure path of an operation. Disarmed, it costs one branch per acquisition.
#pragma once

namespace zv {

enum class TResourceKind : unsigned {
    FileMapping = 1u << 0,  // creating a mapping object
    MapView = 1u << 1,      // mapping a view of it
    Palette = 1u << 2,
    DeviceContext = 1u << 3,
    Bitmap = 1u << 4,
    GlobalBlock = 1u << 5,
};

inline constexpr unsigned AllResourceKinds = 0x3Fu;

namespace FailureInjection {

// From now on, the n-th acquisition (1-based) of one of the given kinds fails; n <= 0 disarms.
void FailNth(int n, unsigned kinds = AllResourceKinds);
void Disarm();
// Acquisitions of the armed kinds counted since the last FailNth.
int Acquisitions();
// True once the armed acquisition has been failed.
bool Fired();
// Called by every acquirer; true when this acquisition must fail.
bool ShouldFail(TResourceKind kind);

}  // namespace FailureInjection

// Arms the seam for the lifetime of the object.
class TScopedFailure {
  public:
    explicit TScopedFailure(int n, unsigned kinds = AllResourceKinds) { FailureInjection::FailNth(n, kinds); }
    ~TScopedFailure() { FailureInjection::Disarm(); }
    TScopedFailure(const TScopedFailure&) = delete;
    TScopedFailure& operator=(const TScopedFailure&) = delete;
};

}  // namespace zv
