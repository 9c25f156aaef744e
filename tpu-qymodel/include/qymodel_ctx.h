// Reader of compiled model files (from a file or a memory image). Every size
// and offset taken from the input is checked before use; a bad model ends
// the process with a report instead of reading out of bounds.
#ifndef QYMODEL_CTX_H_
#define QYMODEL_CTX_H_

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qymodel.h"
#include "qymodel_export.h"

namespace qymodel {

class TableCopier;

struct qymodel_mem_info_t {
  uint64_t bdc_cmd_bytes;
  uint64_t gdma_cmd_bytes;
  uint64_t ir_bytes;
  uint64_t neuron_bytes;
  uint64_t coeff_bytes;
  uint64_t max_io_tensor_bytes;
  uint64_t cpu_mem_bytes;
  uint64_t cpu_const_bytes;
};

class QYMODEL_API ModelCtx {
 public:
  explicit ModelCtx(const std::string& filename);
  // The image must stay valid and unchanged while blobs are read.
  ModelCtx(const void* data, uint64_t size);
  virtual ~ModelCtx();
  ModelCtx(const ModelCtx&) = delete;
  ModelCtx& operator=(const ModelCtx&) = delete;

  explicit operator bool() const { return model_ != nullptr; }
  const Model* model() const { return model_; }
  const void* data() const { return model_buffer_; }
  const void* header() const { return &header_; }

  void read_binary(const Binary* binary, uint8_t* buffer);
  void read_binary(const Binary* binary, uint32_t offset, uint8_t* buffer, uint32_t size);

  qymodel_mem_info_t get_qymodel_mem_info();
  uint64_t get_tensor_buffer_size(const Tensor* tensor);

 private:
  // The reports carry the name of the calling constructor.
  void check_header(const char* func, uint64_t total_size, const std::string& broken_prefix);
  void verify(const char* func, const std::string& broken_text);
  void update_qymodel();
  void update_net(const std::string& net_name,
                  const flatbuffers::Vector<flatbuffers::Offset<NetStatic>>* param);
  void update_net(const std::string& net_name,
                  const flatbuffers::Vector<flatbuffers::Offset<NetDynamic>>* param);
  // Adds one net parameter of either form: `pack_form` packs what only that
  // form carries, `add_form` adds it to the builder.
  template <typename NetT, typename PackForm, typename AddForm>
  void add_net_parameter(const std::string& net_name, const NetT* net_param, int is_dynamic,
                         PackForm pack_form, AddForm add_form);


  MODEL_HEADER_T header_{};
  ModelGen* model_gen_ = nullptr;
  // Lives while older nets are upgraded into model_gen_.
  std::unique_ptr<TableCopier> copier_;
  const Model* model_ = nullptr;
  uint8_t* model_buffer_ = nullptr;
  uint64_t binary_offset_ = 0;
  // Size of the binary area the header announced; blobs must lie inside it.
  uint64_t binary_size_ = 0;
  std::ifstream file_;
  const void* qymodel_data_ = nullptr;
};

}  // namespace qymodel

#endif  // QYMODEL_CTX_H_
