/*
 * Registers a pad op whose getMethod gives BasePad 1 for mode "REFLECT" and 2 for other strings.
 */
#include "ops/base_pad.h"

namespace qy {

class MirrorPad : public BasePad {
 public:
  explicit MirrorPad(const tensorflow::NodeDef& node) : BasePad(node) { getAttr("mode", &mode_); }
  int getMethod() const override { return mode_ == "REFLECT" ? 1 : 2; }

 private:
  std::string mode_;
};

QYTF_REGISTER(MirrorPad, MirrorPad);

}  // namespace qy
