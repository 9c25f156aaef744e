// Writer of compiled model files: callers build their tables in Builder(),
// store bulk data with WriteBinary (equal blobs are kept once) and add the
// stages of each net; Finish builds the root and Save writes the file.
#ifndef QYMODEL_H_
#define QYMODEL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qymodel_format.h"

namespace qymodel {

struct NET_INFO_T {
  std::string name;
  std::vector<flatbuffers::Offset<NetParameter>> parameter;
};

class ModelGen {
 public:
  explicit ModelGen(uint32_t reserve);
  virtual ~ModelGen();
  ModelGen(const ModelGen&) = delete;
  ModelGen& operator=(const ModelGen&) = delete;

  flatbuffers::FlatBufferBuilder& Builder() { return builder_; }

  Binary WriteBinary(uint64_t size, const uint8_t* data);
  // The same for a blob that `fill` writes straight into the binary area,
  // which it finds zeroed: a large image needs no staging copy.
  Binary WriteBinary(uint64_t size, const std::function<void(uint8_t*)>& fill);
  void AddChip(const std::string& arch_name);
  // Adds one stage to the net of that name; stages of one net must agree in
  // kind and inputs and differ in at least one input shape.
  void AddNet(std::string net_name, const flatbuffers::Offset<NetParameter>& parameter,
              uint32_t* net_idx = nullptr, uint32_t* stage_idx = nullptr);
  void AddNet(const flatbuffers::Offset<Net>& net);

  // Returns the size of the whole model: header + FlatBuffer + binary area.
  uint64_t Finish();
  void Finish(const std::string& filename);
  uint8_t* GetBufferPointer() const;

  void Save(const std::string& filename);
  void Save(void* buffer);

 private:
  bool IsTensorConflict(const flatbuffers::Vector<flatbuffers::Offset<Tensor>>* a,
                        const flatbuffers::Vector<flatbuffers::Offset<Tensor>>* b);
  MODEL_HEADER_T MakeHeader() const;

  std::string chip_;
  flatbuffers::FlatBufferBuilder builder_;
  std::vector<uint8_t> binary_;
  std::vector<Binary> binary_vec_;
  std::vector<NET_INFO_T> nets_;
  std::vector<flatbuffers::Offset<Net>> net_vec_;
  uint64_t max_neuron_size_ = 0;
  bool finished_ = false;
};

}  // namespace qymodel

#endif  // QYMODEL_H_
