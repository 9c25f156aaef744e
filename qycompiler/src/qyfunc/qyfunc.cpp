/*
 * Binds the compiler to the backend library of one chip and forwards the common operations to it
 * by symbol name. The binding object, the loaded library and the bound arch are static, so one
 * chip at a time is bound for the whole process. acquire makes or shares the binding and counts
 * its users; the last release takes it down and unloads the library. Lookups go through a cache
 * kept by the library object. A library that cannot be loaded, or a required symbol that is
 * absent, ends the process.
 */
#include "qyfunc/qyfunc.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "interface/qycompiler_targets.h"
#include "qycompiler_core.h"
#include "qycompiler_library_dir.h"
#include "qycompiler_log.h"

namespace qycompiler {

// Its deleter is destroy_binding, so dropping the last reference also unloads the library held in
// lib.
std::shared_ptr<QYFunc> QYFunc::inst;
DynamicLibrary* QYFunc::lib = nullptr;

namespace {

// Compiler objects currently using the binding, and the chip it was made for.
int binding_users = 0;
qytpu_arch bound_arch = UNKNOWN_ARCH;

// dlerror hands out its text once and then forgets it, so call this once per failure and copy the
// result before the next loader call. Null becomes an empty string, which can be streamed to the
// log.
const char* loader_error() {
  const char* err = dlerror();
  return err != nullptr ? err : "";
}

// Beside libqycompiler first, then the loader's usual search by bare name.
std::string backend_library_path(const std::string& file_name) {
  std::string beside = beside_own_library(file_name);
  return beside.empty() ? file_name : beside;
}

// Set when the process ends, by an exit handler registered when the binding
// is first made (so it runs before the binding's static is destroyed). The
// backend is then left loaded, as the loader's own finalisation leaves it
// when this library is a shared object, also when the core is linked into a
// program: what the C model still holds stays reachable for a leak check at
// exit.
bool process_ending = false;

void mark_process_ending() { process_ending = true; }

// The object goes first, while the library is still loaded. Setting lib back to null lets lookups
// report that no library is bound and lets a later init start afresh.
void destroy_binding(QYFunc* object) {
  delete object;
  if (QYFunc::lib != nullptr && !process_ending) {
    delete QYFunc::lib;
    QYFunc::lib = nullptr;
  }
}

}  // namespace

// Grows at each load and each unload, so an address saved together with this number can be
// recognised as stale once the numbers differ.
std::atomic<uint64_t> DynamicLibrary::generation{0};

// Failure does not return to the caller: both failing paths exit, so a constructed object has an
// open handle.
DynamicLibrary::DynamicLibrary(const std::string& path_) : path(path_) {
  ++generation;
  handle = dlopen(path.c_str(), RTLD_LAZY);
  if (handle == nullptr) {
    // Copied at once, because the loader may overwrite its message before the second log line uses
    // it.
    const std::string why = loader_error();
    QYLOG(0) << "open " << path << " failed";
    QYLOG(0) << why;
    // A library that is there but cannot be loaded (too many open files,
    // no memory for it) says so last: it is not a missing backend.
    if (access(path.c_str(), F_OK) == 0) {
      QYLOG(0) << "cannot load the backend library " << path << ": " << why;
      exit(-1);
    }
    // Only the QY7104X backend is part of this tool chain: the last line
    // says which chip to name (a program's default chip may lack one).
    QYLOG(0) << "no backend library of this chip is installed; the tool chain installs "
                "libbackend_7104x.so: compile for the QY7104X (--target=QY7104X)";
    exit(-1);
  }
  struct link_map* map = nullptr;
  // For a bare name the loader chooses the file, so the log shows the path it really opened and
  // falls back to the requested name when that is not known.
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
      map->l_name[0] != '\0') {
    QYLOG(3) << "open backend library " << map->l_name;
  } else {
    QYLOG(3) << "open backend library " << path;
  }
}

// Addresses obtained through this object must not be called afterwards, since closing the handle
// may unmap their code.
DynamicLibrary::~DynamicLibrary() {
  ++generation;
  if (handle != nullptr) dlclose(handle);
}

// Misses are cached as well: a null from the first lookup is returned again without asking the
// loader. The cache belongs to this object, so a newly loaded library starts with an empty one.
void* DynamicLibrary::get_func_ptr(const std::string& name) {
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  void* address = dlsym(handle, name.c_str());
  cache.emplace(name, address);
  return address;
}

