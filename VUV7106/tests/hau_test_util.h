// Helpers of the gather, SORT and NMS engine tests.
#ifndef HAU_TEST_UTIL_H_
#define HAU_TEST_UTIL_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "gen_cmd_utils.h"

namespace {

using Words = std::vector<uint32_t>;

// Copies every command a generator starts (the last step of building it).
thread_local Words g_captured;
thread_local int g_started = 0;
// The idle flag of the engine as the start left it (1 when none is watched).
thread_local const std::atomic<unsigned char>* g_flag_seen = nullptr;
thread_local int g_done_after_start = 1;
thread_local void (*g_real_start)(gen_cmd_t*) = nullptr;

void capturing_start(gen_cmd_t* g) {
  g_real_start(g);
  g_done_after_start = g_flag_seen != nullptr ? g_flag_seen->load() : 1;
  g_captured.assign(g->cmd, g->cmd + g->word_num);
  ++g_started;
}

class StartCapture {
 public:
  explicit StartCapture(gen_cmd_t* g) : g_(g), real_(g->start) {
    g_real_start = real_;
    g->start = capturing_start;
    g_captured.clear();
    g_started = 0;
  }
  ~StartCapture() { g_->start = real_; }

 private:
  gen_cmd_t* g_;
  void (*real_)(gen_cmd_t*);
};

}  // namespace

#endif  // HAU_TEST_UTIL_H_
