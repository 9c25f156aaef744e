// Command streams of a node stored instead of run, for the tests that
// replay them on the engine threads.
#ifndef STORED_STREAMS_UTIL_H_
#define STORED_STREAMS_UTIL_H_

#include <cstdint>
#include <vector>

#include "backend_test_util.h"
#include "cmd_id_node.h"

constexpr uint64_t kStoredBdcAt = 0x100000000ull + 0x100000;
constexpr uint64_t kStoredGdmaAt = 0x100000000ull + 0x200000;

// Both streams of a node, stored with immediate simulation off.
class StoredStreams {
 public:
  StoredStreams() {
    ensure_cmodel();
    node = create_cmd_id_node();
    gdma_group_ = {0};
    bdc_group_ = {0};
    set_total_id_ptr(&gdma_total_, &bdc_total_, node, &gdma_group_, &bdc_group_, &group_num_);
    set_cmd_len_ptr(&gdma_len_, &bdc_len_);
    set_cmd_buffer_ptr(&gdma, &bdc);
    set_cmd_file_ptr(nullptr, nullptr);
    allow_store_cmd();
    forbid_atomic_cmodel();
  }
  ~StoredStreams() {
    use_atomic_cmodel();
    forbid_store_cmd();
    set_total_id_ptr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    set_cmd_len_ptr(nullptr, nullptr);
    set_cmd_buffer_ptr(nullptr, nullptr);
    destroy_cmd_id_node(node);
  }
  StoredStreams(const StoredStreams&) = delete;
  StoredStreams& operator=(const StoredStreams&) = delete;

  // Ends both streams and copies them into global memory; returns the ids
  // of the two end commands.
  std::vector<uint32_t> finish(uint64_t bdc_at = kStoredBdcAt, uint64_t gdma_at = kStoredGdmaAt) {
    store_cmd_end();
    host_dma_copy_s2d_cmodel(bdc_at, bdc.data(), bdc.size() * 4, 0);
    host_dma_copy_s2d_cmodel(gdma_at, gdma.data(), gdma.size() * 4, 0);
    return {node->bd_cmd_id, node->gdma_cmd_id};
  }

  cmd_id_node* node = nullptr;
  std::vector<uint32_t> bdc, gdma;

 private:
  uint32_t gdma_total_ = 0, bdc_total_ = 0;
  int group_num_ = 1;
  std::vector<uint32_t> gdma_group_, bdc_group_, gdma_len_, bdc_len_;
};

#endif  // STORED_STREAMS_UTIL_H_
