#include "graph/qycompiler_basics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "qycompiler_log.h"

namespace qycompiler {

namespace {

uint64_t host_mem_bytes(int64_t count, DATA_TYPE_T dtype) {
  const int64_t len = get_type_len(dtype);
  QY_ASSERT(count >= 0, "host data element count %lld is negative", static_cast<long long>(count));
  QY_ASSERT(len == 0 || count <= std::numeric_limits<int64_t>::max() / len,
            "host data of %lld elements of %d bytes is too large", static_cast<long long>(count),
            static_cast<int>(len));
  return static_cast<uint64_t>(count * len);
}

// Buffers of a page or more start on a page: the C model can then take a
// coefficient's pages over instead of copying them into its memory.
constexpr uint64_t kPageAligned = 4096;

uint8_t* new_host_buffer(uint64_t bytes) {
  if (bytes == 0) return nullptr;
  uint8_t* buffer =
      bytes >= kPageAligned
          ? static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(kPageAligned),
                                                   std::nothrow))
          : new (std::nothrow) uint8_t[bytes];
  QY_ASSERT(buffer != nullptr, "cannot allocate %llu bytes of host data",
            static_cast<unsigned long long>(bytes));
  return buffer;
}

void delete_host_buffer(uint8_t* buffer, uint64_t bytes) {
  if (buffer == nullptr) return;
  if (bytes >= kPageAligned) {
    ::operator delete[](buffer, std::align_val_t(kPageAligned));
  } else {
    delete[] buffer;
  }
}

}  // namespace

// ---- HostMem ----

HostMem::~HostMem() { release(); }

HostMem::HostMem(const HostMem& other) : dtype_(other.dtype_) {
  data_ = new_host_buffer(other.mem_size_);
  if (data_ != nullptr) memcpy(data_, other.data_, other.mem_size_);
  mem_size_ = other.mem_size_;
}

HostMem& HostMem::operator=(const HostMem& other) {
  if (this == &other) return *this;
  uint8_t* buffer = new_host_buffer(other.mem_size_);
  if (buffer != nullptr) memcpy(buffer, other.data_, other.mem_size_);
  install(buffer, other.mem_size_, other.dtype_);
  return *this;
}

HostMem::HostMem(HostMem&& other) noexcept
    : mem_size_(other.mem_size_),
      data_(other.data_),
      dtype_(other.dtype_),
      detached_(other.detached_),
      adopted_(other.adopted_) {
  other.data_ = nullptr;
  other.mem_size_ = 0;
  other.adopted_ = false;
}

HostMem& HostMem::operator=(HostMem&& other) noexcept {
  if (this == &other) return *this;
  release();
  mem_size_ = other.mem_size_;
  data_ = other.data_;
  dtype_ = other.dtype_;
  detached_ = other.detached_;
  adopted_ = other.adopted_;
  other.data_ = nullptr;
  other.mem_size_ = 0;
  other.adopted_ = false;
  return *this;
}

namespace {

// The owners of adopted and shared buffers, by the buffer's address, and
// how many holders still hold each.
struct buffer_owner {
  void (*release)(void*);
  void* context;
  int holders;
};

// A holder's own buffer once a second holder shares it.
struct own_buffer {
  uint8_t* data;
  uint64_t bytes;
};
void release_own_buffer(void* context) {
  own_buffer* b = static_cast<own_buffer*>(context);
  delete_host_buffer(b->data, b->bytes);
  delete b;
}
std::mutex& owners_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<const void*, buffer_owner>& owners() {
  static auto* o = new std::unordered_map<const void*, buffer_owner>;
  return *o;
}

}  // namespace

void HostMem::release() {
  if (adopted_) {
    buffer_owner owner{nullptr, nullptr, 0};
    {
      std::lock_guard<std::mutex> lock(owners_lock());
      const auto it = owners().find(data_);
      if (it != owners().end() && --it->second.holders <= 0) {
        owner = it->second;
        owners().erase(it);
      }
    }
    if (!detached_ && owner.release != nullptr) owner.release(owner.context);
  } else if (!detached_) {
    delete_host_buffer(data_, mem_size_);
  }
  data_ = nullptr;
  adopted_ = false;
}

// The new buffer is always the holder's own, also after a detached one.
void HostMem::install(uint8_t* buffer, uint64_t bytes, DATA_TYPE_T dtype) {
  release();
  data_ = buffer;
  mem_size_ = bytes;
  dtype_ = dtype;
  detached_ = false;
}

void HostMem::adopt(void* data, uint64_t bytes, DATA_TYPE_T dtype, void (*release)(void*),
                    void* context) {
  install(static_cast<uint8_t*>(data), bytes, dtype);
  if (data == nullptr) {
    if (release != nullptr) release(context);
    return;
  }
  std::lock_guard<std::mutex> lock(owners_lock());
  owners()[data] = {release, context, 1};
  adopted_ = true;
}

void HostMem::share(HostMem& other) {
  if (&other == this || data_ == other.data_) return;
  if (other.data_ == nullptr || other.mem_size_ == 0) {
    free();
    dtype_ = other.dtype_;
    return;
  }
  release();
  mem_size_ = other.mem_size_;
  dtype_ = other.dtype_;
  detached_ = other.detached_;
  data_ = other.data_;
  // A detached buffer is someone else's: both holders only look at it.
  if (detached_) return;
  std::lock_guard<std::mutex> lock(owners_lock());
  if (!other.adopted_) {
    owners()[other.data_] = {&release_own_buffer, new own_buffer{other.data_, other.mem_size_}, 1};
    other.adopted_ = true;
  }
  ++owners()[data_].holders;
  adopted_ = true;
}

