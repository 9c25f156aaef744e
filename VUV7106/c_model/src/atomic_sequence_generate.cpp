// Sequence generation: every row gets its EU positions, or every channel its
// own index.
#include <vector>

#include "backend_assert.h"
#include "bdc_cmd_fields.h"
#include "cmodel_common.h"
#include "cmodel_host_array.h"
#include "cmodel_simulators.h"
#include "tensor_arithmetic_core.h"
#include "tensor_arithmetic_format.h"

// Fills a 1 x C x 1 x W tensor with the integer w or c of each element, depending on the EU type.
// The values are built densely in a host array, then scatter_data_to_lmem places them in local
// memory by the layout in tensor_info and under the lane mask.
extern "C" void atomic_sequence_generate(int node_idx, const uint32_t* cmd) {
  using namespace seg_f;
  auto fld = [cmd](id f) {
    return static_cast<uint32_t>(get_reg_id_val(cmd, bdc_long_reg(kFields[f])));
  };
  const int op =
      static_cast<int>(get_reg_id_val(cmd, bdc_long_reg(bdc_hdr::kFields[bdc_hdr::EU_TYPE])));
  const int C = static_cast<int>(fld(OUTPUT_C)), W = static_cast<int>(fld(OUTPUT_W));
  const int dtype = static_cast<int>(fld(DTYPE));
  const uint32_t Y_addr = fld(Y_ADDR);
  QY_ASSERT((op == AR_NPU_IDX_GEN) || (op == AR_EU_IDX_GEN));
  // Types other than INT8 and INT16 get four-byte integers; the values are never converted to
  // floating point.
  const int bytes = dtype == INT8 ? 1 : dtype == INT16 ? 2 : 4;
  host_array y(static_cast<uint64_t>(C) * W);
  for (int c = 0; c < C; ++c)
    for (int w = 0; w < W; ++w)
      ar_store(y.data, static_cast<uint64_t>(c) * W + w, bytes,
               static_cast<uint32_t>(op == AR_EU_IDX_GEN ? w : c));
  tensor_info info;
  tensor_info_generate(1, C, 1, W, Y_addr, 0, nullptr, static_cast<PREC>(dtype), &info);
  scatter_data_to_lmem(get_local_mem(node_idx), &info, y.data, get_lane_mask(cmd), true, false);
}
