// The two steps every shape-layer deploy starts with: the entry line and the
// check that the held layer is of the converter's own class, both at the
// converter's own site.
#pragma once

#include <glog/logging.h>

#include <string>

#include "jfw/common.hpp"
#include "qynetu/base_op.h"
#include "stop_sites.h"

// Logs "qynetu: <CLS>::<FORM>(): layer-name=<name>" and sets `VAR` to the
// held layer as `LAYER_CLASS*`; another class ends the run.
#define QY_ENTER_SHAPE_LAYER(SITE, VAR, LAYER_CLASS, CLS, FORM)                   \
  QYNETU_LOG(INFO, SITE) << "qynetu: " CLS "::" FORM "(): layer-name=" << name(); \
  auto* VAR = dynamic_cast<LAYER_CLASS*>(layer().get());                          \
  QYNETU_CHECK(SITE, VAR) << "dynamic_cast fail"

namespace qynetu {

// "layer '<name>' (<type>)" for the refusals of a shape layer.
inline std::string shape_layer_where(const BaseOp& op) {
  return "layer '" + op.name() + "' (" + op.type() + ")";
}

}  // namespace qynetu
