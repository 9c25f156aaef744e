// Description of the target chip: lane count, execution units, local and L2
// memory, the global-memory map and command sizes. Each compiler object
// creates one from its chip name and hands it down with its net graph; the
// queries are members and answer for that chip. The most recently created
// description is also the process's current one (current()), for the code
// that is not handed a chip.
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

// How a convolution reads an input of three channels (the 3IC form).
enum three_ic_form_t : int32_t {
  THREE_IC_NONE = 0,
  // The kernel rows are unfolded into channels; the host array of the input
  // holds its pad rows.
  THREE_IC_ROWS = 1,
  // Channels and kernel taps fold into the lanes; the input keeps its plain
  // local size.
  THREE_IC_LANES = 2,
};

// Layout a convolution's weights take when it becomes a fully connected layer.
enum fc_from_conv_form_t : int32_t {
  FC_FROM_CONV_NONE = 0,  // the chip's FC layer defines no such layout: the convolution stays
  FC_FROM_CONV_TRANSPOSED = 1,
  FC_FROM_CONV_REORDERED = 2,
};

// Layout the weights of 3-D convolutions and deconvolutions are rewritten to,
// named after the chip that introduced it.
enum conv3d_weight_form_t : int32_t {
  CONV3D_WEIGHTS_AS_GIVEN = 0,
  CONV3D_WEIGHTS_7104_FORM = 1,
  CONV3D_WEIGHTS_7104X_FORM = 2,
};

class QYCOMPILER_API TPUInfo {
 public:
  // Becomes the current description; an unknown name ends the process.
  explicit TPUInfo(const std::string& name);
  ~TPUInfo();

  // The chip of a target name; UNKNOWN_ARCH for a name no chip has.
  static qytpu_arch arch_named(const std::string& name);
  // The same, but an unknown name ends the process with a line naming the
  // valid ones.
  static qytpu_arch known_arch(const std::string& name);

