/*
 * Runs each engine of a node chip on its own thread and feeds it through a ring FIFO of raw
 * command words. A feeder copies commands in with send_command_to_fifo; the engine thread takes
 * one off, waits until the other engine has reached the sync id the command names, executes it and
 * publishes its own id, which may release a waiter on the other side. cmodel_multi_thread_cxt_init
 * empties the FIFOs and zeroes the ids before it starts the threads, and deinit stops and joins
 * them. Separately, a firmware thread per node chip runs firmware_main, with share registers kept
 * under a lock of their own.
 */
#include "cmodel_multi_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "backend_assert.h"
#include "cmd_field_bits.h"
#include "cmodel_common.h"
#include "engine_wait.h"

namespace {

constexpr int kNodes = MAX_NODECHIP_NUM;
constexpr int kEngines = ENGINE_END;
// Room for the largest command (GDE, 160 bytes) and a spare word pair.
constexpr int kMaxCmdWords = 48;

// Four commands of the fixed-size engines; BDC and GDMA keep a 128-byte
// reserve for one command of the largest form.
const std::map<int, int> g_cmd_fifo_size = {
    {ENGINE_BD, 32768}, {ENGINE_GDMA, 32768}, {ENGINE_GDE, 640},
    {ENGINE_SORT, 576}, {ENGINE_NMS, 528},
};

// Backing bytes of the rings. Each row must be as long as the engine's entry in g_cmd_fifo_size,
// because the wrap and room checks use the map and never look at the array.
uint8_t g_fifo_bdc[kNodes][32768];
uint8_t g_fifo_gdma[kNodes][32768];
uint8_t g_fifo_gde[kNodes][640];
uint8_t g_fifo_sort[kNodes][576];
uint8_t g_fifo_nms[kNodes][528];

uint8_t* g_pfifo[kNodes][kEngines];
// Write and read positions are byte offsets into the ring. They are equal both when it is empty
// and when it is full, so the byte count is what tells the two apart. All three change only under
// g_pfifo_mutex.
int g_pfifo_wpt[kNodes][kEngines];
int g_pfifo_rpt[kNodes][kEngines];
int g_pfifo_cnt[kNodes][kEngines];
std::mutex g_pfifo_mutex[kNodes][kEngines];
// Signalled when a command enters a FIFO or leaves it.
std::condition_variable g_pfifo_cond[kNodes][kEngines];

// Id of the last command each engine finished, guarded by g_pid_mutex. It is a separate lock from
// the FIFO's, so waiting for an id does not keep a feeder out of the queue.
uint32_t g_pengine_sync_id[kNodes][kEngines];
std::mutex g_pid_mutex[kNodes][kEngines];
std::condition_variable g_pid_cond[kNodes][kEngines];

struct thread_param {
  int nodechip_idx;
  int eng_id;
};
std::thread g_cmodel_engine_thread[kNodes][kEngines];
// Static storage, because each engine thread is given a pointer to its entry and reads it after
// the init call may have returned.
thread_param g_thread_param[kNodes][kEngines];

// Read inside the waits, which hold a FIFO or sync-id lock; an atomic keeps
// every thread to one lock at a time.
std::atomic<bool> g_terminated_flag{false};

uint32_t cmodel_share_reg[kNodes][CMODEL_SHARE_REG_NUM];
std::mutex cmodel_share_mutex[kNodes];
cmodel_nodechip_t cmodel_nodechip[kNodes];
bool g_firmware_running[kNodes];

int checked_node(int node_idx) {
  QY_CHECK_ALWAYS(node_idx >= 0 && node_idx < kNodes, "node chip %d does not exist", node_idx);
  return node_idx;
}

int checked_engine(int engine) {
  QY_CHECK_ALWAYS(engine >= 0 && engine < kEngines, "engine %d does not exist", engine);
  return engine;
}

// at() throws for an engine without an entry, so a new engine needs one in the map as well as a
// buffer in bind_fifos.
int fifo_size(int engine) { return g_cmd_fifo_size.at(engine); }

uint32_t field(const uint32_t* cmd, uint32_t where, uint32_t len) {
  return static_cast<uint32_t>(cmd_field_extract([cmd](uint32_t i) { return cmd[i]; }, where, len));
}

void bind_fifos(int n) {
  // Indexed by engine number, so the order of this list must follow the engine enumeration.
  uint8_t* storage[kEngines] = {g_fifo_bdc[n], g_fifo_gdma[n], g_fifo_gde[n], g_fifo_sort[n],
                                g_fifo_nms[n]};
  for (int e = 0; e < kEngines; ++e) g_pfifo[n][e] = storage[e];
}

// Copies `size` bytes out of or into the ring at `pos`, wrapping at its end.
void ring_read(int n, int e, int pos, void* dst, int size) {
  const int room = fifo_size(e) - pos;
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (size <= room) {
    std::memcpy(d, g_pfifo[n][e] + pos, size);
  } else {
    // With 128 bytes at position 32704 of a 32768-byte ring, room is 64: the first 64 bytes come
    // from the end and the other 64 from the start.
    std::memcpy(d, g_pfifo[n][e] + pos, room);
    std::memcpy(d + room, g_pfifo[n][e], size - room);
  }
}

void ring_write(int n, int e, int pos, const void* src, int size) {
  const int room = fifo_size(e) - pos;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (size <= room) {
    std::memcpy(g_pfifo[n][e] + pos, s, size);
  } else {
    std::memcpy(g_pfifo[n][e] + pos, s, room);
    std::memcpy(g_pfifo[n][e], s + room, size - room);
  }
}

int advance(int pos, int size, int e) {
  // One subtraction is enough, since pos lies inside the ring and size is no larger than it. In
  // the 640-byte GDE ring, 480 + 160 gives 640, which becomes 0, so the result never equals the
  // ring size.
  const int next = pos + size;
  return next >= fifo_size(e) ? next - fifo_size(e) : next;
}

// Takes the next command off a FIFO whose lock the caller holds.
void get_command_from_fifo(int nodechip_idx, int eng_id, uint32_t* cmd) {
  const int n = nodechip_idx, e = eng_id;
  // The header alone gives the size.
  ring_read(n, e, g_pfifo_rpt[n][e], cmd, 16);
  const int size = static_cast<int>(get_cmd_bytesize(cmd, e));
  // Checked before the full copy: a larger size would overrun the caller's buffer of 48 words (192
  // bytes), and one above the count would take bytes that were never queued.
  QY_CHECK_ALWAYS(size > 0 && size <= kMaxCmdWords * 4 && size <= g_pfifo_cnt[n][e],
                  "engine %d FIFO holds %d bytes, the next command claims %d", e, g_pfifo_cnt[n][e],
                  size);
  // Starts again at the header, as the read position has not moved yet.
  ring_read(n, e, g_pfifo_rpt[n][e], cmd, size);
  g_pfifo_rpt[n][e] = advance(g_pfifo_rpt[n][e], size, e);
  g_pfifo_cnt[n][e] -= size;
  QY_ASSERT_AS(__func__, "g_pfifo_rpt[nodechip_idx][eng_id] <= g_cmd_fifo_size[eng_id]",
               g_pfifo_rpt[n][e] <= fifo_size(e));
  QY_ASSERT_AS(__func__, "g_pfifo_cnt[nodechip_idx][eng_id] >= 0", g_pfifo_cnt[n][e] >= 0);
}

// Blocks until the engine's sync id reaches `id`; false when the engines are
// told to stop first.
bool wait_sync_id(int n, int engine, uint32_t id) {
  std::unique_lock<std::mutex> lock(g_pid_mutex[n][engine]);
  g_pid_cond[n][engine].wait(
      lock, [&] { return g_pengine_sync_id[n][engine] >= id || g_terminated_flag.load(); });
  // Tests the id again rather than the flag, so a dependency that was met still counts as met when
  // the stop arrives at the same moment. An id of 0 is met at once.
  return g_pengine_sync_id[n][engine] >= id;
}

// The command's dependency on the other of BDC and GDMA; the three
// auxiliary engines wait for nothing.
bool wait_dependency(int n, int e, const uint32_t* cmd) {
  const engine_wait w = command_wait(cmd, e);
  if (!w.on) return true;
  return wait_sync_id(n, e == ENGINE_BD ? ENGINE_GDMA : ENGINE_BD, w.id);
}

// Body of one engine thread. The FIFO lock is held only while a command is copied out, so the
// feeder can go on queueing during the dependency wait and the execution.
void cmodel_engine_thread_fnc(thread_param* param) {
  const int n = param->nodechip_idx, e = param->eng_id;
  set_cur_nodechip_idx(n);
  uint32_t cmd[kMaxCmdWords];
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(g_pfifo_mutex[n][e]);
      g_pfifo_cond[n][e].wait(lock,
                              [&] { return g_pfifo_cnt[n][e] > 0 || g_terminated_flag.load(); });
      // A stop wins over queued work: commands still in the FIFO are left unexecuted.
      if (g_terminated_flag.load()) return;
      // Commands differ in length; without this the words past a short one would still hold the
      // previous command.
      std::memset(cmd, 0, sizeof(cmd));
      get_command_from_fifo(n, e, cmd);
    }
    g_pfifo_cond[n][e].notify_all();  // room for the feeder
    // False means a stop came during the wait; the command already taken off is then dropped,
    // since its inputs may not be ready.
    if (!wait_dependency(n, e, cmd)) return;
    execute_command(n, cmd, e);
    // Published only after the execution, so an engine waiting for this id finds the command's
    // results in place.
    set_sync_id(n, e, get_cur_atomic_id(cmd, e));
  }
}