// Answers without binding anything: the name must map to a known arch, the arch must have a
// library name, and that file must be found beside the compiler library or be loadable through the
// loader's search.
bool target_backend_installed(const std::string& name) {
  const qytpu_arch arch = TPUInfo::arch_named(name);
  if (arch == UNKNOWN_ARCH) return false;
  const char* file_name = TPUInfo::backend_library(arch);
  if (file_name == nullptr || file_name[0] == '\0') return false;
  if (!beside_own_library(file_name).empty()) return true;
  // Found only by the loader's search (a library path the user set): ask
  // the loader, as the compile would.
  void* handle = dlopen(file_name, RTLD_LAZY | RTLD_LOCAL);
  // Reading the error here discards it, so a later failure report does not show the text of this
  // probe.
  if (handle == nullptr) {
    (void)dlerror();
    return false;
  }
  // Gives back only the reference taken by the probe; a library that is also open elsewhere stays
  // loaded.
  dlclose(handle);
  return true;
}

QYFunc::QYFunc() : similiarity(std::make_shared<VectorSimiliarity>()) {}

QYFunc::~QYFunc() = default;

// The assertion covers both a family nobody registered and a maker that returned null.
QYFunc* QYFunc::make_binding(const char* family) {
  const auto* maker = BindingRegistry::find(family);
  QYFunc* object = maker != nullptr ? (*maker)() : nullptr;
  QY_ASSERT(object != nullptr, "no backend binding of the family %s", family);
  return object;
}

// An existing binding is returned whatever arch is passed; acquire compares the chips before it
// calls here.
QYFunc* QYFunc::init(qytpu_arch arch) {
  if (inst) return inst.get();
  if (arch < QY7102 || arch >= UNKNOWN_ARCH)
    QY_ASSERT(0, "unknown chip arch %d", static_cast<int>(arch));
  const char* file_name = TPUInfo::backend_library(arch);
  QYFunc* object = make_binding(TPUInfo::backend_binding(arch));
  // Being a function static, the handler is registered once even when init runs again after a
  // deinit.
  static const bool ending_handler = std::atexit(mark_process_ending) == 0;
  (void)ending_handler;
  // inst is set before the library is loaded. If loading ends the process, the deleter runs at
  // exit with lib still null, which is why destroy_binding tests it.
  inst = std::shared_ptr<QYFunc>(object, destroy_binding);
  lib = new DynamicLibrary(backend_library_path(file_name));
  bound_arch = arch;
  VectorSimiliarity::get_env_tolerance();
  return inst.get();
}

QYFunc* QYFunc::instance() { return inst.get(); }

qytpu_arch QYFunc::bound_chip() { return bound_arch; }

// Plain pointers from instance or acquire must not be used after this. Zeroing the count turns any
// release still to come into a no-op.
void QYFunc::deinit() {
  inst.reset();
  binding_users = 0;
  bound_arch = UNKNOWN_ARCH;
}

// The chip check has to precede init, which would otherwise hand back the other chip's binding.
// Two objects for the same arch share one binding: the count goes to 2, the first release lowers
// it to 1, and the second reaches 0 and calls deinit.
QYFunc* QYFunc::acquire(qytpu_arch arch) {
  QY_ASSERT(!inst || bound_arch == arch,
            "the backend is bound to chip arch %d by another compiler object; a compiler "
            "object for arch %d cannot use the backend at the same time",
            static_cast<int>(bound_arch), static_cast<int>(arch));
  QYFunc* object = init(arch);
  ++binding_users;
  return object;
}

// With the count already at 0 this does nothing, so the count cannot become negative.
void QYFunc::release() {
  if (binding_users > 0 && --binding_users == 0) deinit();
}

// Null means either that no library is bound or that the symbol is absent. Use it for optional
// functions, and get_func_ptr_check where the caller cannot go on without one.
void* QYFunc::get_func_ptr(const std::string& name) {
  if (lib == nullptr) return nullptr;
  return lib->get_func_ptr(name);
}

// A backend without this function is left as it is. The pointer type comes from the declared
// function, so the call follows that declaration.
void QYFunc::follow_log_level_in_backend() {
  const auto set =
      reinterpret_cast<decltype(&::set_print_trace_enable)>(get_func_ptr("set_print_trace_enable"));
  if (set != nullptr) set(VLOG_IS_ON(4) ? 1 : 0);
}