  qytpu_arch get_qytpu_arch() const;
  std::string qytpu_name() const;
  bool support_winograd() const;
  // ---- capabilities
  // 8/16-bit tensors live in the 4N/2N store modes (and the firmware's
  // layer records carry store-mode words).
  bool has_store_modes() const;
  // Every element type is computed in 4-byte lanes.
  bool four_byte_lanes() const;
  // Execution units per lane that compute `dtype` (the 4-byte count where
  // every type takes 4-byte lanes).
  int get_compute_eu_num(DATA_TYPE_T dtype) const;
  // Largest convolution pad the commands take; -1: no limit.
  int get_conv_pad_limit() const;
  // The backend is a bit-exact C model; the others are recording stand-ins.
  bool has_cmodel() const;
  // Two accesses to one local-memory bank stall the chip.
  bool bank_conflicts_stall() const;
  // The chip's bias add is a broadcast binary layer.
  bool bias_is_broadcast_binary() const;
  // Bytes of `count` compute commands in the model file.
  uint64_t get_bdc_cmds_size(uint32_t count) const;
  // ---- facts of a chip named without a description (asked by the programs)
  static bool has_cmodel(qytpu_arch arch);
  static bool bias_is_broadcast_binary_of(qytpu_arch arch);
  // Integer element-wise kernels compute exactly and saturate into the
  // output's type; the others wrap in 32 bits.
  static bool exact_int_elementwise(qytpu_arch arch);
  // The binary shift takes 8- and 16-bit operands only and rounds half up.
  static bool narrow_binary_shift(qytpu_arch arch);
  // Fixed point without a half type: 8-bit layers requantise by right
  // shifts alone, tensors are never fp16, dequantising is a cast and a
  // multiply.
  static bool shift_only_int8(qytpu_arch arch);
  // 8-bit models are asymmetric and requantise by a multiplier and a shift
  // per output channel, average pools included.
  static bool asymmetric_int8(qytpu_arch arch);
  // Integer tensors convert to float on the chip by the reader's input scale.
  static bool scaled_int_to_float(qytpu_arch arch);
  // Optimisations the layer classes of a chip take.
  static bool takes_d_split(qytpu_arch arch);
  static bool takes_w_split_and_bn_fold(qytpu_arch arch);
  static bool takes_backslice(qytpu_arch arch);
  // ---- layouts, grouping rules, weight forms and bindings asked by the
  // passes outside the layer classes (optimizer, tensors, interface, IR,
  // backend binding)
  // Backend library file and binding family (the QYFunc class) of a chip.
  static const char* backend_library(qytpu_arch arch);
  static const char* backend_binding(qytpu_arch arch);
  // Name of the deploy-rule chain a chip runs; null: none.
  static const char* deploy_chain(qytpu_arch arch);
  // Arguments of the backend's tensor_stride_move_gen_cmd entry.
  int get_stride_move_entry_args() const;
  three_ic_form_t three_ic_form() const;
  fc_from_conv_form_t fc_from_conv_form() const;
  conv3d_weight_form_t conv3d_weight_form() const;
  // 8/16-bit 3-D local tensors keep the depth in the channel axis (the batch
  // axis holds the store-mode interleave).
  bool folds_depth_into_channels() const;
  // 8-bit local tensors take one byte per element in the plain layout (a
  // chip with neither this nor the depth fold keeps none in local memory).
  bool plain_8bit_local() const;
  // A 16-bit float convolution with few input channels may fold its kernel
  // taps into channels (the three-input-channel form of the 8-bit road).
  bool folds_16bit_float_taps() const;
  // Groups of a 16-bit float convolution (weights of `elem_bytes`) that one
  // command computes together, each group's weights at its own place of the
  // input-channel run; 1 where every group takes a command of its own.
  int conv16_groups_per_command(int elem_bytes, int groups, int ic_pg, int oc_pg, int kh, int kw,
                                int sh, int sw, int dh, int dw) const;
  // A local full reduction leaves its output as (h*w+1)/2 rows of one.
  bool reduce_full_halves_plane() const;
  // An 8-bit strided calculation is computed in 16 bits (2N).
  bool stridecalc_widens_8bit() const;
  // A convolution (not depthwise) of an input up to 3 wide takes its pads
  // from a pad layer of its own.
  bool conv_pads_narrow_inputs_apart() const;
  // 3-D convolutions are depthwise only.
  bool conv3d_depthwise_only() const;
  // Layer groups may be 3-D.
  bool has_3d_groups() const;
  // Per-channel offsets into UINT16 are read zero-extended.
  bool requant_u16_offsets_unsigned() const;
  // The dynamic IR's layer-group records lead with crop words.
  bool ir_group_crop_words() const;
  // A math activation gets a copy of its own of an input other layers
  // also read.
  bool copies_active_inputs() const;
  // Integer layers computed in FP32 get conversion layers around them.
  bool converts_int_ops_to_fp32() const;
  // 8-bit depthwise convolutions take dilations.
  bool int8_depthwise_dilation() const;
  // Largest kt * input channels of a 3-D convolution; -1: no limit (larger
  // ones are split into a sum of 2-D convolutions).
  int get_conv3d_kt_ic_limit() const;
  // Batch norms and scales merged into a convolution are folded into its
  // coefficients (else the layer applies them).
  bool folds_bn_scale_into_coeffs() const;
  // A lookup table is cast to the output type (else it keeps its own type,
  // with a conversion after the wide result).
  bool lut_table_in_output_type() const;
  // Loads of a layer group can pass through the L2 memory.
  bool loads_through_l2mem() const;
  // A channel concatenation may end a layer group.
  bool c_concat_may_end_group() const;
  // Alignment of the end of a local coefficient buffer of `dtype`.
  int get_coeff_end_align(DATA_TYPE_T dtype) const;
  // A local-memory bank conflict needs a GDMA transfer on one side.
  bool bank_conflicts_only_against_gdma() const;
  // A group stores a slice of one value a channel as one row with the
  // backend's C/W transposed move.
  bool stores_channel_runs_transposed() const;
  // An 8-bit whole-plane average of the quantised road (its kernel fields
  // hold the plane) may run in a layer group.
  bool groups_whole_plane_8bit_pools() const;
  // Rows or columns a convolution's input window may reach beyond the
  // input; -1: no limit.
  int get_conv_window_overhang() const;
  // Winograd weights are rearranged for the chip after the layer groups.
  bool rearranges_winograd_weights() const;
  // A net output folded to a constant is written by a layer.
  bool writes_const_outputs() const;
  // Adjacent subnets merge only up to a layer count.
  bool limits_subnet_merge() const;
  // Gathers larger than this many output elements stay on the host; -1: no limit.
  int64_t get_gather_offload_limit() const;
  // Quantised and 16-bit-float FC layers run as batch matrix products.
  bool fc_as_batch_matmul() const;
  // ---- end of the passes' block
  // ---- capabilities the layer classes ask
  // Depthwise convolutions take back-sliced inputs.
  bool backslices_depthwise_conv() const;
  // A pad has a local form.
  bool has_local_pad() const;
  // Layers compute FP16 and BF16 as well as FP32, so a layer's float type
  // is assigned per layer.
  bool takes_half_floats() const;
  // The inputs of an element-wise layer may differ in shape: its global
  // kernel broadcasts them (in a scratch buffer).
  bool eltwise_broadcasts() const;
  // A broadcast binary layer stays local when its inputs agree in shape and
  // bit width (a dynamic net's only up to 4 dims), not by its channel count.
  bool bcast_binary_local_by_widths() const;
  // A constant binary layer's local form takes at most 65535 channels.
  bool const_binary_limits_channels() const;
  // An element-wise binary layer's local form needs inputs of one bit width.
  bool eltwise_local_needs_equal_widths() const;
  // A data type conversion has a local form (for some type pairs).
  bool has_local_convert() const;
  // A tile layer's local form is weighed (inputs, types, shape, store modes);
  // elsewhere the layer keeps its default.
  bool weighs_local_tile() const;
  // A static net's reduction over H, or over H and W, has a local form.
  bool reduce_local_h_or_hw() const;
  // An FP32 reduction of at most 4 dims that keeps its dims has a local form
  // (axes 1 to 3 of at most 2047 each; over C only a mean or a sum).
  bool reduce_local_fp32() const;
  // A select layer on INT32 data has no local form.
  bool select_int32_global() const;
  // A select layer's local form takes at most 4095 channels.
  bool select_limits_channels() const;
  // A local pooling takes at most 4095 channels and no window that ceil
  // mode 2 adds.
  bool pool_local_limits() const;
  // A masked select's scratch is one buffer (its kernel takes no second).
  bool masked_select_one_buffer() const;
  // A global reshape checks that its output shares its input's memory (or
  // converts 8-bit store modes); elsewhere it does nothing.
  bool reshape_checks_shared_memory() const;
  // ---- end of the layer classes' block
  int get_npu_num() const;
  int get_eu_num(DATA_TYPE_T dtype) const;
  int get_lmem_size() const;
  int get_lmem_banks() const;
  int get_lmem_bank_size() const;
  int get_dynamic_version() const;
  uint64_t get_gmem_start() const;
  uint64_t get_ctx_start_addr() const;
  // The same facts of a chip named by its arch, for the backend binding,
  // which is made for an arch and outlives any one description.
  static int lmem_size_of(qytpu_arch arch);
  static uint64_t gmem_start_of(qytpu_arch arch);
  uint64_t get_arm_reserved_addr() const;
  uint64_t get_l2mem_start() const;
  int get_l2mem_start_offset() const;
  int get_l2mem_size() const;
  uint64_t get_bdc_engine_cmd_aligned_bit() const;
  uint64_t get_gdma_engine_cmd_aligned_bit() const;
  // ---- rules of the element types and store modes, the same on every chip
  static int get_data_byte_size(DATA_TYPE_T dtype);
  static int get_neuron_max_nsecs(int n, DATA_TYPE_T dtype, int store_mode);
  static int get_neuron_nslice(int nsecs, int n, DATA_TYPE_T dtype, int store_mode);
  static uint64_t get_data_gmem_size(int n, int c, int h, int w, DATA_TYPE_T dtype, int store_mode);
  static uint64_t get_data_gmem_size(int* shape, DATA_TYPE_T dtype, int store_mode);
  // MAX_GLOBAL_MEMORY_BULK when set (read on every call), else 0xBFF00000.
  static int64_t get_max_global_memory_bulk();

  // The current description: the most recently created live one (fatal
  // when there is none).
  static const TPUInfo& current();
  // The current description; null until the first construction.
  static TPUInfo* sta_qytpu_ptr;

 private:
  qytpu_arch arch;
  std::string name;
};

// The chip at hand, or the current description when there is none: a graph
// made without a chip (tests make many) follows the current description, and
// this is the one place that decides so.
inline const TPUInfo& chip_of(const TPUInfo* chip) {
  return chip != nullptr ? *chip : TPUInfo::current();
}

// The chip of a graph (any class with chip()), or the current description
// for a null graph.
template <class G>
const TPUInfo& chip_of(const G* graph) {
  return graph != nullptr ? graph->chip() : chip_of(static_cast<const TPUInfo*>(nullptr));
}

}  // namespace qycompiler

#endif  // QYCOMPILER_QYTPU_ARCH_INFO_H_