// Recognises the command that closes a stream; any engine other than BDC is tested with the GDMA
// fields.
bool is_end_command(const uint32_t* cmd, int e) {
  if (e == ENGINE_BD) return field(cmd, 41, 4) == 15 && field(cmd, 45, 5) == 31;
  return field(cmd, 32, 4) == 6 && field(cmd, 36, 3) == 0;
}

// The BDC thread stands for the whole set, as init starts all engine threads together and deinit
// joins them together.
bool threads_running(int n) { return g_cmodel_engine_thread[n][ENGINE_BD].joinable(); }

}  // namespace

extern "C" void cmodel_multi_thread_cxt_init(int node_idx) {
  const int n = checked_node(node_idx);
  // Must come before the resets below, which would otherwise empty FIFOs in use; assigning to a
  // std::thread that is still joinable would also end the program.
  QY_CHECK_ALWAYS(!threads_running(n), "the engine threads of node chip %d are already running", n);
  std::printf("mult engine c_model init\n");
  g_terminated_flag.store(false);
  bind_fifos(n);
  for (int e = 0; e < kEngines; ++e) {
    {
      std::lock_guard<std::mutex> lock(g_pfifo_mutex[n][e]);
      g_pfifo_wpt[n][e] = g_pfifo_rpt[n][e] = g_pfifo_cnt[n][e] = 0;
    }
    std::lock_guard<std::mutex> lock(g_pid_mutex[n][e]);
    g_pengine_sync_id[n][e] = 0;
  }
  // A second loop, so that every FIFO and id of the node chip is reset before the first thread
  // runs and looks at another engine's id.
  for (int e = 0; e < kEngines; ++e) {
    g_thread_param[n][e] = {n, e};
    g_cmodel_engine_thread[n][e] = std::thread(cmodel_engine_thread_fnc, &g_thread_param[n][e]);
  }
}