// Does not return null: without a library or without the symbol it logs the reason and exits.
void* QYFunc::get_func_ptr_check(const std::string& name) {
  if (lib == nullptr) {
    QYLOG(0) << "dlsym " << name << " failed";
    QYLOG(0) << "no backend library is bound";
    exit(-1);
  }
  void* address = lib->get_func_ptr(name);
  if (address == nullptr) {
    QYLOG(0) << "dlsym " << name << " failed";
    // The cached null may come from an earlier lookup: ask once more for the text.
    dlerror();
    // The older text was cleared just before, so the message logged next belongs to this lookup.
    dlsym(lib->handle, name.c_str());
    QYLOG(0) << loader_error();
    exit(-1);
  }
  return address;
}

// ---------------------------------------------------------------------------
// Common behaviour of the per-chip operations.

void QYFunc::dl_cmodel_init(int node, uint64_t size) { QYFUNC_API(cmodel_init)(node, size); }

void QYFunc::dl_cmodel_deinit(int node) { QYFUNC_API(cmodel_deinit)(node); }

// The single-argument forms work on node 0; QYFunc7102 has its own versions with other argument
// lists.
void QYFunc::cmodel_init(uint64_t size) { dl_cmodel_init(0, size); }

void QYFunc::cmodel_deinit() { dl_cmodel_deinit(0); }

// Turns an absolute device address into a host pointer into the memory of node 0. If global memory
// started at 0x1000, address 0x1800 would give base + 0x800. The address must not lie below the
// start, since the subtraction is unsigned, and a chip must be bound for the start to be known.
uint8_t* QYFunc::get_global_memaddr(uint64_t device_addr) {
  uint8_t* base = static_cast<uint8_t*>(dl_get_global_memaddr(0));
  return base + (device_addr - TPUInfo::gmem_start_of(bound_arch));
}

// mem.offset is added as it stands, so it must already be relative to the start of global memory.
uint8_t* QYFunc::get_global_memaddr(const qycompiler_mem_info& mem) {
  return static_cast<uint8_t*>(dl_get_global_memaddr(0)) + mem.offset;
}

// The length comes from the device block, so src must hold at least dst.size bytes.
void QYFunc::qy_memcpy_s2d(const qycompiler_mem_info& dst, const void* src) {
  dl_host_dma_copy_s2d_cmodel(dst.address, src, dst.size, 0);
}

// Here the source block sets the length, and dst needs room for src.size bytes.
void QYFunc::qy_memcpy_d2s(void* dst, const qycompiler_mem_info& src) {
  dl_host_dma_copy_d2s_cmodel(dst, src.address, src.size, 0);
}

using local_mem_fn = void(void*, int, int, int, int, int, uint32_t, uint32_t, bool, bool);
using local_mem_fix_fn = void(void*, int, int, int, int, int, uint32_t, uint32_t, bool, bool,
                              uint32_t*, int);

void QYFunc::dl_get_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                          uint32_t offset, uint32_t npu_index, bool aligned,
                                          bool flag) {
  // A symbol found by name carries no type, so the signature given here must match the backend's
  // function exactly; the compiler cannot notice a difference.
  call_backend<local_mem_fn>("get_local_mem_tensor_data", data, n, c, h, w, node, offset, npu_index,
                             aligned, flag);
}

void QYFunc::dl_set_local_mem_tensor_data(void* data, int n, int c, int h, int w, int node,
                                          uint32_t offset, uint32_t npu_index, bool aligned,
                                          bool flag) {
  call_backend<local_mem_fn>("set_local_mem_tensor_data", data, n, c, h, w, node, offset, npu_index,
                             aligned, flag);
}

void QYFunc::dl_allow_atomic_cmodel_assert() { QYFUNC_API(allow_atomic_cmodel_assert)(); }

void QYFunc::dl_set_engine_order_check(bool) {}
void QYFunc::dl_forbid_atomic_cmodel_assert() { QYFUNC_API(forbid_atomic_cmodel_assert)(); }

// Empty by default, which lets Context::subnet_add_tpu call it without asking which chip is bound.
void QYFunc::dl_store_cmd_end() {}

void QYFunc::dl_set_cmd_len_ptr(void*, void*) {}

void QYFunc::dl_qy_stas_dump(void* node) { call_backend<void(void*)>("qy_stas_dump", node); }

void QYFunc::dl_qy_flops_dump(int64_t flops, void* node) {
  call_backend<void(int64_t, void*)>("qy_flops_dump", flops, node);
}

