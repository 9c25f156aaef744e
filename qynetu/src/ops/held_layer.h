// The layer a converter holds, as the class the converter takes, or a stop
// at the converter's own site ("Check failed: p dynamic_cast fail").
#pragma once

#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

template <typename L>
L* held_layer(const BaseOp& op, Stop site) {
  auto* p = dynamic_cast<L*>(op.layer().get());
  QYNETU_CHECK(site, p) << "dynamic_cast fail";
  return p;
}

}  // namespace qynetu
