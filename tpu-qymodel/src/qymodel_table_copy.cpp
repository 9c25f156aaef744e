/*
 * Rebuilds tables of one FlatBuffer inside another builder, children before parents, as
 * FlatBuffers requires. copy, copy_list, scalars and string first look up the source address in
 * copied_; on a miss they write the object and pass its offset to remember, which also enforces
 * the size limit. The build overloads recurse through these same methods, so sharing is kept at
 * each level. The source buffer must stay in place while the copier is used, since its addresses
 * are the keys, and the recorded offsets mean nothing outside builder_.
 */
#include "qymodel_table_copy.h"

#include <memory>
#include <string>
#include <vector>

#include "qymodel_fatal.h"

namespace qymodel {

// The type is part of the key because one address may be reached as two different types, and the
// offset of one must not be returned for the other. `offset` is left untouched on a miss.
bool TableCopier::find(const Key& key, flatbuffers::uoffset_t* offset) const {
  auto it = copied_.find(key);
  if (it == copied_.end()) return false;
  *offset = it->second;
  return true;
}

void TableCopier::remember(const Key& key, flatbuffers::uoffset_t offset) {
  copied_.emplace(key, offset);
  // The size is tested after the object has been written, so the builder may pass the limit by one
  // object before the process ends. GetSize also counts what others have written to the same
  // builder.
  if (uint64_t(builder_.GetSize()) > size_limit_) {
    QYMODEL_FATAL("the upgraded model would exceed " + std::to_string(size_limit_) +
                  " bytes; the model file is broken.");
  }
}

template <typename T>
flatbuffers::Offset<T> TableCopier::copy(const T* table) {
  if (table == nullptr) return 0;
  const Key key{table, &typeid(T)};
  flatbuffers::uoffset_t offset = 0;
  if (find(key, &offset)) return flatbuffers::Offset<T>(offset);
  // Overload resolution picks the build written for this type if there is one, and the generic
  // template otherwise. The children are finished inside it, before the parent's table is opened.
  flatbuffers::Offset<T> built = build(table);
  remember(key, built.o);
  return built;
}

template <typename T>
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>> TableCopier::copy_list(
    const flatbuffers::Vector<flatbuffers::Offset<T>>* list, bool required) {
  using ListOffset = flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<T>>>;
  if (list == nullptr || list->size() == 0) {
    if (!required) return 0;
    // An empty required list is written anew on each call and is not remembered.
    return builder_.CreateVector(std::vector<flatbuffers::Offset<T>>());
  }
  // The key uses the type of the list, not of its elements, which keeps it apart from the keys
  // made by copy.
  const Key key{list, &typeid(ListOffset)};
  flatbuffers::uoffset_t offset = 0;
  if (find(key, &offset)) return ListOffset(offset);
  std::vector<flatbuffers::Offset<T>> offsets;
  offsets.reserve(list->size());
  // A repeated element is found again by copy: a list naming one tensor 700 times builds it once
  // and stores 700 equal offsets. The elements come before the list because a vector can only
  // refer to objects already written.
  for (const T* table : *list) offsets.push_back(copy(table));
  ListOffset built = builder_.CreateVector(offsets);
  remember(key, built.o);
  return built;
}

// Copies a vector of plain numbers. An empty one is treated as absent, so the copy has no field
// where the source had an empty vector.
template <typename T>
flatbuffers::Offset<flatbuffers::Vector<T>> TableCopier::scalars(
    const flatbuffers::Vector<T>* vec) {
  if (vec == nullptr || vec->size() == 0) return 0;
  const Key key{vec, &typeid(flatbuffers::Vector<T>)};
  flatbuffers::uoffset_t offset = 0;
  if (find(key, &offset)) return flatbuffers::Offset<flatbuffers::Vector<T>>(offset);
  auto built = builder_.CreateVector(vec->data(), vec->size());
  remember(key, built.o);
  return built;
}

// An optional string that is absent or empty gives a null offset. A required one is always
// written: null becomes an empty string, and an empty one that is present is shared like other
// strings.
flatbuffers::Offset<flatbuffers::String> TableCopier::string(const flatbuffers::String* s,
                                                             bool required) {
  if (s == nullptr || (s->size() == 0 && !required)) {
    return required ? builder_.CreateString("") : 0;
  }
  const Key key{s, &typeid(flatbuffers::String)};
  flatbuffers::uoffset_t offset = 0;
  if (find(key, &offset)) return flatbuffers::Offset<flatbuffers::String>(offset);
  // Passing the length keeps zero bytes inside the string.
  auto built = builder_.CreateString(s->c_str(), s->size());
  remember(key, built.o);
  return built;
}

// CmdGroup and StageIR come through here. UnPack returns an object the caller owns, hence the
// unique_ptr. If such a type gains a string, vector or child table, it needs its own overload,
// because Pack would write that part again for each parent.
template <typename T>
flatbuffers::Offset<T> TableCopier::build(const T* table) {
  std::unique_ptr<typename T::NativeTableType> native(table->UnPack());
  return T::Pack(builder_, native.get());
}

flatbuffers::Offset<Shape> TableCopier::build(const Shape* s) {
  return CreateShape(builder_, scalars(s->dim()));
}

// The Binary is passed on by pointer and stored inline with the same start and size; the blob
// itself is not touched.
flatbuffers::Offset<CoeffMem> TableCopier::build(const CoeffMem* c) {
  return CreateCoeffMem(builder_, c->address(), scalars(c->check_code()), c->binary_coeff());
}

// Children are built in separate statements because C++ leaves the order of function arguments
// open, and that order decides the layout of the bytes written.
flatbuffers::Offset<CpuConst> TableCopier::build(const CpuConst* c) {
  auto name = string(c->name(), false);
  auto check_code = scalars(c->check_code());
  return CreateCpuConst(builder_, name, c->const_data(), check_code);
}

flatbuffers::Offset<OutputFrom> TableCopier::build(const OutputFrom* o) {
  return CreateOutputFrom(builder_, scalars(o->indice()));
}

flatbuffers::Offset<SwitchParam> TableCopier::build(const SwitchParam* p) {
  auto from = scalars(p->output_from());
  auto branch = scalars(p->output_branch());
  return CreateSwitchParam(builder_, from, branch);
}

// The arguments are matched by position, here and in the other Create calls. A field added to the
// schema is lost in the copy until it is added here by hand.
flatbuffers::Offset<Tensor> TableCopier::build(const Tensor* t) {
  auto name = string(t->name(), true);
  auto shape = copy_list(t->shape());
  return CreateTensor(builder_, name, t->data_type(), t->gmem_stmode(), t->device_addr(),
                      t->size(), shape, t->mem_type(), t->scale(), t->cpu_addr(), t->pad_h(),
                      t->zero_point());
}

flatbuffers::Offset<CpuParam> TableCopier::build(const CpuParam* p) {
  auto consts = copy_list(p->cpu_const());
  return CreateCpuParam(builder_, p->op_type(), p->binary_param(), consts);
}

flatbuffers::Offset<MergeParam> TableCopier::build(const MergeParam* p) {
  return CreateMergeParam(builder_, copy_list(p->output_from()));
}

// The optional children may be absent: copy and copy_list then give a null offset, and the new
// table simply lacks the field.
flatbuffers::Offset<SubNet> TableCopier::build(const SubNet* s) {
  auto cmd_group = copy_list(s->cmd_group());
  auto cpu_param = copy_list(s->cpu_param());
  auto input_tensor = copy_list(s->input_tensor());
  auto output_tensor = copy_list(s->output_tensor());
  auto next_ids = scalars(s->next_subnet_ids());
  auto merge = copy(s->merge_param());
  auto sw = copy(s->switch_param());
  return CreateSubNet(builder_, s->subnet_mode(), cmd_group, cpu_param, input_tensor,
                      output_tensor, s->is_dynamic(), s->ir_offset(), s->ir_len(), s->n_dynamic(),
                      s->h_w_dynamic(), s->id(), next_ids, merge, sw);
}

// Used for a net that already has stages but still carries static entries; they are copied in
// their old form and not upgraded.
flatbuffers::Offset<NetStatic> TableCopier::build(const NetStatic* n) {
  auto input_tensor = copy_list(n->input_tensor(), true);
  auto output_tensor = copy_list(n->output_tensor(), true);
  auto cmd_group = copy_list(n->cmd_group());
  auto coeff_mem = copy(n->coeff_mem());
  auto sub_net = copy_list(n->sub_net());
  return CreateNetStatic(builder_, input_tensor, output_tensor, cmd_group, n->ctx_addr(),
                         n->ctx_size(), coeff_mem, sub_net, n->net_profile());
}

flatbuffers::Offset<NetDynamic> TableCopier::build(const NetDynamic* n) {
  auto input_tensor = copy_list(n->input_tensor(), true);
  auto output_tensor = copy_list(n->output_tensor(), true);
  auto stage_ir = copy_list(n->stage_ir());
  auto coeff_mem = copy(n->coeff_mem());
  auto sub_net = copy_list(n->sub_net());
  return CreateNetDynamic(builder_, input_tensor, output_tensor, n->n_dynamic(),
                          n->h_w_dynamic(), stage_ir, n->binary_ir(), n->ctx_addr(),
                          n->ctx_size(), coeff_mem, sub_net);
}

// The two tensor lists are required by the schema, so they are written even when empty; the other
// lists are dropped in that case.
flatbuffers::Offset<NetParameter> TableCopier::build(const NetParameter* p) {
  auto input_tensor = copy_list(p->input_tensor(), true);
  auto output_tensor = copy_list(p->output_tensor(), true);
  auto coeff_mem = copy(p->coeff_mem());
  auto cmd_group = copy_list(p->cmd_group());
  auto stage_ir = copy_list(p->stage_ir());
  auto sub_net = copy_list(p->sub_net());
  auto ctx_sizes = scalars(p->ctx_sizes());
  return CreateNetParameter(builder_, input_tensor, output_tensor, p->ctx_addr(), p->ctx_size(),
                            coeff_mem, p->is_dynamic(), p->n_dynamic(), p->h_w_dynamic(),
                            cmd_group, p->net_profile(), stage_ir, p->binary_ir(), sub_net,
                            p->cpu_mem_size(), ctx_sizes, p->net_stat());
}

flatbuffers::Offset<Net> TableCopier::build(const Net* n) {
  auto name = string(n->name(), true);
  auto net_static = copy_list(n->net_static());
  auto net_dynamic = copy_list(n->net_dynamic());
  auto parameter = copy_list(n->parameter());
  return CreateNet(builder_, name, net_static, net_dynamic, parameter);
}

// The instances the reader needs.
template flatbuffers::Offset<Net> TableCopier::copy(const Net*);
// The template bodies are in this source file, so a call from another one links only for the types
// listed here. A new kind of call needs its own line.
template flatbuffers::Offset<CoeffMem> TableCopier::copy(const CoeffMem*);
template flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<Tensor>>>
TableCopier::copy_list(const flatbuffers::Vector<flatbuffers::Offset<Tensor>>*, bool);
template flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<CmdGroup>>>
TableCopier::copy_list(const flatbuffers::Vector<flatbuffers::Offset<CmdGroup>>*, bool);
template flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<StageIR>>>
TableCopier::copy_list(const flatbuffers::Vector<flatbuffers::Offset<StageIR>>*, bool);
template flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<SubNet>>>
TableCopier::copy_list(const flatbuffers::Vector<flatbuffers::Offset<SubNet>>*, bool);

}  // namespace qymodel
