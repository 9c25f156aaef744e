#include "qymodel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "qymodel_fatal.h"

namespace qymodel {
namespace {

using TensorVector = flatbuffers::Vector<flatbuffers::Offset<Tensor>>;

template <typename A, typename B>
std::string differ_text(const char* prefix, const A& a, const B& b) {
  std::ostringstream os;
  os << prefix << a << "] vs [" << b << "]";
  return os.str();
}

bool IsShapeSame(const Shape* a, const Shape* b) {
  uint32_t na = (a && a->dim()) ? a->dim()->size() : 0;
  uint32_t nb = (b && b->dim()) ? b->dim()->size() : 0;
  if (na != nb) return false;
  for (uint32_t i = 0; i < na; ++i) {
    if (a->dim()->Get(i) != b->dim()->Get(i)) return false;
  }
  return true;
}

uint32_t vector_size(const TensorVector* v) { return v ? v->size() : 0; }

std::string name_of(const Tensor* t) { return t->name() ? t->name()->str() : std::string(); }

}  // namespace

ModelGen::ModelGen(uint32_t reserve) : builder_(1024, nullptr, false, 8) {
  binary_.reserve(reserve);
}

ModelGen::~ModelGen() { builder_.Clear(); }

Binary ModelGen::WriteBinary(uint64_t size, const uint8_t* data) {
  QYMODEL_CHECK(size == 0 || data != nullptr, "data != NULL");
  for (const Binary& b : binary_vec_) {
    if (b.size() != size) continue;
    if (size == 0 || std::memcmp(binary_.data() + b.start(), data, size) == 0) return b;
  }
  // The header stores the area's size in 32 bits.
  if (size > std::numeric_limits<uint32_t>::max() - binary_.size()) {
    QYMODEL_FATAL("binary area exceeds 4 GiB: " + std::to_string(binary_.size()) + " + " +
                  std::to_string(size) + " bytes");
  }
  uint64_t start = binary_.size();
  binary_.insert(binary_.end(), data, data + size);
  dirty_end_ = std::max<uint64_t>(dirty_end_, binary_.size());
  binary_vec_.emplace_back(start, size);
  return binary_vec_.back();
}

Binary ModelGen::WriteBinary(uint64_t size, const std::function<void(uint8_t*)>& fill) {
  if (size > std::numeric_limits<uint32_t>::max() - binary_.size()) {
    // Too large to append: only an equal earlier blob can take it, which the
    // pointer form finds (or it reports the size).
    std::vector<uint8_t> staged(size);
    fill(staged.data());
    return WriteBinary(size, staged.data());
  }
  const uint64_t start = binary_.size();
  const uint8_t* const block = binary_.data();
  binary_.resize(start + size);
  // A new block is zero past the bytes moved into it; in the old one only
  // what a dropped blob wrote needs zeroing.
  if (binary_.data() != block) dirty_end_ = start;
  if (dirty_end_ > start) {
    std::memset(binary_.data() + start, 0, std::min(dirty_end_, start + size) - start);
  }
  fill(binary_.data() + start);
  dirty_end_ = std::max(dirty_end_, start + size);
  for (const Binary& b : binary_vec_) {
    if (b.size() != size) continue;
    if (size == 0 || std::memcmp(binary_.data() + b.start(), binary_.data() + start, size) == 0) {
      binary_.resize(start);
      return b;
    }
  }
  binary_vec_.emplace_back(start, size);
  return binary_vec_.back();
}

void ModelGen::AddChip(const std::string& arch_name) {
  QYMODEL_CHECK(!arch_name.empty(), "!arch_name.empty()");
  chip_ = arch_name;
}

bool ModelGen::IsTensorConflict(const TensorVector* a, const TensorVector* b) {
  uint32_t count = vector_size(a);
  if (count != vector_size(b)) {
    QYMODEL_ERROR(differ_text("tensor size is not the same, [", count, vector_size(b)));
    return true;
  }
  bool all_shapes_same = true;
  for (uint32_t i = 0; i < count; ++i) {
    const Tensor* ta = a->Get(i);
    const Tensor* tb = b->Get(i);
    if (name_of(ta) != name_of(tb)) {
      QYMODEL_ERROR(differ_text("tensor name is not the same, [", name_of(ta), name_of(tb)));
      return true;
    }
    if (ta->data_type() != tb->data_type()) {
      QYMODEL_ERROR(
          differ_text("tensor type is not the same, [", ta->data_type(), tb->data_type()));
      return true;
    }
    if (!(ta->scale() == tb->scale())) {
      QYMODEL_ERROR(differ_text("tensor scale is not the same, [", ta->scale(), tb->scale()));
      return true;
    }
    if (ta->zero_point() != tb->zero_point()) {
      QYMODEL_ERROR(
          differ_text("tensor zero_point is not the same, [", ta->zero_point(), tb->zero_point()));
      return true;
    }
    uint32_t sa = ta->shape() ? ta->shape()->size() : 0;
    uint32_t sb = tb->shape() ? tb->shape()->size() : 0;
    if (sa != sb) {
      QYMODEL_ERROR(differ_text("tensor shape count is not the same, [", sa, sb));
      return true;
    }
    for (uint32_t s = 0; s < sa; ++s) {
      if (!IsShapeSame(ta->shape()->Get(s), tb->shape()->Get(s))) all_shapes_same = false;
    }
  }
  if (all_shapes_same) {
    QYMODEL_ERROR("tensor shape should not be the same");
    return true;
  }
  return false;
}

void ModelGen::AddNet(std::string net_name, const flatbuffers::Offset<NetParameter>& parameter,
                      uint32_t* net_idx, uint32_t* stage_idx) {
  QYMODEL_CHECK(net_name.empty() == false, "net_name.empty() == false");
  QYMODEL_CHECK(parameter.IsNull() == false, "parameter.IsNull() == false");
  QYMODEL_CHECK(!finished_, "model is already finished");
  auto stage_of = [this](const flatbuffers::Offset<NetParameter>& off) {
    return flatbuffers::GetTemporaryPointer(builder_, off);
  };
  const NetParameter* param = stage_of(parameter);
  if (param->ctx_size() > max_neuron_size_) max_neuron_size_ = param->ctx_size();

  size_t idx = 0;
  while (idx < nets_.size() && nets_[idx].name != net_name) ++idx;
  if (net_idx) *net_idx = uint32_t(idx);
  if (idx == nets_.size()) {
    nets_.push_back(NET_INFO_T{net_name, {parameter}});
    if (stage_idx) *stage_idx = 0;
    return;
  }

  NET_INFO_T& net = nets_[idx];
  auto several_subnets = [](const NetParameter* p) {
    return p->sub_net() != nullptr && p->sub_net()->size() > 1;
  };
  for (const auto& old_offset : net.parameter) {
    const NetParameter* old = stage_of(old_offset);
    if (old->is_dynamic() != param->is_dynamic()) {
      QYMODEL_FATAL("net[" + net_name + "] cannot has dynamic and static at the same time");
    }
    if (IsTensorConflict(old->input_tensor(), param->input_tensor())) {
      QYMODEL_FATAL("net[" + net_name + "] input tensors is conflict");
    }
    if (old->h_w_dynamic() != param->h_w_dynamic() || old->n_dynamic() != param->n_dynamic()) {
      QYMODEL_FATAL("net[" + net_name + "] dynamic is conflict.");
    }
    if (several_subnets(old) != several_subnets(param)) {
      QYMODEL_FATAL("net[" + net_name + "] sub net is conflict.");
    }
  }
  if (stage_idx) *stage_idx = uint32_t(net.parameter.size());
  net.parameter.push_back(parameter);
}

void ModelGen::AddNet(const flatbuffers::Offset<Net>& net) {
  QYMODEL_CHECK(net.IsNull() == false, "net.IsNull() == false");
  QYMODEL_CHECK(!finished_, "model is already finished");
  net_vec_.push_back(net);
}

uint64_t ModelGen::Finish() {
  QYMODEL_CHECK(!finished_, "model is already finished");
  for (const NET_INFO_T& net : nets_) {
    QYMODEL_CHECK(!net.parameter.empty(), "parameter.IsNull() == false");
    auto parameter = builder_.CreateVector(net.parameter);
    auto name = builder_.CreateString(net.name);
    net_vec_.push_back(CreateNet(builder_, name, 0, 0, parameter));
  }
  QYMODEL_CHECK(!net_vec_.empty(), "there is no net");

  auto type = builder_.CreateString(QYMODEL_TYPE);
  auto version = builder_.CreateString(QYMODEL_VERSION);
  auto nets = builder_.CreateVector(net_vec_);
  auto chip = builder_.CreateString(chip_);
  std::time_t now = std::time(nullptr);
  char time_text[64] = {};
  if (ctime_r(&now, time_text) == nullptr) time_text[0] = '\0';
  auto time = builder_.CreateString(time_text);

  ModelBuilder model(builder_);
  model.add_chip(chip);
  model.add_type(type);
  model.add_time(time);
  model.add_version(version);
  model.add_net(nets);
  model.add_neuron_size(max_neuron_size_);
  builder_.Finish(model.Finish());
  finished_ = true;
  return sizeof(MODEL_HEADER_T) + uint64_t(builder_.GetSize()) + binary_.size();
}

void ModelGen::Finish(const std::string& filename) {
  Finish();
  Save(filename);
}

uint8_t* ModelGen::GetBufferPointer() const { return builder_.GetBufferPointer(); }

MODEL_HEADER_T ModelGen::MakeHeader() const {
  QYMODEL_CHECK(finished_, "model is not finished");
  MODEL_HEADER_T header;
  std::memset(&header, 0, sizeof(header));
  header.magic = QYMODEL_MAGIC;
  header.header_size = sizeof(MODEL_HEADER_T);
  header.flatbuffers_size = builder_.GetSize();
  // WriteBinary keeps the area below 4 GiB.
  header.binary_size = uint32_t(binary_.size());
  return header;
}

void ModelGen::Save(const std::string& filename) {
  QYMODEL_CHECK(!filename.empty(), "!filename.empty()");
  MODEL_HEADER_T header = MakeHeader();
  // Written beside the model and renamed over it: a link already at the
  // model's path is replaced, never written through, and a failed write
  // (a full disk) leaves neither a truncated model nor the temporary file.
  std::string tmp = filename + ".XXXXXX";
  const int fd = mkstemp(&tmp[0]);
  QYMODEL_CHECK(fd >= 0, "Save file[" + filename + "] failed.");
  bool ok = true;
  auto put = [&](const void* data, uint64_t size) {
    const char* p = static_cast<const char*>(data);
    while (ok && size != 0) {
      const ssize_t w = write(fd, p, std::min<uint64_t>(size, 1u << 30));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (!ok) break;
      p += w;
      size -= static_cast<uint64_t>(w);
    }
  };
  put(&header, sizeof(header));
  put(builder_.GetBufferPointer(), builder_.GetSize());
  put(binary_.data(), binary_.size());
  ok = fchmod(fd, 0644) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), filename.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  QYMODEL_CHECK(ok, "Save file[" + filename + "] failed.");
}

void ModelGen::Save(void* buffer) {
  QYMODEL_CHECK(buffer != nullptr, "buffer != NULL");
  MODEL_HEADER_T header = MakeHeader();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, &header, sizeof(header));
  std::memcpy(out + header.header_size, builder_.GetBufferPointer(), builder_.GetSize());
  if (!binary_.empty()) {
    std::memcpy(out + header.header_size + builder_.GetSize(), binary_.data(), binary_.size());
  }
}

}  // namespace qymodel
