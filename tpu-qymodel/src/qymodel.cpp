#include "qymodel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "qymodel_fatal.h"
#include "qymodel_blob_runs.h"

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

namespace {

// A run of a blob's bytes; null bytes stand for zeros.
struct Chunk {
  const uint8_t* bytes;
  uint64_t size;
};
using Chunks = std::vector<Chunk>;

constexpr uint64_t kZeroBlock = 1 << 16;
const uint8_t kZeros[kZeroBlock] = {};

bool all_zero(const uint8_t* bytes, uint64_t size) {
  for (uint64_t done = 0; done < size; done += kZeroBlock) {
    if (std::memcmp(bytes + done, kZeros, std::min(kZeroBlock, size - done)) != 0) return false;
  }
  return true;
}

Chunks chunks_of_pieces(uint64_t size, const std::vector<BinaryPiece>& pieces) {
  Chunks chunks;
  uint64_t at = 0;
  for (const BinaryPiece& p : pieces) {
    if (p.size == 0) continue;
    if (p.offset > at) chunks.push_back({nullptr, p.offset - at});
    chunks.push_back({p.data, p.size});
    at = p.offset + p.size;
  }
  if (size > at) chunks.push_back({nullptr, size - at});
  return chunks;
}

template <typename Blob>
Chunks chunks_of(const uint8_t* owned_bytes, const Blob& blob, uint64_t borrowed) {
  if (blob.owned != borrowed) {
    if (blob.binary.size() == 0) return {};
    return {{owned_bytes + blob.owned, blob.binary.size()}};
  }
  return chunks_of_pieces(blob.binary.size(), blob.pieces);
}

// Whether two runs of chunks of the same total size hold the same bytes.
bool same_bytes(const Chunks& a, const Chunks& b) {
  size_t i = 0, j = 0;
  uint64_t in_a = 0, in_b = 0;  // bytes of a[i] and b[j] already compared
  while (i < a.size() && j < b.size()) {
    const uint64_t n = std::min(a[i].size - in_a, b[j].size - in_b);
    const uint8_t* pa = a[i].bytes ? a[i].bytes + in_a : nullptr;
    const uint8_t* pb = b[j].bytes ? b[j].bytes + in_b : nullptr;
    if (pa != pb) {
      if (pa == nullptr || pb == nullptr) {
        if (!all_zero(pa ? pa : pb, n)) return false;
      } else if (std::memcmp(pa, pb, n) != 0) {
        return false;
      }
    }
    in_a += n;
    in_b += n;
    if (in_a == a[i].size) ++i, in_a = 0;
    if (in_b == b[j].size) ++j, in_b = 0;
  }
  return true;
}

// Writes runs of bytes to a file descriptor, many to a system call.
class ChunkWriter {
 public:
  explicit ChunkWriter(int fd) : fd_(fd) {}
  bool ok() const { return ok_; }
  // Why a write failed (an errno), once ok() is false.
  int err() const { return err_; }

  void add(const uint8_t* bytes, uint64_t size) {
    if (bytes == nullptr) {
      for (uint64_t done = 0; done < size; done += kZeroBlock) {
        push(kZeros, std::min(kZeroBlock, size - done));
      }
    } else if (size > 0) {
      push(bytes, size);
    }
  }

  void flush() {
    size_t first = 0;
    while (ok_ && first < iov_.size()) {
      const int count = int(std::min<size_t>(iov_.size() - first, kMaxIov));
      const ssize_t w = writev(fd_, iov_.data() + first, count);
      if (w < 0 && errno == EINTR) continue;
      ok_ = w > 0;
      if (!ok_) {
        err_ = w < 0 ? errno : ENOSPC;
        break;
      }
      // Skip what went out; a short write leaves part of one run.
      uint64_t left = uint64_t(w);
      while (left > 0 && left >= iov_[first].iov_len) left -= iov_[first++].iov_len;
      if (left > 0) {
        iov_[first].iov_base = static_cast<uint8_t*>(iov_[first].iov_base) + left;
        iov_[first].iov_len -= left;
      }
    }
    iov_.clear();
  }

 private:
  static constexpr size_t kMaxIov = 1024;
  // One system call writes at most about 2 GiB.
  static constexpr uint64_t kMaxRun = uint64_t(1) << 30;

  void push(const uint8_t* bytes, uint64_t size) {
    while (size > 0) {
      const uint64_t n = std::min(size, kMaxRun);
      iovec* last = iov_.empty() ? nullptr : &iov_.back();
      if (last != nullptr && static_cast<const uint8_t*>(last->iov_base) + last->iov_len == bytes &&
          last->iov_len + n <= kMaxRun) {
        last->iov_len += n;  // adjacent in memory: one run
      } else {
        iov_.push_back(iovec{const_cast<uint8_t*>(bytes), size_t(n)});
        if (iov_.size() >= kMaxIov) flush();
      }
      bytes += n;
      size -= n;
    }
  }

