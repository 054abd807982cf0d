#include "image/ZvGraph.h"

namespace zv {

void TZvGraphic::Assign(TPersistent* Source) {
    TPersistent::Assign(Source);
}

}  // namespace zv
