// The emulated device and the process-wide device manager, the handle and
// query functions of the device runtime, and its log facility.
#include "qylib_device.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "cmodel_memory.h"
#include "cmodel_multi_thread.h"
#include "firmware_main.h"

namespace {

constexpr uint64_t kQylibDefaultGlobalMem = 0x100000000ull;
constexpr int kQylibInstrReservedWords = 0x400000;  // 16 MiB
constexpr int kQylibIommuReservedWords = 0x40000;   // 1 MiB

// The device's global memory: CMODEL_GLOBAL_MEM_SIZE as the compiler's
// C-model set-up reads it, else 4 GiB.
uint64_t qylib_global_mem_size() {
  const char* env = std::getenv("CMODEL_GLOBAL_MEM_SIZE");
  if (env == nullptr) return kQylibDefaultGlobalMem;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(env, &end, 0);
  if (errno != 0 || end == env || *end != '\0' || v == 0 || env[0] == '-') {
    std::printf("QY: CMODEL_GLOBAL_MEM_SIZE='%s' is not a memory size\n", env);
    std::fflush(stdout);
    std::exit(-1);
  }
  return v;
}

void qylib_check_ret(qy_status_t ret) {
  if (ret == 0) return;
  qylib_log("QY_CHECK", QYLIB_LOG_ERROR, "QY_CHECK_RET failed %d\n", ret);
  QY_ASSERT_FAIL_AS("qy_device", nullptr);
  std::exit(-ret);
}

pthread_mutex_t g_qylib_log_lock = PTHREAD_MUTEX_INITIALIZER;
// Set from one thread while others log.
std::atomic<qylib_log_callback_t> g_qylib_log_callback{qylib_log_default_callback};
int g_qylib_log_level = QYLIB_LOG_ERROR;

const char* qylib_level_name(int level) {
  switch (level) {
    case -8:
      return "quiet";
    case 0:
      return "panic";
    case 8:
      return "fatal";
    case 16:
      return "error";
    case 24:
      return "warning";
    case 32:
      return "info";
    case 40:
      return "verbose";
    case 48:
      return "debug";
    default:
      return "";
  }
}

}  // namespace

// ---- qy_device ----

qy_device::qy_device(int id)
    : dev_id(id),
      mem_pool(nullptr),
      instr_reserved_mem(),
      iommu_reserved_mem(),
      send_lock(),
      poll_thread(),
      device_seq(0),
      device_done_seq(0),
      stop_poll_(false) {
  const uint64_t gmem = qylib_global_mem_size();
  mem_pool = new qy_mem_pool(gmem);
  std::printf("begin to cmodel init...\n");
  if (cmodel_init(dev_id, gmem) != 0) {
    std::printf("QY: cmodel_init failed\n");
    std::fflush(stdout);
    std::exit(-1);
  }
  std::printf("cmodel_init complete\n");
  set_cur_nodechip_idx(0);
  std::printf("npu num = %d\n", 64);
  std::printf("eu num = %d\n", 16);
  std::printf("global mem size = %lld\n",
              static_cast<long long>(cmodel_get_global_mem_size(dev_id)));
  std::fflush(stdout);
  cmodel_nodechip_runtime_init(dev_id);
  qylib_check_ret(qy_alloc_instr_reserved());
  qylib_check_ret(qy_alloc_iommu_reserved());
  qy_wait_fwinit_done();
  pthread_mutex_init(&send_lock, nullptr);
  const int rc = pthread_create(&poll_thread, nullptr, &qy_device::qy_msg_done_poll, this);
  QY_CHECK_ALWAYS(rc == 0, "cannot start the poll thread (error %d)", rc);
}

qy_device::~qy_device() {
  stop_poll_.store(true);
  pthread_join(poll_thread, nullptr);
  qy_free_instr_reserved();
  qy_free_iommu_reserved();
  qy_send_quit_message();
  cmodel_nodechip_runtime_exit(dev_id);
  cmodel_deinit(dev_id);
  api_queue.clear();
  for (auto& e : thread_api_table) delete e.second;
  thread_api_table.clear();
  pthread_mutex_destroy(&send_lock);
  delete mem_pool;
  mem_pool = nullptr;
}

uint32_t qy_device::qy_wait_fwinit_done() {
  uint32_t v;
  unsigned spins = 0;
  while ((v = _read_share_reg(9)) != FW_READY_MARKER) qylib_wait_pause(&spins);
  return v;
}

