// Writer of compiled model files: callers build their tables in Builder(),
// store bulk data with WriteBinary (equal blobs are kept once) and add the
// stages of each net; Finish builds the root and Save writes the file in one
// pass, each blob from where it is kept.
#ifndef QYMODEL_H_
#define QYMODEL_H_

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qymodel_export.h"
#include "qymodel_format.h"

namespace qymodel {

struct NET_INFO_T {
  std::string name;
  std::vector<flatbuffers::Offset<NetParameter>> parameter;
};

// Storage of the binary area: blocks come from calloc, so a fresh block is
// zero without a pass over it (a large one is fresh pages), and growing the
// area writes nothing. ModelGen zeroes what an earlier blob left behind.
template <typename T>
struct ZeroedAreaAllocator {
  using value_type = T;
  ZeroedAreaAllocator() = default;
  template <typename U>
  ZeroedAreaAllocator(const ZeroedAreaAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  // Growing by resize leaves the bytes as they are.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const ZeroedAreaAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const ZeroedAreaAllocator<U>&) const noexcept {
    return false;
  }
};

class QYMODEL_API ModelGen {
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
  // The same for a blob of pieces that stay where they are, unchanged, until
  // Save reads them once into the file: a large image is neither copied nor
  // staged. Between the pieces (increasing offsets, not overlapping) the blob
  // is zero.
  Binary WriteBinary(uint64_t size, const std::vector<BinaryPiece>& pieces);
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

  // One blob of the binary area: its bytes are in binary_ from `owned` on,
  // or they are `pieces` of someone else's memory (owned == kBorrowed).
  struct StoredBlob {
    Binary binary;
    uint64_t owned;
    std::vector<BinaryPiece> pieces;
  };
  static constexpr uint64_t kBorrowed = ~uint64_t(0);

  std::string chip_;
  flatbuffers::FlatBufferBuilder builder_;
  // The bytes of the blobs that were copied or filled in, in area order.
  std::vector<uint8_t, ZeroedAreaAllocator<uint8_t>> binary_;
  // Bytes of the block at [binary_.size(), dirty_end_) were written by a blob
  // that was dropped again (an equal one was kept); beyond it the block is zero.
  uint64_t dirty_end_ = 0;
  // The binary area is the blobs one after the other, area_size_ bytes.
  std::vector<StoredBlob> blobs_;
  uint64_t area_size_ = 0;
  std::vector<NET_INFO_T> nets_;
  std::vector<flatbuffers::Offset<Net>> net_vec_;
  uint64_t max_neuron_size_ = 0;
  bool finished_ = false;
};

// Models saved while saves are held go to files without a name in their
// folder (a program holds its model until its steps after the compile have
// succeeded): a process that ends meanwhile, by a fatal line or a signal,
// leaves none, and NameHeldSaves names them without a copy. Where the file
// system has no such files, Save writes the model under its name as usual.
QYMODEL_API void HoldSaves(bool hold);
// Names every held model, replacing what is at its name (a link there is
// replaced, never followed); false with the first that could not be named
// in `*failed` (errno says why). Holding ends with HoldSaves(false).
QYMODEL_API bool NameHeldSaves(std::string* failed);
// Why the last Save that failed to write its file failed (an errno), 0
// when none has: the caller's line names it.
QYMODEL_API int LastSaveError();

}  // namespace qymodel

#endif  // QYMODEL_H_
