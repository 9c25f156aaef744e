// libFuzzer target of the model reader. The reader ends the process on a
// broken model, so every input runs in a forked child (fork_per_input.h).
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "fork_per_input.h"
#include "qymodel_ctx.h"

namespace {

void read_blob(qymodel::ModelCtx& ctx, const qymodel::Binary* blob, size_t input_size) {
  if (blob == nullptr) return;
  // A blob larger than the input cannot lie inside its binary area: the
  // reader refuses it before writing anything.
  std::vector<uint8_t> buffer(blob->size() <= input_size ? size_t(blob->size()) : 1);
  ctx.read_binary(blob, buffer.data());
}

template <typename List, typename Fn>
void each(const List* list, Fn fn) {
  if (list == nullptr) return;
  for (auto item : *list) fn(item);
}

// A model may share one table from many places: each distinct tensor and
// shape is walked once, as the reader's own copy keeps them shared.
std::unordered_set<const void*> g_walked;

uint64_t walk_tensors(qymodel::ModelCtx& ctx,
                      const flatbuffers::Vector<flatbuffers::Offset<qymodel::Tensor>>* tensors) {
  uint64_t sum = 0;
  if (tensors == nullptr || !g_walked.insert(tensors).second) return sum;
  each(tensors, [&](const qymodel::Tensor* t) {
    if (!g_walked.insert(t).second) return;
    sum += t->name()->size() + ctx.get_tensor_buffer_size(t);
    each(t->shape(), [&](const qymodel::Shape* s) {
      if (g_walked.insert(s).second) each(s->dim(), [&](uint64_t d) { sum += d; });
    });
  });
  return sum;
}

void run_reader(const uint8_t* data, size_t size) {
  qymodel::ModelCtx ctx(data, size);
  uint64_t sum = 0;
  each(ctx.model()->net(), [&](const qymodel::Net* net) {
    sum += net->name()->size();
    each(net->parameter(), [&](const qymodel::NetParameter* p) {
      sum += walk_tensors(ctx, p->input_tensor()) + walk_tensors(ctx, p->output_tensor());
      if (p->coeff_mem() != nullptr) read_blob(ctx, p->coeff_mem()->binary_coeff(), size);
      read_blob(ctx, p->net_profile(), size);
      read_blob(ctx, p->binary_ir(), size);
      read_blob(ctx, p->net_stat(), size);
      each(p->cmd_group(), [&](const qymodel::CmdGroup* g) {
        read_blob(ctx, g->binary_bdc(), size);
        read_blob(ctx, g->binary_gdma(), size);
      });
      each(p->sub_net(), [&](const qymodel::SubNet* s) {
        sum += walk_tensors(ctx, s->input_tensor()) + walk_tensors(ctx, s->output_tensor());
        each(s->cmd_group(), [&](const qymodel::CmdGroup* g) {
          read_blob(ctx, g->binary_bdc(), size);
          read_blob(ctx, g->binary_gdma(), size);
        });
        each(s->cpu_param(), [&](const qymodel::CpuParam* c) {
          read_blob(ctx, c->binary_param(), size);
          each(c->cpu_const(), [&](const qymodel::CpuConst* k) { read_blob(ctx, k->const_data(), size); });
        });
      });
    });
  });
  qymodel::qymodel_mem_info_t info = ctx.get_qymodel_mem_info();
  sum += info.coeff_bytes + info.neuron_bytes;
  if (sum == 0x5eed) std::fputc('\0', stderr);  // keep the walk from being optimised away
}

}  // namespace

// A child that ends through a fatal report leaves its objects alive on
// purpose; that is not a leak of the reader.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qyfuzz::Target target{"qymodel_reader_fuzzer", run_reader, nullptr, nullptr};
  return qyfuzz::run_forked(target, data, size);
}
