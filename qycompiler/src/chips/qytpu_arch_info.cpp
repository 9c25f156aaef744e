#include "qyfunc/qytpu_arch_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "conv_group_packs.h"
#include "interface/qycompiler_targets.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"

namespace qycompiler {

namespace {

constexpr uint64_t kGmemStart = 0x100000000ULL;
constexpr int64_t qy7104_max_global_memory_bulk = 0xBFF00000LL;

// Marks a constant the chip does not have; asking for it is fatal.
constexpr int kNone = -1;

// What a chip can do, as the compiler asks it.
struct chip_caps {
  // 8-bit and 16-bit tensors are kept in the 4N and 2N store modes, and the
  // firmware's layer records carry the store-mode words.
  bool store_modes;
  // The execution units compute every element type in 4-byte lanes.
  bool four_byte_lanes;
  // Largest convolution pad the commands take (kNone: no limit).
  int conv_pad_limit;
  // The backend is a bit-exact C model (the others are recording stand-ins).
  bool c_model;
  // Two accesses to one local-memory bank stall: placement must avoid it.
  bool bank_stalls;
  // A bias add is a broadcast binary layer.
  bool broadcast_bias;
  // Bytes of one compute command when fixed (kNone: by the aligned bit).
  int bdc_cmd_bytes;
  // The optimisations the chip's layer classes do not take.
  bool no_d_split;
  bool no_w_split_nor_bn_fold;
  bool no_backslice;
  // Element-wise kernels compute integers exactly and saturate into the
  // output's type (the others wrap in 32 bits).
  bool exact_int_elementwise;
  // The binary shift takes 8- and 16-bit operands only and rounds half up.
  bool narrow_binary_shift;
  // Fixed point without a half type: 8-bit layers requantise by right
  // shifts alone (at most one per output channel), tensors are never fp16,
  // and an integer tensor dequantises by a cast and a multiply (no fused
  // dequantise).
  bool shift_only_int8;
  // 8-bit models are asymmetric (zero points) and requantise by a multiplier
  // and a shift per output channel; an average pool takes its own scale.
  bool asymmetric_int8;
  // An integer tensor a float layer reads converts to float on the chip,
  // scaled by the reading layer's input scale.
  bool scaled_int_to_float;
};

struct chip_desc {
  const char* name;
  int npu_num;
  int eu_base;  // execution units per lane for 4-byte elements
  int lmem_size;
  int lmem_banks;
  int dynamic_version;
  uint64_t ctx_start_offset;    // from the global-memory start
  int64_t arm_reserved_offset;  // from the global-memory start; kNone: address 0
  int64_t l2mem_start;          // kNone: no L2 memory
  int l2mem_start_offset;
  int l2mem_size;
  int bdc_cmd_aligned_bit;  // kNone: not supported
  int gdma_cmd_aligned_bit;
  bool winograd;
  chip_caps caps;
};

// Indexed by qytpu_arch.
constexpr chip_desc kChips[] = {
    {"QY7102",
     64,
     32,
     0x40000,
     8,
     1,
     0x5184000,
     0x1004000,
     kNone,
     kNone,
     kNone,
     8,
     6,
     false,
     {false, false, kNone, false, true, false, kNone, true, false, true, false, false, false, false,
      false}},
    {"QY7104",
     64,
     32,
     0x80000,
     8,
     1,
     0x5100000,
     0x1000000,
     0x10000000,
     0xA2000,
     0x25E000,
     7,
     7,
     true,
     {true, true, 15, false, true, false, kNone, true, false, false, false, true, true, false,
      true}},
    {"QY5180",
     32,
     4,
     0x10000,
     8,
     1,
     0x5100000,
     0x1000000,
     kNone,
     kNone,
     kNone,
     7,
     6,
     true,
     {false, false, kNone, false, true, false, 112, true, true, false, false, false, false, false,
      false}},
    {"QY7104X",
     64,
     16,
     0x40000,
     16,
     2,
     0,
     kNone,
     0x10000000,
     0,
     0x200000,
     kNone,
     kNone,
     false,
     {false, false, 15, true, false, true, kNone, false, false, false, true, false, false, true,
      true}},
    {"Corvid2",
     32,
     4,
     0x18000,
     24,
     2,
     0,
     kNone,
     0x10000000,
     0,
     0x200000,
     kNone,
     kNone,
     false,
     {false, false, 15, false, false, true, kNone, false, false, false, false, false, false, false,
      true}},
};
static_assert(sizeof(kChips) / sizeof(kChips[0]) == UNKNOWN_ARCH, "one row per chip generation");

bool is_8bit(DATA_TYPE_T t) { return t == DTYPE_INT8 || t == DTYPE_UINT8; }
bool is_16bit_int(DATA_TYPE_T t) { return t == DTYPE_INT16 || t == DTYPE_UINT16; }

// Batch items that share one 4-byte word under a store mode (-1: the
// natural mode of the type).
int interleave_of(DATA_TYPE_T dtype, int store_mode) {
  if (is_8bit(dtype) && (store_mode == STORE_MODE_4N || store_mode == -1)) return 4;
  if (is_16bit_int(dtype) && (store_mode == STORE_MODE_2N || store_mode == -1)) return 2;
  return 1;
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

TPUInfo* TPUInfo::sta_qytpu_ptr = nullptr;

namespace {

// Live descriptions in order of creation; the newest one is current, and
// destroying it makes the one before current again. The list outlives the
// static destructors: descriptions may be destroyed (or queried) after them.
std::mutex live_mutex;
std::vector<TPUInfo*>& live_descriptions() {
  static auto* live = new std::vector<TPUInfo*>;
  return *live;
}

}  // namespace

qytpu_arch TPUInfo::arch_named(const std::string& name) {
  for (int a = 0; a < UNKNOWN_ARCH; ++a) {
    if (name == kChips[a].name) return static_cast<qytpu_arch>(a);
  }
  return UNKNOWN_ARCH;
}

std::string target_names() {
  std::string valid;
  for (const chip_desc& c : kChips) valid += std::string(valid.empty() ? "" : ", ") + c.name;
  return valid;
}

std::string installed_target_names() {
  std::string names;
  for (const chip_desc& c : kChips) {
    if (target_backend_installed(c.name)) names += std::string(names.empty() ? "" : ", ") + c.name;
  }
  return names;
}

qytpu_arch TPUInfo::known_arch(const std::string& name) {
  const qytpu_arch arch = arch_named(name);
  if (arch == UNKNOWN_ARCH) {
    // A misspelt --target is the common case: name what would have been taken.
    QY_FATAL_NO_TRACE(
        "unknown processor name %s; the valid names are %s: give one of them as "
        "--target",
        name.c_str(), target_names().c_str());
  }
  return arch;
}

TPUInfo::TPUInfo(const std::string& name) : arch(known_arch(name)), name(name) {
  std::lock_guard<std::mutex> lock(live_mutex);
  live_descriptions().push_back(this);
  sta_qytpu_ptr = this;
}

// A destroyed description never stays current: the newest live one takes
// over, or none (later queries then fail the null check instead of reading
// freed memory).
TPUInfo::~TPUInfo() {
  std::lock_guard<std::mutex> lock(live_mutex);
  auto& live = live_descriptions();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  sta_qytpu_ptr = live.empty() ? nullptr : live.back();
}

const TPUInfo& TPUInfo::current() {
  QY_ASSERT(sta_qytpu_ptr != NULL, "sta_qytpu_ptr is NULL");
  return *sta_qytpu_ptr;
}

qytpu_arch TPUInfo::get_qytpu_arch() const { return arch; }

std::string TPUInfo::qytpu_name() const { return name; }

bool TPUInfo::support_winograd() const { return kChips[arch].winograd; }

bool TPUInfo::has_store_modes() const { return kChips[arch].caps.store_modes; }

int TPUInfo::get_compute_eu_num(DATA_TYPE_T dtype) const {
  return get_eu_num(kChips[arch].caps.four_byte_lanes ? DTYPE_FP32 : dtype);
}

bool TPUInfo::four_byte_lanes() const { return kChips[arch].caps.four_byte_lanes; }

int TPUInfo::get_conv_pad_limit() const { return kChips[arch].caps.conv_pad_limit; }

bool TPUInfo::has_cmodel() const { return kChips[arch].caps.c_model; }

bool TPUInfo::bank_conflicts_stall() const { return kChips[arch].caps.bank_stalls; }

bool TPUInfo::bias_is_broadcast_binary() const { return bias_is_broadcast_binary_of(arch); }
bool TPUInfo::bias_is_broadcast_binary_of(qytpu_arch arch) {
  return kChips[arch].caps.broadcast_bias;
}

uint64_t TPUInfo::get_bdc_cmds_size(uint32_t count) const {
  const int fixed = kChips[arch].caps.bdc_cmd_bytes;
  if (fixed != kNone) return uint64_t(count) * static_cast<uint64_t>(fixed);
  return (uint64_t(count) << get_bdc_engine_cmd_aligned_bit()) & ~uint64_t(3);
}

namespace {

const chip_caps& caps_of(qytpu_arch arch) {
  QY_ASSERT(arch >= QY7102 && arch < UNKNOWN_ARCH, "unknown qytpu_arch:%d", static_cast<int>(arch));
  return kChips[arch].caps;
}

}  // namespace

bool TPUInfo::has_cmodel(qytpu_arch arch) { return caps_of(arch).c_model; }

bool TPUInfo::exact_int_elementwise(qytpu_arch arch) { return caps_of(arch).exact_int_elementwise; }

bool TPUInfo::narrow_binary_shift(qytpu_arch arch) { return caps_of(arch).narrow_binary_shift; }

bool TPUInfo::shift_only_int8(qytpu_arch arch) { return caps_of(arch).shift_only_int8; }

bool TPUInfo::asymmetric_int8(qytpu_arch arch) { return caps_of(arch).asymmetric_int8; }

bool TPUInfo::scaled_int_to_float(qytpu_arch arch) { return caps_of(arch).scaled_int_to_float; }

bool TPUInfo::takes_d_split(qytpu_arch arch) { return !caps_of(arch).no_d_split; }

bool TPUInfo::takes_w_split_and_bn_fold(qytpu_arch arch) {
  return !caps_of(arch).no_w_split_nor_bn_fold;
}

bool TPUInfo::takes_backslice(qytpu_arch arch) { return !caps_of(arch).no_backslice; }

// ---- capabilities the layer classes ask

namespace {

struct layer_caps {
  bool depthwise_backslice;         // depthwise convolutions take back-sliced inputs
  bool local_pad;                   // a pad has a local form
  bool half_floats;                 // layers compute FP16 and BF16 as well as FP32
  bool eltwise_broadcast;           // an element-wise layer's inputs may differ in shape
  bool bcast_binary_by_widths;      // broadcast binary local by shape and bit width
  bool const_binary_channel_limit;  // constant binary local up to 65535 channels
  bool eltwise_equal_widths;        // element-wise binary local needs one bit width
  bool local_convert;               // a conversion has a local form
  bool weighs_local_tile;           // a tile's local form is weighed
  bool reduce_h_or_hw;              // static reduction over H or HW is local
  bool reduce_fp32;                 // FP32 reduction of up to 4 dims is local
  bool select_int32_global;         // a select on INT32 data is global
  bool select_channel_limit;        // a local select takes up to 4095 channels
  bool pool_local_limits;           // a local pooling: 4095 channels, no mode-2 window
  bool masked_select_one_buffer;    // a masked select's scratch is one buffer
  bool reshape_checks_memory;       // a global reshape checks the shared memory
};

// Indexed by qytpu_arch.
constexpr layer_caps kLayerCaps[] = {
    // QY7102
    {true, false, false, false, false, true, false, false, false, true, false, true, false, false,
     false, false},
    // QY7104
    {false, true, false, true, true, false, true, true, true, false, true, false, true, true, false,
     true},
    // QY5180
    {false, false, false, false, false, false, false, false, false, false, false, false, false,
     true, false, true},
    // QY7104X
    {false, true, true, false, false, false, false, false, false, false, false, false, false, false,
     true, true},
    // Corvid2
    {false, true, true, false, false, false, false, false, false, false, false, false, false, false,
     false, true},
};
static_assert(sizeof(kLayerCaps) / sizeof(kLayerCaps[0]) == UNKNOWN_ARCH,
              "one row per chip generation");

}  // namespace

bool TPUInfo::backslices_depthwise_conv() const { return kLayerCaps[arch].depthwise_backslice; }

bool TPUInfo::has_local_pad() const { return kLayerCaps[arch].local_pad; }

bool TPUInfo::takes_half_floats() const { return kLayerCaps[arch].half_floats; }

bool TPUInfo::eltwise_broadcasts() const { return kLayerCaps[arch].eltwise_broadcast; }

bool TPUInfo::bcast_binary_local_by_widths() const {
  return kLayerCaps[arch].bcast_binary_by_widths;
}

bool TPUInfo::const_binary_limits_channels() const {
  return kLayerCaps[arch].const_binary_channel_limit;
}

bool TPUInfo::eltwise_local_needs_equal_widths() const {
  return kLayerCaps[arch].eltwise_equal_widths;
}

bool TPUInfo::has_local_convert() const { return kLayerCaps[arch].local_convert; }

bool TPUInfo::weighs_local_tile() const { return kLayerCaps[arch].weighs_local_tile; }

bool TPUInfo::reduce_local_h_or_hw() const { return kLayerCaps[arch].reduce_h_or_hw; }

bool TPUInfo::reduce_local_fp32() const { return kLayerCaps[arch].reduce_fp32; }

bool TPUInfo::select_int32_global() const { return kLayerCaps[arch].select_int32_global; }

bool TPUInfo::select_limits_channels() const { return kLayerCaps[arch].select_channel_limit; }

bool TPUInfo::pool_local_limits() const { return kLayerCaps[arch].pool_local_limits; }

bool TPUInfo::masked_select_one_buffer() const { return kLayerCaps[arch].masked_select_one_buffer; }

bool TPUInfo::reshape_checks_shared_memory() const {
  return kLayerCaps[arch].reshape_checks_memory;
}

int TPUInfo::get_npu_num() const { return kChips[arch].npu_num; }

int TPUInfo::get_eu_num(DATA_TYPE_T dtype) const {
  return kChips[arch].eu_base * (4 / get_data_byte_size(dtype));
}

int TPUInfo::get_lmem_size() const { return lmem_size_of(arch); }

int TPUInfo::lmem_size_of(qytpu_arch arch) {
  QY_ASSERT(arch >= QY7102 && arch < UNKNOWN_ARCH, "unsupported target_qytpu_arch:%d",
            static_cast<int>(arch));
  return kChips[arch].lmem_size;
}

int TPUInfo::get_lmem_banks() const { return kChips[arch].lmem_banks; }

int TPUInfo::get_lmem_bank_size() const { return get_lmem_size() / get_lmem_banks(); }

int TPUInfo::get_dynamic_version() const { return kChips[arch].dynamic_version; }

uint64_t TPUInfo::get_gmem_start() const { return gmem_start_of(arch); }

uint64_t TPUInfo::gmem_start_of(qytpu_arch arch) {
  QY_ASSERT(arch >= QY7102 && arch < UNKNOWN_ARCH, "unsupported target_qytpu_arch:%d",
            static_cast<int>(arch));
  return kGmemStart;
}

uint64_t TPUInfo::get_ctx_start_addr() const {
  return get_gmem_start() + kChips[arch].ctx_start_offset;
}

uint64_t TPUInfo::get_arm_reserved_addr() const {
  const int64_t offset = kChips[arch].arm_reserved_offset;
  return offset == kNone ? 0 : get_gmem_start() + static_cast<uint64_t>(offset);
}

uint64_t TPUInfo::get_l2mem_start() const {
  const chip_desc& c = kChips[arch];
  if (c.l2mem_start == kNone) QY_FATAL_NO_TRACE("%s doesn't have l2mem", name.c_str());
  return static_cast<uint64_t>(c.l2mem_start);
}

int TPUInfo::get_l2mem_start_offset() const {
  const chip_desc& c = kChips[arch];
  if (c.l2mem_start == kNone) QY_FATAL_NO_TRACE("%s doesn't have l2mem", c.name);
  return c.l2mem_start_offset;
}

int TPUInfo::get_l2mem_size() const {
  const chip_desc& c = kChips[arch];
  if (c.l2mem_start == kNone) QY_FATAL_NO_TRACE("%s doesn't have l2mem", name.c_str());
  return c.l2mem_size;
}

uint64_t TPUInfo::get_bdc_engine_cmd_aligned_bit() const {
  const int bit = kChips[arch].bdc_cmd_aligned_bit;
  if (bit == kNone) QY_ASSERT(0, "Not support target_qytpu_arch:%d", static_cast<int>(arch));
  return static_cast<uint64_t>(bit);
}

uint64_t TPUInfo::get_gdma_engine_cmd_aligned_bit() const {
  const int bit = kChips[arch].gdma_cmd_aligned_bit;
  if (bit == kNone) QY_ASSERT(0, "Not support target_qytpu_arch:%d", static_cast<int>(arch));
  return static_cast<uint64_t>(bit);
}

int TPUInfo::get_data_byte_size(DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
    case DTYPE_BFP16:
      return 2;
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 1;
    default:
      return 4;
  }
}

int TPUInfo::get_neuron_max_nsecs(int n, DATA_TYPE_T dtype, int store_mode) {
  const int max_nsecs = static_cast<int>(ceil_div(n, interleave_of(dtype, store_mode)));
  QY_ASSERT(max_nsecs != 0, "max_nsecs is 0");
  return max_nsecs;
}

int TPUInfo::get_neuron_nslice(int nsecs, int n, DATA_TYPE_T dtype, int store_mode) {
  QY_ASSERT(nsecs != 0, "nsecs is 0 for n:%d", n);
  const int64_t align = interleave_of(dtype, store_mode);
  const int64_t s = ceil_div(ceil_div(n, nsecs), align) * align;
  return static_cast<int>(s < n ? s : n);
}

uint64_t TPUInfo::get_data_gmem_size(int n, int c, int h, int w, DATA_TYPE_T data_type,
                                     int store_mode) {
  const int64_t chw = static_cast<int64_t>(c) * h * w;
  switch (store_mode) {
    case STORE_MODE_1N:
      return static_cast<uint64_t>(static_cast<int64_t>(n) * chw * get_data_byte_size(data_type));
    case STORE_MODE_2N:
      QY_ASSERT(data_type == DTYPE_INT16 || data_type == DTYPE_UINT16,
                "data_type: %d should be DTYPE_INT16:4 or DTYPE_UINT16:5", data_type);
      return static_cast<uint64_t>(ceil_div(n, 2) * chw * 4);
    case STORE_MODE_4N:
      QY_ASSERT(data_type == DTYPE_INT8 || data_type == DTYPE_UINT8,
                "data_type: %d should be DTYPE_INT8: 2 or DTYPE_UINT8: 3", data_type);
      return static_cast<uint64_t>(ceil_div(n, 4) * chw * 4);
    default:
      QY_FATAL_NO_TRACE("unkown store mode %d", store_mode);
  }
}

uint64_t TPUInfo::get_data_gmem_size(int* shape, DATA_TYPE_T dtype, int store_mode) {
  return get_data_gmem_size(shape[0], shape[1], shape[2], shape[3], dtype, store_mode);
}

int64_t TPUInfo::get_max_global_memory_bulk() {
  // Read afresh on every call, as the model writer expects.
  const char* text = getenv("MAX_GLOBAL_MEMORY_BULK");
  if (text == nullptr) return qy7104_max_global_memory_bulk;
  char* end = nullptr;
  errno = 0;
  const long long value = strtoll(text, &end, 10);
  if (end == text) {
    printf("invalid MAX_GLOBAL_MEMORY_BULK\"%s\"\n", text);
    QY_ASSERT(end != text, "MAX_GLOBAL_MEMORY_BULK \"%s\" does not start with a number", text);
  }
  QY_ASSERT(errno != ERANGE, "MAX_GLOBAL_MEMORY_BULK \"%s\" is out of the signed 64-bit range",
            text);
  printf("max_global_memory_bulk from env %lld\n", value);
  return value;
}

// ---- layouts, grouping rules, weight forms and bindings asked by the
// passes outside the layer classes

namespace {

// What a chip's tensors, groups and transforms do, one bit each (the
// queries of the header say what each means).
enum pass_flag : uint32_t {
  kFoldsDepthIntoChannels = 1u << 0,
  kReduceFullHalvesPlane = 1u << 1,
  kStridecalcWidens8bit = 1u << 2,
  kConvPadsNarrowInputsApart = 1u << 3,
  kConv3dDepthwiseOnly = 1u << 4,
  kHas3dGroups = 1u << 5,
  kRequantU16OffsetsUnsigned = 1u << 6,
  kIrGroupCropWords = 1u << 7,
  kCopiesActiveInputs = 1u << 8,
  kConvertsIntOpsToFp32 = 1u << 9,
  kInt8DepthwiseDilation = 1u << 10,
  kFoldsBnScaleIntoCoeffs = 1u << 11,
  kLutTableInOutputType = 1u << 12,
  kLoadsThroughL2mem = 1u << 13,
  kCConcatMayEndGroup = 1u << 14,
  kBankConflictsOnlyAgainstGdma = 1u << 15,
  kRearrangesWinogradWeights = 1u << 16,
  kWritesConstOutputs = 1u << 17,
  kLimitsSubnetMerge = 1u << 18,
  kFcAsBatchMatmul = 1u << 19,
  kPlain8bitLocal = 1u << 20,
  kStoresChannelRunsTransposed = 1u << 21,
  kFolds16bitFloatTaps = 1u << 22,
  kGroupsWholePlane8bitPools = 1u << 23,
  kPacksConv16Groups = 1u << 24,
};

// Alignment of the end of a local coefficient buffer.
enum coeff_end_t : int32_t {
  kCoeffEndUnits,    // the execution-unit alignment of every buffer
  kCoeffEndElement,  // one element
  kCoeffEndWord,     // 8 bytes for FP32, else one 4-byte word
  kCoeffEndLanes,    // 2 bytes for 16-bit integers, else the execution-unit alignment
};

struct pass_rules {
  const char* backend_library;
  const char* backend_binding;
  const char* deploy_chain;  // null: none
  int stride_move_args;
  three_ic_form_t three_ic;
  fc_from_conv_form_t fc_from_conv;
  conv3d_weight_form_t conv3d_weights;
  coeff_end_t coeff_end;
  int conv3d_kt_ic_limit;        // kNone: no limit
  int conv_window_overhang;      // kNone: no limit
  int64_t gather_offload_limit;  // kNone: no limit
  uint32_t flags;
};

// Indexed by qytpu_arch, like kChips.
constexpr pass_rules kPassRules[] = {
    // QY7102
    {"libbackend_7102.so", "QY7102", "QY7102", 18, THREE_IC_NONE, FC_FROM_CONV_TRANSPOSED,
     CONV3D_WEIGHTS_AS_GIVEN, kCoeffEndElement, kNone, kNone, kNone,
     kReduceFullHalvesPlane | kConvPadsNarrowInputsApart | kConv3dDepthwiseOnly |
         kInt8DepthwiseDilation | kBankConflictsOnlyAgainstGdma | kLimitsSubnetMerge},
    // QY7104
    {"libbackend_7104.so", "QY7104", "QY7104", 19, THREE_IC_ROWS, FC_FROM_CONV_REORDERED,
     CONV3D_WEIGHTS_7104_FORM, kCoeffEndWord, 4095, 32, 500000,
     kFoldsDepthIntoChannels | kStridecalcWidens8bit | kHas3dGroups | kIrGroupCropWords |
         kCopiesActiveInputs | kConvertsIntOpsToFp32 | kFoldsBnScaleIntoCoeffs |
         kLoadsThroughL2mem | kCConcatMayEndGroup | kRearrangesWinogradWeights},
    // QY5180
    {"libbackend_5180.so", "QY5180", nullptr, 19, THREE_IC_NONE, FC_FROM_CONV_NONE,
     CONV3D_WEIGHTS_AS_GIVEN, kCoeffEndUnits, kNone, kNone, kNone,
     kHas3dGroups | kInt8DepthwiseDilation | kFoldsBnScaleIntoCoeffs | kLutTableInOutputType |
         kCConcatMayEndGroup},
    // QY7104X
    {"libbackend_7104x.so", "QY7104X", "QY7104X", 19, THREE_IC_LANES, FC_FROM_CONV_NONE,
     CONV3D_WEIGHTS_7104X_FORM, kCoeffEndLanes, kNone, kNone, kNone,
     kHas3dGroups | kRequantU16OffsetsUnsigned | kConvertsIntOpsToFp32 | kInt8DepthwiseDilation |
         kFoldsBnScaleIntoCoeffs | kLutTableInOutputType | kCConcatMayEndGroup |
         kWritesConstOutputs | kFcAsBatchMatmul | kPlain8bitLocal | kStoresChannelRunsTransposed |
         kFolds16bitFloatTaps | kGroupsWholePlane8bitPools | kPacksConv16Groups},
    // Corvid2: the QY7104X's binding and rules on its own library; it runs
    // the QY7104X layer classes, so its 3-D weights take their layout too.
    {"libbackend_corvid2.so", "QY7104X", "QY7104X", 19, THREE_IC_LANES, FC_FROM_CONV_NONE,
     CONV3D_WEIGHTS_7104X_FORM, kCoeffEndLanes, kNone, kNone, kNone,
     kHas3dGroups | kRequantU16OffsetsUnsigned | kConvertsIntOpsToFp32 | kInt8DepthwiseDilation |
         kFoldsBnScaleIntoCoeffs | kLutTableInOutputType | kCConcatMayEndGroup |
         kWritesConstOutputs | kFcAsBatchMatmul | kPlain8bitLocal},
};
static_assert(sizeof(kPassRules) / sizeof(kPassRules[0]) == UNKNOWN_ARCH,
              "one row of pass rules per chip generation");

const pass_rules& rules_of(qytpu_arch arch) {
  QY_ASSERT(arch >= QY7102 && arch < UNKNOWN_ARCH, "unknown qytpu_arch:%d", static_cast<int>(arch));
  return kPassRules[arch];
}

bool has(qytpu_arch arch, uint32_t flag) { return (kPassRules[arch].flags & flag) != 0; }

}  // namespace

const char* TPUInfo::backend_library(qytpu_arch arch) { return rules_of(arch).backend_library; }

const char* TPUInfo::backend_binding(qytpu_arch arch) { return rules_of(arch).backend_binding; }

const char* TPUInfo::deploy_chain(qytpu_arch arch) { return rules_of(arch).deploy_chain; }

int TPUInfo::get_stride_move_entry_args() const { return kPassRules[arch].stride_move_args; }

three_ic_form_t TPUInfo::three_ic_form() const { return kPassRules[arch].three_ic; }

fc_from_conv_form_t TPUInfo::fc_from_conv_form() const { return kPassRules[arch].fc_from_conv; }

conv3d_weight_form_t TPUInfo::conv3d_weight_form() const { return kPassRules[arch].conv3d_weights; }

bool TPUInfo::folds_depth_into_channels() const { return has(arch, kFoldsDepthIntoChannels); }

bool TPUInfo::plain_8bit_local() const { return has(arch, kPlain8bitLocal); }

bool TPUInfo::folds_16bit_float_taps() const { return has(arch, kFolds16bitFloatTaps); }

int TPUInfo::conv16_groups_per_command(int elem_bytes, int groups, int ic_pg, int oc_pg, int kh,
                                       int kw, int sh, int sw, int dh, int dw) const {
  if (!has(arch, kPacksConv16Groups)) return 1;
  return conv16_group_packs(elem_bytes, groups, ic_pg, oc_pg, kh, kw, sh, sw, dh, dw);
}

bool TPUInfo::reduce_full_halves_plane() const { return has(arch, kReduceFullHalvesPlane); }

bool TPUInfo::stridecalc_widens_8bit() const { return has(arch, kStridecalcWidens8bit); }

bool TPUInfo::conv_pads_narrow_inputs_apart() const {
  return has(arch, kConvPadsNarrowInputsApart);
}

bool TPUInfo::conv3d_depthwise_only() const { return has(arch, kConv3dDepthwiseOnly); }

bool TPUInfo::has_3d_groups() const { return has(arch, kHas3dGroups); }

bool TPUInfo::requant_u16_offsets_unsigned() const { return has(arch, kRequantU16OffsetsUnsigned); }

bool TPUInfo::ir_group_crop_words() const { return has(arch, kIrGroupCropWords); }

bool TPUInfo::copies_active_inputs() const { return has(arch, kCopiesActiveInputs); }

bool TPUInfo::converts_int_ops_to_fp32() const { return has(arch, kConvertsIntOpsToFp32); }

bool TPUInfo::int8_depthwise_dilation() const { return has(arch, kInt8DepthwiseDilation); }

int TPUInfo::get_conv3d_kt_ic_limit() const { return kPassRules[arch].conv3d_kt_ic_limit; }

bool TPUInfo::folds_bn_scale_into_coeffs() const { return has(arch, kFoldsBnScaleIntoCoeffs); }

bool TPUInfo::lut_table_in_output_type() const { return has(arch, kLutTableInOutputType); }

bool TPUInfo::loads_through_l2mem() const { return has(arch, kLoadsThroughL2mem); }

bool TPUInfo::c_concat_may_end_group() const { return has(arch, kCConcatMayEndGroup); }

int TPUInfo::get_coeff_end_align(DATA_TYPE_T dtype) const {
  const int units = get_eu_num(DTYPE_FP32) * 4;
  switch (kPassRules[arch].coeff_end) {
    case kCoeffEndElement:
      return get_data_byte_size(dtype);
    case kCoeffEndWord:
      return dtype == DTYPE_FP32 ? 8 : 4;
    case kCoeffEndLanes:
      return dtype == DTYPE_INT16 || dtype == DTYPE_UINT16 ? 2 : units;
    case kCoeffEndUnits:
    default:
      return units;
  }
}

bool TPUInfo::bank_conflicts_only_against_gdma() const {
  return has(arch, kBankConflictsOnlyAgainstGdma);
}
bool TPUInfo::stores_channel_runs_transposed() const {
  return has(arch, kStoresChannelRunsTransposed);
}
bool TPUInfo::groups_whole_plane_8bit_pools() const {
  return has(arch, kGroupsWholePlane8bitPools);
}

int TPUInfo::get_conv_window_overhang() const { return kPassRules[arch].conv_window_overhang; }

bool TPUInfo::rearranges_winograd_weights() const { return has(arch, kRearrangesWinogradWeights); }

bool TPUInfo::writes_const_outputs() const { return has(arch, kWritesConstOutputs); }

bool TPUInfo::limits_subnet_merge() const { return has(arch, kLimitsSubnetMerge); }

int64_t TPUInfo::get_gather_offload_limit() const { return kPassRules[arch].gather_offload_limit; }

bool TPUInfo::fc_as_batch_matmul() const { return has(arch, kFcAsBatchMatmul); }

// ---- end of the passes' block

}  // namespace qycompiler
