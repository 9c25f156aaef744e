// Copies tables of a verified model into another builder. A FlatBuffer may
// reference one table from many places; the copy keeps that sharing (each
// distinct source table, string or vector is written once), so the copy is
// never larger than the source by more than the builder's bookkeeping. A
// copy that still grows past its limit ends the process with a report.
#ifndef QYMODEL_TABLE_COPY_H_
#define QYMODEL_TABLE_COPY_H_

#include <cstdint>
#include <map>
#include <typeinfo>
#include <utility>

#include "qymodel_format.h"

namespace qymodel {

class TableCopier {
 public:
  TableCopier(flatbuffers::FlatBufferBuilder& builder, uint64_t size_limit)
      : builder_(builder), size_limit_(size_limit) {}

  // Null in, null out.
  template <typename T>
  flatbuffers::Offset<T> copy(const T* table);

  // An absent or empty list gives a null offset, as the writer stores it,
  // unless the schema requires the list: then an empty one is written.
  template <typename T>
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>> copy_list(
      const flatbuffers::Vector<flatbuffers::Offset<T>>* list, bool required = false);

 private:
  using Key = std::pair<const void*, const std::type_info*>;

  template <typename T>
  flatbuffers::Offset<flatbuffers::Vector<T>> scalars(const flatbuffers::Vector<T>* vec);
  flatbuffers::Offset<flatbuffers::String> string(const flatbuffers::String* s, bool required);

  // Tables of scalars and structs only go through the object API; every
  // string and vector is shared through the copies made so far.
  template <typename T>
  flatbuffers::Offset<T> build(const T* table);
  flatbuffers::Offset<Shape> build(const Shape* s);
  flatbuffers::Offset<CoeffMem> build(const CoeffMem* c);
  flatbuffers::Offset<CpuConst> build(const CpuConst* c);
  flatbuffers::Offset<OutputFrom> build(const OutputFrom* o);
  flatbuffers::Offset<SwitchParam> build(const SwitchParam* p);
  flatbuffers::Offset<Tensor> build(const Tensor* t);
  flatbuffers::Offset<CpuParam> build(const CpuParam* p);
  flatbuffers::Offset<MergeParam> build(const MergeParam* p);
  flatbuffers::Offset<SubNet> build(const SubNet* s);
  flatbuffers::Offset<NetStatic> build(const NetStatic* n);
  flatbuffers::Offset<NetDynamic> build(const NetDynamic* n);
  flatbuffers::Offset<NetParameter> build(const NetParameter* p);
  flatbuffers::Offset<Net> build(const Net* n);

  bool find(const Key& key, flatbuffers::uoffset_t* offset) const;
  void remember(const Key& key, flatbuffers::uoffset_t offset);

  flatbuffers::FlatBufferBuilder& builder_;
  uint64_t size_limit_;
  std::map<Key, flatbuffers::uoffset_t> copied_;
};

}  // namespace qymodel

#endif  // QYMODEL_TABLE_COPY_H_