  int fd_;
  bool ok_ = true;
  int err_ = 0;
  std::vector<iovec> iov_;
};

}  // namespace

Binary ModelGen::WriteBinary(uint64_t size, const uint8_t* data) {
  QYMODEL_CHECK(size == 0 || data != nullptr, "data != NULL");
  const Chunks bytes = size == 0 ? Chunks() : Chunks{{data, size}};
  for (const StoredBlob& b : blobs_) {
    if (b.binary.size() != size) continue;
    if (same_bytes(chunks_of(binary_.data(), b, kBorrowed), bytes)) return b.binary;
  }
  // The header stores the area's size in 32 bits.
  if (size > std::numeric_limits<uint32_t>::max() - area_size_) {
    QYMODEL_FATAL("binary area exceeds 4 GiB: " + std::to_string(area_size_) + " + " +
                  std::to_string(size) + " bytes");
  }
  const uint64_t owned = binary_.size();
  binary_.insert(binary_.end(), data, data + size);
  dirty_end_ = std::max<uint64_t>(dirty_end_, binary_.size());
  blobs_.push_back(StoredBlob{Binary(area_size_, size), owned, {}});
  area_size_ += size;
  return blobs_.back().binary;
}

Binary ModelGen::WriteBinary(uint64_t size, const std::function<void(uint8_t*)>& fill) {
  if (size > std::numeric_limits<uint32_t>::max() - area_size_) {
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
  const Chunks bytes = size == 0 ? Chunks() : Chunks{{binary_.data() + start, size}};
  for (const StoredBlob& b : blobs_) {
    if (b.binary.size() != size) continue;
    if (same_bytes(chunks_of(binary_.data(), b, kBorrowed), bytes)) {
      binary_.resize(start);
      return b.binary;
    }
  }
  blobs_.push_back(StoredBlob{Binary(area_size_, size), start, {}});
  area_size_ += size;
  return blobs_.back().binary;
}

Binary ModelGen::WriteBinary(uint64_t size, const std::vector<BinaryPiece>& pieces) {
  check_pieces(size, pieces);
  const Chunks bytes = chunks_of_pieces(size, pieces);
  for (const StoredBlob& b : blobs_) {
    if (b.binary.size() != size) continue;
    if (same_bytes(chunks_of(binary_.data(), b, kBorrowed), bytes)) return b.binary;
  }
  if (size > std::numeric_limits<uint32_t>::max() - area_size_) {
    QYMODEL_FATAL("binary area exceeds 4 GiB: " + std::to_string(area_size_) + " + " +
                  std::to_string(size) + " bytes");
  }
  blobs_.push_back(StoredBlob{Binary(area_size_, size), kBorrowed, pieces});
  area_size_ += size;
  return blobs_.back().binary;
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
  return sizeof(MODEL_HEADER_T) + uint64_t(builder_.GetSize()) + area_size_;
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
  header.binary_size = uint32_t(area_size_);
  return header;
}

namespace {

// The models saved while saves are held: files without a name, by the name
// each is to take.
struct HeldSave {
  std::string filename;
  int fd;
};
std::mutex& held_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<HeldSave>& held_saves() {
  static auto* saves = new std::vector<HeldSave>;
  return *saves;
}
bool g_hold_saves = false;

std::string folder_of(const std::string& filename) {
  const size_t slash = filename.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : filename.substr(0, slash);
}

// Copies all of `in` into `out`, inside the kernel where it can.
bool copy_whole(int in, int out) {
  off_t from = 0;
  for (;;) {
    const ssize_t n = copy_file_range(in, &from, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    const ssize_t n = pread(in, buf.data(), buf.size(), from);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    from += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Gives the file without a name open as `fd` the name `filename`: linked in
// under a fresh name and renamed over the place (a link already there is
// replaced, never followed). Where the system cannot link it (no /proc),
// its bytes are copied into a new file renamed into place.
bool name_held_file(int fd, const std::string& filename) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string tmp = filename + ".XXXXXX";
    const int probe = mkstemp(&tmp[0]);
    if (probe < 0) break;
    close(probe);
    unlink(tmp.c_str());
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (rename(tmp.c_str(), filename.c_str()) == 0) return true;
      const int err = errno;
      unlink(tmp.c_str());
      errno = err;
      return false;
    }
    if (errno != EEXIST) break;  // the fresh name was taken meanwhile: another one
  }
  std::string tmp = filename + ".XXXXXX";
  const int out = mkstemp(&tmp[0]);
  if (out < 0) return false;
  bool ok = copy_whole(fd, out);
  int err = errno;
  ok = fchmod(out, 0644) == 0 && ok;
  ok = close(out) == 0 && ok;
  if (ok && rename(tmp.c_str(), filename.c_str()) != 0) ok = false;
  if (!ok) {
    err = errno ? errno : err;
    unlink(tmp.c_str());
    errno = err;
  }
  return ok;
}

}  // namespace

namespace {
std::atomic<int> g_save_error{0};
}  // namespace

int LastSaveError() { return g_save_error.load(); }

void HoldSaves(bool hold) {
  std::lock_guard<std::mutex> lock(held_lock());
  g_hold_saves = hold;
}

bool NameHeldSaves(std::string* failed) {
  std::lock_guard<std::mutex> lock(held_lock());
  auto& saves = held_saves();
  while (!saves.empty()) {
    const HeldSave save = saves.front();
    saves.erase(saves.begin());
    const bool ok = name_held_file(save.fd, save.filename);
    const int err = errno;
    close(save.fd);
    if (!ok) {
      if (failed != nullptr) *failed = save.filename;
      errno = err;
      return false;
    }
  }
  return true;
}

void ModelGen::Save(const std::string& filename) {
  QYMODEL_CHECK(!filename.empty(), "!filename.empty()");
  MODEL_HEADER_T header = MakeHeader();
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(held_lock());
    hold = g_hold_saves;
  }
  // Held: a file without a name in the model's folder, named only once the
  // program's later steps have succeeded. Else written beside the model and
  // renamed over it: a link already at the model's path is replaced, never
  // written through, and a failed write (a full disk) leaves neither a
  // truncated model nor the temporary file.
  int fd = -1;
  std::string tmp;
  if (hold) fd = open(folder_of(filename).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without files that have no name: a named one.
    hold = false;
    tmp = filename + ".XXXXXX";
    fd = mkstemp(&tmp[0]);
  }
  if (fd < 0) g_save_error = errno;
  QYMODEL_CHECK(fd >= 0, "Save file[" + filename + "] failed.");
  // Header, tables and every blob from where it is kept: the binary area is
  // never assembled in memory.
  ChunkWriter out(fd);
  out.add(reinterpret_cast<const uint8_t*>(&header), sizeof(header));
  out.add(builder_.GetBufferPointer(), builder_.GetSize());
  for (const StoredBlob& b : blobs_) {
    for (const Chunk& c : chunks_of(binary_.data(), b, kBorrowed)) out.add(c.bytes, c.size);
  }
  out.flush();
  bool ok = out.ok();
  int err = out.err();
  // The first step that failed says why.
  const auto step = [&](bool done) {
    if (!done && ok) err = errno;
    ok = ok && done;
  };
  step(fchmod(fd, 0644) == 0);
  if (hold) {
    // What the name held (an earlier model) goes now, as the rename would
    // have replaced it: no model is left at the name until this one is named.
    if (ok) step(unlink(filename.c_str()) == 0 || errno == ENOENT);
    if (!ok) {
      close(fd);
      g_save_error = err;
    }
    QYMODEL_CHECK(ok, "Save file[" + filename + "] failed.");
    std::lock_guard<std::mutex> lock(held_lock());
    for (HeldSave& save : held_saves()) {
      if (save.filename != filename) continue;
      close(save.fd);  // saved again: the later model takes the name
      save.fd = fd;
      return;
    }
    held_saves().push_back({filename, fd});
    return;
  }
  step(close(fd) == 0);
  if (ok) step(rename(tmp.c_str(), filename.c_str()) == 0);
  if (!ok) {
    unlink(tmp.c_str());
    g_save_error = err;
  }
  QYMODEL_CHECK(ok, "Save file[" + filename + "] failed.");
}

void ModelGen::Save(void* buffer) {
  QYMODEL_CHECK(buffer != nullptr, "buffer != NULL");
  MODEL_HEADER_T header = MakeHeader();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, &header, sizeof(header));
  std::memcpy(out + header.header_size, builder_.GetBufferPointer(), builder_.GetSize());
  out += header.header_size + builder_.GetSize();
  for (const StoredBlob& b : blobs_) {
    for (const Chunk& c : chunks_of(binary_.data(), b, kBorrowed)) {
      if (c.bytes != nullptr) {
        std::memcpy(out, c.bytes, c.size);
      } else {
        std::memset(out, 0, c.size);
      }
      out += c.size;
    }
  }
}

}  // namespace qymodel