qy_status_t qy_device::qy_alloc_instr_reserved() {
  return qy_malloc_device_dword(&instr_reserved_mem, kQylibInstrReservedWords);
}
qy_status_t qy_device::qy_alloc_iommu_reserved() {
  return qy_malloc_device_dword(&iommu_reserved_mem, kQylibIommuReservedWords);
}
void qy_device::qy_free_instr_reserved() { qy_free_device(instr_reserved_mem); }
void qy_device::qy_free_iommu_reserved() { qy_free_device(iommu_reserved_mem); }

qy_status_t qy_device::qy_alloc_arm_reserved() {
  QY_ASSERT_FAIL_AS(__func__, nullptr);
  return 0;
}
qy_status_t qy_device::qy_free_arm_reserved() {
  QY_ASSERT_FAIL_AS(__func__, nullptr);
  return 0;
}

uint32_t qy_device::_read_share_reg(uint32_t index) { return cmodel_read_share_reg(index, dev_id); }
void qy_device::_write_share_reg(uint32_t index, uint32_t value) {
  cmodel_write_share_reg(index, value, dev_id);
}
void qy_device::_write_share_mem(uint32_t word_index, uint32_t value) {
  *cmodel_get_share_memory_addr(word_index, dev_id) = value;
}

// ---- qy_device_manager ----

qy_device_manager* qy_device_manager::qy_dev_mgr = nullptr;
// Recursive for the same reason as the pool's lock: the unload hook may run
// in a thread that ended the process inside a device's construction.
pthread_mutex_t qy_device_manager::init_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

qy_device_manager::qy_device_manager(int max_cnt)
    : max_dev_cnt(max_cnt), qy_dev_list(new qy_device*[max_cnt]()), dev_user(new int[max_cnt]()) {}

qy_device_manager::~qy_device_manager() {
  for (int i = 0; i < max_dev_cnt; ++i) {
    delete qy_dev_list[i];
    qy_dev_list[i] = nullptr;
  }
  delete[] qy_dev_list;
  delete[] dev_user;
}

qy_device_manager* qy_device_manager::get_dev_mgr() {
  pthread_mutex_lock(&init_lock);
  if (qy_dev_mgr == nullptr) qy_dev_mgr = new qy_device_manager(1);
  pthread_mutex_unlock(&init_lock);
  return qy_dev_mgr;
}

void qy_device_manager::destroy_dev_mgr() {
  pthread_mutex_lock(&init_lock);
  qy_device_manager* mgr = qy_dev_mgr;
  qy_dev_mgr = nullptr;
  pthread_mutex_unlock(&init_lock);
  delete mgr;
}

qy_device* qy_device_manager::get_qy_device(int dev_id) {
  QY_ASSERT(qy_dev_list);
  QY_ASSERT(dev_id < max_dev_cnt);
  // The array is never indexed outside [0, max_dev_cnt), whatever the switch.
  if (qy_dev_list == nullptr || dev_id < 0 || dev_id >= max_dev_cnt) return nullptr;
  pthread_mutex_lock(&init_lock);
  if (qy_dev_list[dev_id] == nullptr) qy_dev_list[dev_id] = new qy_device(dev_id);
  ++dev_user[dev_id];
  qy_device* dev = qy_dev_list[dev_id];
  pthread_mutex_unlock(&init_lock);
  return dev;
}

void qy_device_manager::free_qy_device(int dev_id) {
  QY_ASSERT(qy_dev_list);
  QY_ASSERT(dev_id < max_dev_cnt);
  if (qy_dev_list == nullptr || dev_id < 0 || dev_id >= max_dev_cnt) return;
  QY_ASSERT(dev_user[dev_id] > 0);
  pthread_mutex_lock(&init_lock);
  if (dev_user[dev_id] > 0 && --dev_user[dev_id] == 0) {
    delete qy_dev_list[dev_id];
    qy_dev_list[dev_id] = nullptr;
  }
  pthread_mutex_unlock(&init_lock);
}

// The library's unload hook.
__attribute__((destructor)) static void qylib_unload() { qy_device_manager::destroy_dev_mgr(); }

// ---- Handles and queries ----

extern "C" qy_status_t qy_dev_getcount(int* count) {
  if (count == nullptr) return 4;
  *count = 1;
  return 0;
}

extern "C" qy_status_t qy_dev_query(int devid) {
  (void)devid;
  return 0;
}

