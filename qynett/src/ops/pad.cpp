/*
 * Registers a pad op that reports method 0 to BasePad.
 */
#include "ops/base_pad.h"

namespace qy {

class Pad : public BasePad {
 public:
  using BasePad::BasePad;
  int getMethod() const override { return 0; }
};

QYTF_REGISTER(Pad, Pad);

}  // namespace qy