// Returns once each thread has left its loop; a command being executed is finished first. Without
// running threads the joins are skipped.
extern "C" void cmodel_multi_thread_cxt_deinit(int node_idx) {
  const int n = checked_node(node_idx);
  g_terminated_flag.store(true);
  // Taking each lock once orders the flag before any waiter's next check.
  for (int e = 0; e < kEngines; ++e) {
    { std::lock_guard<std::mutex> lock(g_pfifo_mutex[n][e]); }
    g_pfifo_cond[n][e].notify_all();
    { std::lock_guard<std::mutex> lock(g_pid_mutex[n][e]); }
    g_pid_cond[n][e].notify_all();
  }
  for (int e = 0; e < kEngines; ++e)
    if (g_cmodel_engine_thread[n][e].joinable()) g_cmodel_engine_thread[n][e].join();
}

extern "C" void send_command_to_fifo(int node_idx, const uint32_t* cmd, int engine,
                                     bool* accepted) {
  const int n = checked_node(node_idx), e = checked_engine(engine);
  // Lets commands be queued before init has bound the rings; init empties the FIFOs, though, so
  // such commands do not survive it.
  if (g_pfifo[n][e] == nullptr) bind_fifos(n);
  {
    std::lock_guard<std::mutex> lock(g_pfifo_mutex[n][e]);
    const int size = static_cast<int>(get_cmd_bytesize(cmd, e));
    // BDC and GDMA take a command while at most 32640 of 32768 bytes are used, whatever its size.
    // A 160-byte GDE command fits up to 480 of 640, so a fourth is still taken and a fifth
    // refused.
    const int reserve = (e == ENGINE_BD || e == ENGINE_GDMA) ? 128 : size;
    *accepted = g_pfifo_cnt[n][e] <= fifo_size(e) - reserve;
    // A refused command leaves the ring untouched, and the caller may offer it again.
    if (!*accepted) return;
    ring_write(n, e, g_pfifo_wpt[n][e], cmd, size);
    g_pfifo_wpt[n][e] = advance(g_pfifo_wpt[n][e], size, e);
    QY_ASSERT_AS(__func__, "g_pfifo_wpt[nodechip_idx][eng_id] <= g_cmd_fifo_size[eng_id]",
                 g_pfifo_wpt[n][e] <= fifo_size(e));
    g_pfifo_cnt[n][e] += size;
  }
  g_pfifo_cond[n][e].notify_all();
}