extern "C" qy_status_t qy_dev_request(qy_handle_t* handle, int devid) {
  if (handle == nullptr) return 4;
  auto* ctx = new qy_context();
  ctx->dev_id = devid;
  qy_device_manager* qy_dev_mgr = qy_device_manager::get_dev_mgr();
  QY_ASSERT(qy_dev_mgr);
  ctx->qy_dev = qy_dev_mgr->get_qy_device(devid);
  QY_ASSERT(ctx->qy_dev);
  if (ctx->qy_dev == nullptr) {  // an index outside the manager, switch off
    delete ctx;
    *handle = nullptr;
    return 4;
  }
  *handle = ctx;
  return 0;
}

extern "C" void qy_dev_free(qy_handle_t handle) {
  if (handle == nullptr) {
    qylib_log("qylib_runtime", QYLIB_LOG_ERROR, "handle is nullptr %s: %s: %d\n", __FILE__,
              __func__, __LINE__);
    return;
  }
  qy_device_manager::get_dev_mgr()->free_qy_device(handle->dev_id);
  handle->qy_dev = nullptr;
  delete handle;
}

extern "C" int qy_get_devid(qy_handle_t handle) {
  if (handle == nullptr) {
    qylib_log("qylib_runtime", QYLIB_LOG_ERROR, "handle is nullptr %s: %s: %d\n", __FILE__,
              __func__, __LINE__);
    return -1;
  }
  return handle->dev_id;
}

extern "C" qy_status_t qy_get_chipid(qy_handle_t handle, unsigned int* chipid) {
  (void)handle;
  if (chipid == nullptr) return 4;
  *chipid = 0x7106;
  return 0;
}

extern "C" uint64_t qy_get_version(void) { return 0x0001000100010001ull; }

extern "C" qy_status_t qy_get_device_time_us(qy_handle_t handle, uint64_t* time_us) {
  (void)handle;
  if (time_us != nullptr) *time_us = 0;
  return 0;
}

extern "C" qy_status_t qy_get_last_api_process_time_us(qy_handle_t handle, uint64_t* time_us) {
  (void)handle;
  if (time_us != nullptr) *time_us = 0;
  return 0;
}

#define QYLIB_DEFINE_ANSWER(name, status)                \
  extern "C" qy_status_t name(qy_handle_t handle, ...) { \
    (void)handle;                                        \
    return status;                                       \
  }
#define QYLIB_DEFINE_UNSUPPORTED(name) QYLIB_DEFINE_ANSWER(name, 9)
#define QYLIB_DEFINE_NOOP(name) QYLIB_DEFINE_ANSWER(name, 0)
QYLIB_UNSUPPORTED_QUERIES(QYLIB_DEFINE_UNSUPPORTED)
QYLIB_NOOP_FUNCTIONS(QYLIB_DEFINE_NOOP)
#undef QYLIB_DEFINE_NOOP
#undef QYLIB_DEFINE_UNSUPPORTED
#undef QYLIB_DEFINE_ANSWER

extern "C" void qy_gmem_arm_reserved_release(qy_handle_t handle) { (void)handle; }
extern "C" void qylib_set_api_dbg_callback(void* callback) { (void)callback; }
extern "C" void qy_set_debug_mode(qy_handle_t handle, int enable) {
  (void)handle;
  (void)enable;
  std::printf("fw log dump not support now \n");
}

// ---- Log facility ----

extern "C" void qylib_log(const char* tag, int level, const char* fmt, ...) {
  const qylib_log_callback_t cb = g_qylib_log_callback.load();
  if (cb == nullptr) return;
  va_list args;
  va_start(args, fmt);
  cb(tag, level, fmt, args);
  va_end(args);
}

extern "C" void qylib_log_default_callback(const char* tag, int level, const char* fmt,
                                           va_list args) {
  pthread_mutex_lock(&g_qylib_log_lock);
  std::printf("[%s][%s]", tag, qylib_level_name(level));
  std::vprintf(fmt, args);
  std::fflush(stdout);
  pthread_mutex_unlock(&g_qylib_log_lock);
}

extern "C" void qylib_log_set_callback(qylib_log_callback_t callback) {
  g_qylib_log_callback.store(callback);
}
extern "C" void qylib_log_set_level(int level) { g_qylib_log_level = level; }
extern "C" int qylib_log_get_level(void) { return g_qylib_log_level; }
extern "C" int qylib_log_mutex_lock(void) {
  return pthread_mutex_lock(&g_qylib_log_lock) == 0 ? 0 : 2;
}
extern "C" int qylib_log_mutex_unlock(void) {
  return pthread_mutex_unlock(&g_qylib_log_lock) == 0 ? 0 : 2;
}
