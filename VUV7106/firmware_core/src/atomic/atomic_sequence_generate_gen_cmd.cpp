// Sequence generation: fills a local tensor with EU positions or NPU indices.
// Exported for kernels; it records no cost and no op name of its own.
#include "atomic_bdc_emit.h"
#include "atomic_rqdq_gen_cmd.h"
#include "bdc_cmd_fields.h"
#include "chip_number.h"
#include "tensor_arithmetic_format.h"
#include "tpu_device.h"

namespace {

// Filled by position in the encoder below, so the order of the four ints must match that
// initialiser; swapping two of them would still compile.
struct seg_args {
  uint32_t Y_addr;
  int output_c, output_w, dtype, op;
  // The NPU index sits above an 18-bit offset inside the NPU: 0x80000 >> 18 gives NPU 2.
  uint32_t Y_npu_idx() const { return Y_addr >> 18; }
};

using check = encoder_check<seg_args>;

// An unknown precision fails inside the EU-count lookup, as on the chip.
int lane_bytes(int prec) {
  return get_eu_num(static_cast<PREC>(prec)) * get_bytesize(static_cast<PREC>(prec));
}

// Each row holds a line, the text of the condition, an optional filter and the test. A null filter
// applies the row to both ops, while the two AR_NPU_IDX_GEN rows pin that op to width 1 and a
// start on NPU 0.
const check kChecks[] = {
    {__LINE__, "op == AR_EU_IDX_GEN || op == AR_NPU_IDX_GEN", nullptr,
     [](const seg_args& a) { return a.op == AR_EU_IDX_GEN || a.op == AR_NPU_IDX_GEN; }},
    {__LINE__, "output_w == 1", [](const seg_args& a) { return a.op == AR_NPU_IDX_GEN; },
     [](const seg_args& a) { return a.output_w == 1; }},
    {__LINE__, "Y_npu_idx == 0", [](const seg_args& a) { return a.op == AR_NPU_IDX_GEN; },
     [](const seg_args& a) { return a.Y_npu_idx() == 0; }},
    {__LINE__, "Y_addr % (get_eu_num(dtype) * get_bytesize(dtype)) == 0", nullptr,
     [](const seg_args& a) { return addr_aligned(a.Y_addr, lane_bytes(a.dtype)); }},
    {__LINE__, "(Y_npu_idx + output_c) <= ((1<<(6))) && ((output_c) >= 0)", nullptr,
     [](const seg_args& a) {
       // The sum is taken in 64 bits so a negative output_c stays negative and a large one cannot
       // wrap. A start on NPU 60 with 4 channels gives 64 and passes; 5 channels give 65 and fail.
       return static_cast<int64_t>(a.Y_npu_idx()) + a.output_c <= (1 << 6) && a.output_c >= 0;
     }},
    {__LINE__, "(output_w) <= get_eu_num(dtype) && ((output_w) >= 0)", nullptr,
     [](const seg_args& a) {
       return a.output_w <= get_eu_num(static_cast<PREC>(a.dtype)) && a.output_w >= 0;
     }},
    {__LINE__, "dtype == INT8 || dtype == INT16 || dtype == INT32", nullptr,
     [](const seg_args& a) { return a.dtype == INT8 || a.dtype == INT16 || a.dtype == INT32; }},
};

}  // namespace

extern "C" void* atomic_sequence_generate_gen_cmd(uint32_t Y_addr, int output_c, int output_w,
                                                  int dtype, int op, cmd_id_node* node) {
  const seg_args a{Y_addr, output_c, output_w, dtype, op};
  run_encoder_checks(__FILE__, __func__, kChecks, a);
  using namespace seg_f;
  // Going through uint32_t first stops sign extension: -1 becomes 0xFFFFFFFF and does not set the
  // upper half of the 64-bit value.
  auto u = [](int x) { return static_cast<uint64_t>(static_cast<uint32_t>(x)); };
  uint64_t pairs[2] = {};
  bdc_field_or(pairs, kFields[DTYPE], u(dtype));
  bdc_field_or(pairs, kFields[OUTPUT_C], u(output_c));
  bdc_field_or(pairs, kFields[OUTPUT_W], u(output_w));
  bdc_field_or(pairs, kFields[Y_ADDR], Y_addr);
  return atomic_bdc_emit_ex(node, nullptr, "SEQUENCE_GENERATE", 3, static_cast<uint32_t>(op), pairs,
                            4, 0);
}