// Queues both command streams from chip memory, each up to and including its end command. It
// returns when they are queued, not executed; check_all_engine_done tells about completion.
extern "C" int cmodel_multi_engine(const uint64_t start_addr[2], const bool has_cmd[2],
                                   int node_idx) {
  const int n = checked_node(node_idx);
  bool finished[2] = {!has_cmd[0], !has_cmd[1]};
  uint64_t addr[2] = {start_addr[0], start_addr[1]};
  while (!(finished[0] && finished[1])) {
    bool progress = false;
    // One command per engine in each pass, and a full FIFO only skips its own engine. Filling one
    // stream first could stall for good: its engine may wait for an id whose command in the other
    // stream is not queued yet.
    for (int e = ENGINE_BD; e <= ENGINE_GDMA; ++e) {
      if (finished[e]) continue;
      const uint32_t* cmd =
          static_cast<const uint32_t*>(get_continuous_mem_range_ptr(n, addr[e], 16));
      // The size is known only from the header, so the range is checked twice: 16 bytes to read
      // the header, then the whole command.
      const uint32_t size = get_cmd_bytesize(cmd, e);
      cmd = static_cast<const uint32_t*>(get_continuous_mem_range_ptr(n, addr[e], size));
      bool room;
      {
        std::lock_guard<std::mutex> lock(g_pfifo_mutex[n][e]);
        // Same limit as the 128-byte reserve in send_command_to_fifo: below 32641 means at most
        // 32640.
        room = g_pfifo_cnt[n][e] < fifo_size(e) - 127;
      }
      if (!room) continue;
      bool accepted = false;
      while (!accepted) send_command_to_fifo(n, cmd, e, &accepted);
      finished[e] = is_end_command(cmd, e);
      addr[e] += size;
      progress = true;
    }
    if (!progress) {
      // Both FIFOs are full: only running engines can drain them.
      QY_CHECK_ALWAYS(threads_running(n) && !g_terminated_flag.load(),
                      "command FIFOs of node chip %d are full and no engine thread runs", n);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return 0;
}

extern "C" uint32_t get_sync_id(int node_idx, int engine) {
  const int n = checked_node(node_idx), e = checked_engine(engine);
  std::lock_guard<std::mutex> lock(g_pid_mutex[n][e]);
  return g_pengine_sync_id[n][e];
}

extern "C" void set_sync_id(int node_idx, int engine, uint32_t id) {
  const int n = checked_node(node_idx), e = checked_engine(engine);
  {
    std::lock_guard<std::mutex> lock(g_pid_mutex[n][e]);
    g_pengine_sync_id[n][e] = id;
  }
  // The id was changed under the lock, so a waiter cannot miss it between its check and its sleep.
  g_pid_cond[n][e].notify_all();
}

// Waiters are woken too, but one that needs an id above 0 goes back to sleep.
extern "C" void reset_all_engine_cmd_id(int node_idx) {
  for (int e = 0; e < kEngines; ++e) set_sync_id(node_idx, e, 0);
}

extern "C" bool check_all_engine_done(int node_idx, const uint32_t ids[2]) {
  // The two ids are read one after the other under separate locks, not as one snapshot.
  return get_sync_id(node_idx, ENGINE_BD) >= ids[0] && get_sync_id(node_idx, ENGINE_GDMA) >= ids[1];
}

extern "C" void show_sync_id(int node_idx, const uint32_t* cmd, int engine, bool reading) {
  const char* label = reading ? "read cmd " : "write cmd ";
  if (engine == ENGINE_BD) {
    const uint32_t id = field(cmd, 1, 20);
    // Prints for every hundredth id of the engine's own commands, 0 included, to keep the log
    // short.
    if (id % 100 == 0)
      std::printf("%s bdc nodechip idx %d bid %d gid %d \n", label, node_idx, id,
                  field(cmd, 21, 20));
  } else if (engine == ENGINE_GDMA) {
    const uint32_t id = field(cmd, 9, 20);
    if (id % 100 == 0)
      std::printf("%s gdma nodechip idx %d bid %d gid %d \n", label, node_idx, field(cmd, 64, 20),
                  id);
  }
}

namespace {
void* firmware_thread_entry(void* arg) {
  firmware_main(static_cast<cmodel_nodechip_t*>(arg));
  return nullptr;
}
}  // namespace

extern "C" void cmodel_nodechip_runtime_init(int node_idx) {
  const int n = checked_node(node_idx);
  QY_CHECK_ALWAYS(!g_firmware_running[n], "the firmware thread of node chip %d is already running",
                  n);
  {
    std::lock_guard<std::mutex> lock(cmodel_share_mutex[n]);
    std::memset(cmodel_share_reg[n], 0, sizeof(cmodel_share_reg[n]));
  }
  // The record is filled before the thread starts, because the thread receives a pointer to it;
  // clearing it later would wipe what the firmware reads.
  cmodel_nodechip_t& rec = cmodel_nodechip[n];
  std::memset(&rec, 0, sizeof(rec));
  rec.nodechip_idx = n;
  rec.rand_num = std::rand() % 32;
  const int rc = pthread_create(&rec.thread, nullptr, firmware_thread_entry, &rec);
  QY_CHECK_ALWAYS(rc == 0, "cannot start the firmware thread of node chip %d (error %d)", n, rc);
  g_firmware_running[n] = true;
}

extern "C" void cmodel_nodechip_runtime_exit(int node_idx) {
  const int n = checked_node(node_idx);
  if (!g_firmware_running[n]) return;
  // Blocks until firmware_main returns; nothing here asks it to stop.
  pthread_join(cmodel_nodechip[n].thread, nullptr);
  g_firmware_running[n] = false;
}

extern "C" void cmodel_write_share_reg(uint32_t index, uint32_t value, int node_idx) {
  const int n = checked_node(node_idx);
  QY_CHECK_ALWAYS(index < CMODEL_SHARE_REG_NUM, "share register %u does not exist", index);
  std::lock_guard<std::mutex> lock(cmodel_share_mutex[n]);
  cmodel_share_reg[n][index] = value;
}

extern "C" uint32_t cmodel_read_share_reg(uint32_t index, int node_idx) {
  const int n = checked_node(node_idx);
  QY_CHECK_ALWAYS(index < CMODEL_SHARE_REG_NUM, "share register %u does not exist", index);
  std::lock_guard<std::mutex> lock(cmodel_share_mutex[n]);
  return cmodel_share_reg[n][index];
}

extern "C" uint32_t* cmodel_get_share_memory_addr(uint32_t word_index, int node_idx) {
  // Share memory is the top 16 KiB of static memory.
  QY_CHECK_ALWAYS(word_index < (STATIC_MEM_SIZE - SHARE_MEM_OFFSET) / 4,
                  "share memory word %u lies outside share memory", word_index);
  // The index counts 32-bit words: word 3 lies 12 bytes in, and 4095 is the last of the 16 KiB.
  // The caller gets a bare pointer, so accesses through it are not covered by cmodel_share_mutex.
  return static_cast<uint32_t*>(get_share_memaddr(checked_node(node_idx))) + word_index;
}

extern "C" bool cmodel_engine_threads_running(int node_idx) {
  return threads_running(checked_node(node_idx));
}
