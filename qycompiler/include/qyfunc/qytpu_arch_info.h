// Description of the target chip: lane count, execution units, local and L2
// memory, the global-memory map and command sizes. Each compiler object
// creates one from its chip name; the most recently created description
// answers every query of the process.
#ifndef QYCOMPILER_QYTPU_ARCH_INFO_H_
#define QYCOMPILER_QYTPU_ARCH_INFO_H_

#include <cstdint>
#include <string>

#include "qycompiler_defs.h"
#include "qycompiler_export.h"

namespace qycompiler {

// Chip generation; UNKNOWN_ARCH keys the layer classes that serve every chip.
enum qytpu_arch : int32_t {
  QY7102 = 0,
  QY7104 = 1,
  QY5180 = 2,
  QY7104X = 3,
  Corvid2 = 4,
  UNKNOWN_ARCH = 5,
};

class QYCOMPILER_API TPUInfo {
 public:
  // Becomes the current description; an unknown name ends the process.
  explicit TPUInfo(const std::string& name);
  ~TPUInfo();

  static qytpu_arch get_qytpu_arch();
  static std::string qytpu_name();
  static bool support_winograd();
  // ---- capabilities
  // 8/16-bit tensors live in the 4N/2N store modes (and the firmware's
  // layer records carry store-mode words).
  static bool has_store_modes();
  // Every element type is computed in 4-byte lanes.
  static bool four_byte_lanes();
  // Execution units per lane that compute `dtype` (the 4-byte count where
  // every type takes 4-byte lanes).
  static int get_compute_eu_num(DATA_TYPE_T dtype);
  // Largest convolution pad the commands take; -1: no limit.
  static int get_conv_pad_limit();
  // The backend is a bit-exact C model; the others are recording stand-ins.
  static bool has_cmodel();
  // Two accesses to one local-memory bank stall the chip.
  static bool bank_conflicts_stall();
  // The chip's bias add is a broadcast binary layer.
  static bool bias_is_broadcast_binary();
  // Bytes of `count` compute commands in the model file.
  static uint64_t get_bdc_cmds_size(uint32_t count);
  // Optimisations the layer classes of a chip take.
  static bool takes_d_split(qytpu_arch arch);
  static bool takes_w_split_and_bn_fold(qytpu_arch arch);
  static bool takes_backslice(qytpu_arch arch);
  // ---- capabilities the layer classes ask
  // Depthwise convolutions take back-sliced inputs.
  static bool backslices_depthwise_conv();
  // A pad has a local form.
  static bool has_local_pad();
  // Layers compute FP16 and BF16 as well as FP32, so a layer's float type
  // is assigned per layer.
  static bool takes_half_floats();
  // The inputs of an element-wise layer may differ in shape: its global
  // kernel broadcasts them (in a scratch buffer).
  static bool eltwise_broadcasts();
  static int get_npu_num();
  static int get_eu_num(DATA_TYPE_T dtype);
  static int get_lmem_size();
  static int get_lmem_banks();
  static int get_lmem_bank_size();
  static int get_dynamic_version();
  static uint64_t get_gmem_start();
  static uint64_t get_ctx_start_addr();
  static uint64_t get_arm_reserved_addr();
  static uint64_t get_l2mem_start();
  static int get_l2mem_start_offset();
  static int get_l2mem_size();
  static uint64_t get_bdc_engine_cmd_aligned_bit();
  static uint64_t get_gdma_engine_cmd_aligned_bit();
  static int get_data_byte_size(DATA_TYPE_T dtype);
  static int get_neuron_max_nsecs(int n, DATA_TYPE_T dtype, int store_mode);
  static int get_neuron_nslice(int nsecs, int n, DATA_TYPE_T dtype, int store_mode);
  static uint64_t get_data_gmem_size(int n, int c, int h, int w, DATA_TYPE_T dtype, int store_mode);
  static uint64_t get_data_gmem_size(int* shape, DATA_TYPE_T dtype, int store_mode);
  // MAX_GLOBAL_MEMORY_BULK when set (read on every call), else 0xBFF00000.
  static int64_t get_max_global_memory_bulk();

  // The current description; null until the first construction.
  static TPUInfo* sta_qytpu_ptr;

 private:
  static const TPUInfo& current();

  qytpu_arch arch;
  std::string name;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_QYTPU_ARCH_INFO_H_