void QYFunc::dl_qy_stas_reset() { call_backend<void()>("qy_stas_reset"); }

void QYFunc::dl_qy_set_profile_dump(bool on) {
  call_backend<void(bool)>("qy_set_profile_dump", on);
}

void QYFunc::dl_qy_set_profile_path(const char* dir) {
  call_backend<void(const char*)>("qy_set_profile_path", dir);
}

// The untyped pointers must refer to real cmd_id_node objects, as they are cast without a check.
void QYFunc::dl_cmd_id_divide(void* node, void* out1, void* out2) {
  QYFUNC_API(cmd_id_divide)
  (static_cast<cmd_id_node*>(node), static_cast<cmd_id_node*>(out1),
   static_cast<cmd_id_node*>(out2));
}

void QYFunc::dl_cmd_id_merge(void* node, void* in1, void* in2) {
  QYFUNC_API(cmd_id_merge)
  (static_cast<cmd_id_node*>(node), static_cast<const cmd_id_node*>(in1),
   static_cast<const cmd_id_node*>(in2));
}

// Both arguments are ignored here; QYFunc7102 forwards them to its backend.
void QYFunc::dl_set_fw_profile(bool, FILE*) {}

void QYFunc::dl_get_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w, int node,
                                                uint32_t offset, uint32_t npu_index, bool aligned,
                                                bool flag, uint32_t* stride, int sign) {
  // Several neighbouring arguments share a type, so a swapped pair would still compile; keep the
  // order of local_mem_fix_fn, with stride and sign last.
  call_backend<local_mem_fix_fn>("get_local_mem_tensor_data_fix8b", data, n, c, h, w, node, offset,
                                 npu_index, aligned, flag, stride, sign);
}

void QYFunc::dl_get_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w, int node,
                                                 uint32_t offset, uint32_t npu_index, bool aligned,
                                                 bool flag, uint32_t* stride, int sign) {
  call_backend<local_mem_fix_fn>("get_local_mem_tensor_data_fix16b", data, n, c, h, w, node, offset,
                                 npu_index, aligned, flag, stride, sign);
}

void QYFunc::dl_set_local_mem_tensor_data_fix8b(void* data, int n, int c, int h, int w, int node,
                                                uint32_t offset, uint32_t npu_index, bool aligned,
                                                bool flag, uint32_t* stride, int sign) {
  call_backend<local_mem_fix_fn>("set_local_mem_tensor_data_fix8b", data, n, c, h, w, node, offset,
                                 npu_index, aligned, flag, stride, sign);
}

void QYFunc::dl_set_local_mem_tensor_data_fix16b(void* data, int n, int c, int h, int w, int node,
                                                 uint32_t offset, uint32_t npu_index, bool aligned,
                                                 bool flag, uint32_t* stride, int sign) {
  call_backend<local_mem_fix_fn>("set_local_mem_tensor_data_fix16b", data, n, c, h, w, node, offset,
                                 npu_index, aligned, flag, stride, sign);
}

void QYFunc::nodechip_dynamic_fullnet_compile_v2(const void*, uint64_t, int,
                                                 const fw_fullnet_tensor_info_t*, int,
                                                 fw_fullnet_tensor_info_t*, cmd_id_node*, uint64_t,
                                                 uint32_t, void volatile**, void volatile**) {
  // Reached when the bound chip's class has no version of its own; QYFunc7102 has one.
  QY_ASSERT(0, "Not supported for ARCH=%d", static_cast<int>(bound_arch));
}

void QYFunc::nodechip_dynamic_fullnet_compile(const void*, uint64_t, int,
                                              const fw_fullnet_tensor_info_t*, int,
                                              fw_fullnet_tensor_info_t*, cmd_id_node*, void**,
                                              void**) {
  QY_ASSERT(0, "Not supported for ARCH=%d", static_cast<int>(bound_arch));
}

void QYFunc::fill_device_word(uint64_t, uint32_t, cmd_id_node*) {
  QY_ASSERT(0, "Not supported for ARCH=%d", static_cast<int>(bound_arch));
}

void QYFunc::global_conv_data_split_fix8b(int, int, int, int, int, int, int, int, int, int, int,
                                          int, int, int, int, int[4]) {
  QY_ASSERT(0, "Not supported for ARCH=%d", static_cast<int>(bound_arch));
}

}  // namespace qycompiler
