// Task-1 entry of the dispatch: the pooling and depthwise simulator by EU type.
#include "atomic_pooling_depthwise.h"

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_simulators.h"

// Picks one of four simulators from the EU type field of the command and passes it the node index
// and command words unchanged.
extern "C" void atomic_pooling_depthwise(int node_idx, const uint32_t* cmd) {
  const uint32_t eu =
      static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  switch (eu) {
    // The handler gets no flag for the RELU variant, so only cmd can tell it apart.
    case PD_DEPTHWISE:
    case PD_DEPTHWISE_RELU:
      atomic_depthwise(node_idx, cmd);
      break;
    case PD_AVG:
    case PD_MAX:
      atomic_pooling(node_idx, cmd);
      break;
    case PD_ROI_DEPTHWISE:
      atomic_roi_depthwise(node_idx, cmd);
      break;
    case PD_ROI_AVG:
    case PD_ROI_MAX:
      atomic_roi_pooling(node_idx, cmd);
      break;
    default:
      // An EU type with no case above runs no simulator and reports a condition that is constantly
      // false.
      atomic_encoder_check(__FILE__, __func__, 30, "0", false);
      break;
  }
}