void HostMem::detach() {
  detached_ = true;
  if (!adopted_) return;
  std::lock_guard<std::mutex> lock(owners_lock());
  const auto it = owners().find(data_);
  if (it == owners().end()) return;
  // A shared buffer of a holder's own: its record goes now, the bytes stay
  // with whoever took them.
  if (it->second.release == &release_own_buffer)
    delete static_cast<own_buffer*>(it->second.context);
  it->second.release = nullptr;
  it->second.context = nullptr;
}

void HostMem::alloc(int64_t count, DATA_TYPE_T dtype) {
  const uint64_t bytes = host_mem_bytes(count, dtype);
  if (bytes == mem_size_ && !adopted_) return;
  uint8_t* buffer = new_host_buffer(bytes);
  // An adopted buffer of that size is copied into one of the holder's own.
  if (bytes == mem_size_ && buffer != nullptr) memcpy(buffer, data_, bytes);
  install(buffer, bytes, bytes == mem_size_ ? dtype_ : dtype);
}

void HostMem::raw_assign(const void* src, int64_t count, DATA_TYPE_T dtype) {
  const uint64_t bytes = host_mem_bytes(count, dtype);
  if (bytes != mem_size_ || adopted_) {
    // Filled before the old buffer goes: src may point into it.
    uint8_t* buffer = new_host_buffer(bytes);
    if (buffer != nullptr) {
      if (src != nullptr) {
        memcpy(buffer, src, bytes);
      } else {
        memset(buffer, 0, bytes);
      }
    }
    install(buffer, bytes, dtype);
    return;
  }
  if (bytes != 0) {
    if (src != nullptr) {
      memmove(data_, src, bytes);
    } else {
      memset(data_, 0, bytes);
    }
  }
  dtype_ = dtype;
}

void HostMem::free() {
  release();
  dtype_ = DTYPE_INT32;
  mem_size_ = 0;
}

uint64_t HostMem::size() const {
  const int len = get_type_len(dtype_);
  return len > 0 ? mem_size_ / static_cast<uint64_t>(len) : 0;
}

int32_t& HostMem::operator[](uint64_t i) const {
  // A plain assertion in the C library's words, kept in release builds too.
  if (dtype_ != DTYPE_INT32) {
    fprintf(stderr, "%s:%d: %s: Assertion `dtype == DTYPE_INT32' failed.\n", __FILE__, __LINE__,
            __PRETTY_FUNCTION__);
    abort();
  }
  return reinterpret_cast<int32_t*>(data_)[i];
}

bool HostMem::operator==(const HostMem& other) const {
  if (mem_size_ != other.mem_size_) return false;
  return mem_size_ == 0 || memcmp(data_, other.data_, mem_size_) == 0;
}

// ---- tensor_param ----

namespace {

// Loops over shape entries stay inside the eight slots whatever dims holds.
int shape_entries(int dims) { return std::min(std::max(dims, 0), 8); }

}  // namespace

void tensor_param::init() {
  data_type = DTYPE_UNKNOWN;
  tensor_type = QYNET_TENSOR_UNKNOWN;
  dims = 4;
  std::fill(std::begin(shape), std::end(shape), 1);
  reshape_elem_num = 0;
  std::fill(std::begin(shape_dyn), std::end(shape_dyn), 1);
  elem_num_dyn = 0;
  global_mem = qycompiler_mem_info();
  cpu_mem_offset = 0;
  global_store_mode = STORE_MODE_1N;
  use_max_as_th = 1;
  const_flag = 0;
  local_mem_addr = -1;
  reserved_addr = -1;
  n_idx = n_slice = d_idx = d_slice = h_idx = h_slice = w_idx = w_slice = 0;
  h_slice_diff = 0;
  w_slice_diff = 0;
  st_by_concatway_flag = 0;
  concat_layer_id = 0;
  broadcast_channel_flag = 0;
}

int tensor_param::N() const { return dims <= 0 ? 1 : shape[0]; }

int tensor_param::C() const { return dims < 2 ? 1 : shape[1]; }

int tensor_param::H(group_type_t g) const {
  if (g == GROUP_3D && dims > 4) return shape[3];
  return dims < 3 ? 1 : shape[2];
}

int tensor_param::W(group_type_t g) const {
  const int first = (g == GROUP_3D && dims > 4) ? 4 : 3;
  int w = 1;
  for (int k = first; k < shape_entries(dims); ++k) w *= shape[k];
  return w;
}

int tensor_param::D(group_type_t g) const { return (g == GROUP_3D && dims > 4) ? shape[2] : 1; }

std::string tensor_param::toString() const {
  std::ostringstream os;
  os << "{";
  for (int i = 0; i < shape_entries(dims); ++i) os << (i ? "," : "") << shape[i];
  os << "}";
  return os.str();
}

tensor_param tensor_param_without_host_data(tensor_param& param) {
  HostMem values = std::move(param.host_mem);
  tensor_param desc = param;
  param.host_mem = std::move(values);
  return desc;
}

bool tensor_param_has_same_shape(const tensor_param& a, const tensor_param& b) {
  if (a.dims != b.dims) return false;
  return std::equal(a.shape, a.shape + shape_entries(a.dims), b.shape);
}

}  // namespace qycompiler
