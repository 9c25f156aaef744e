// Offsets of the tensors of CPU and SWITCH layers in the net's host memory.
#ifndef QYCOMPILER_CPU_MEM_ALLOC_H_
#define QYCOMPILER_CPU_MEM_ALLOC_H_

#include <map>
#include <vector>

namespace qycompiler {

class Context;
class NetGraph;

class qycompiler_cpu_mem_alloc {
 public:
  struct cpu_mem_record {
    int tensor_id;
    int start_groupidx;
    int end_groupidx;  // one past the last group that uses the tensor
    int mem_size;      // bytes
    int mem_offset;
  };

  qycompiler_cpu_mem_alloc() { clear(); }
  explicit qycompiler_cpu_mem_alloc(NetGraph* graph) : net_graph(graph) { clear(); }

  void clear() { records.clear(); }
  // Places every tensor, stores the total in the context and each offset in
  // its tensor record.
  void alloc_all_cpu_memory(const std::vector<std::vector<int>>& layer_groups, Context* ctx);
  void set_group_tensors(const std::vector<std::vector<int>>& layer_groups);
  unsigned int group_tensors_assign_offset(const std::vector<std::vector<int>>& layer_groups);
  void show_mem_buffer() const;

  const std::map<int, cpu_mem_record>& get_records() const { return records; }

 private:
  NetGraph* net_graph = nullptr;
  std::map<int, cpu_mem_record> records;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CPU_MEM_ALLOC_H_
