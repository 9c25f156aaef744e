// Version-1 layer records (QY7102, QY7104, QY5180): the compiler-side record
// of one global or local layer record with its tensor entries, the common
// writers, and the per-firmware-type builders and writers of global records.
#ifndef QYCOMPILER_IR_GEN_STATIC_GLB_LAYER_IRGEN_CTRL_H_
#define QYCOMPILER_IR_GEN_STATIC_GLB_LAYER_IRGEN_CTRL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qycompiler {

class NetGraph;
class NetTimeStep;

// One tensor entry of a version-1 layer record.
struct ir_tensor_info {
  uint8_t is_io = 0;           // global: address supplied at run time; local: entry kind
  uint8_t ir_tensor_type = 0;  // 1 neuron, 2 shape, 3 tensor array, 4 flow, 0 other
  int32_t tensor_id = 0;
  uint32_t local_offset = 0;
  uint64_t global_offset = 0;
  float coeff = 0;  // eltwise with op_code 1: the input's coefficient
  uint32_t consumer_num = 0;
};

// Room of the parameter area; no version-1 block is longer than 236 bytes.
constexpr int kIrLayerParamBytes = 240;

// One version-1 layer record. Copies share the extra buffer, which lives as
// long as the last record that holds it (the stored record and its copies).
struct ir_layer_info {
  bool has_header = false;
  uint32_t header = 0;
  int32_t layer_id = -1;
  uint32_t fw_layer_type = 0;
  uint8_t is_cpu_layer = 0;
  uint32_t data_size = 0;  // fw_data_size; written on the QY7104 only, like the store modes
  uint8_t input_store_mode = 0;
  uint8_t output_store_mode = 0;
  uint32_t param_len = 0;  // bytes after the parameter-length word
  uint8_t extra_type = 0;
  uint32_t extra_len = 0;
  std::shared_ptr<uint8_t[]> extra_buffer;
  uint8_t param[kIrLayerParamBytes] = {};
  std::vector<ir_tensor_info> tensors;

  // A fresh extra buffer of `size` bytes (copied from `source` when given).
  uint8_t* set_extra_buffer(uint32_t size, uint8_t type, const void* source);
};

typedef int (*glb_layer_irgen_fn)(NetGraph* graph, int layer_id, ir_layer_info& info);
typedef void* (*glb_layer_irbuf_write_fn)(void* dst, ir_layer_info* info);

// One global firmware type: its parameter length, builder and writer.
struct glb_layer_ir_entry {
  int fw_type;
  int param_len;
  glb_layer_irgen_fn irgen;
  glb_layer_irbuf_write_fn irbuf_write;
};

// The entry of a firmware type, or null when it has no global record.
const glb_layer_ir_entry* find_glb_layer_ir_entry(int fw_type);

// Entries of the record's list that its writer writes: the first few for
// the types whose writer lists them itself, else all of them.
size_t glb_written_entries(int fw_type, size_t entries);

// Block, extra block, then every entry by its IR tensor type.
void* static_common_glb_irbuf_write(void* dst, ir_layer_info* info, const void* block, int n);
// The full neuron entry: is_io, tensor_id and, when is_io is 0, the address.
void* write_tensor_info(void* dst, ir_tensor_info* entry);
// Bytes the common writer gives an entry of this IR tensor type.
int glb_tensor_entry_bytes(const ir_tensor_info& entry);

// ---- local records: one layer at one time step of a multi-layer group

typedef int (*loc_layer_irgen_fn)(NetGraph* graph, NetTimeStep* ts, int layer_id, int step,
                                  ir_layer_info& info, int group_type);

// One local firmware type: its parameter length, builder and writer.
struct loc_layer_ir_entry {
  int fw_type;
  int param_len;
  loc_layer_irgen_fn irgen;
  glb_layer_irbuf_write_fn irbuf_write;
};

// The entry of a firmware type, or null when it has no local record.
const loc_layer_ir_entry* find_loc_layer_ir_entry(int fw_type);

// Block, extra block, then each entry by its kind: offset; id and offset;
// id, offset and consumer count.
void* static_common_loc_irbuf_write(void* dst, ir_layer_info* info, const void* block, int n);

}  // namespace qycompiler

#endif  // QYCOMPILER_IR_GEN_STATIC_GLB_LAYER_IRGEN_CTRL_H_
