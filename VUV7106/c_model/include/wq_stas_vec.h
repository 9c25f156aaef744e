// Per-engine timelines of emitted commands: one entry per command, holding a
// copy of the command-id node as it was when the command was numbered.
#ifndef WQ_STAS_VEC_H_
#define WQ_STAS_VEC_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd_id_node.h"

struct sta_node {
  uint64_t end;  // last cycle of the command
  cmd_id_node node;

  explicit sta_node(const cmd_id_node* n);
  // The command's id on engine i (0 BD, 1 GDMA).
  long long operator[](int i) const;
  long long start() const { return static_cast<long long>(node.cmd_id_cycle); }
  // end - start + 1, the command's cycles (formed without signed overflow).
  long long span() const { return static_cast<long long>(end - node.cmd_id_cycle + 1); }
};

class sta_vec {
 public:
  void set_engine_id(ENGINE_ID id) { engine_id_ = id; }
  ENGINE_ID engine_id() const { return engine_id_; }
  void add_sta_node(const cmd_id_node* node) { nodes_.emplace_back(node); }
  // Keeps the storage: entries are appended for every command.
  void reset() { nodes_.clear(); }
  // out[0] start, out[1] bd id, out[2] gdma id, out[4] end; out[3] untouched.
  void get_value(long long* out, int i) const;
  size_t size() const { return nodes_.size(); }
  const sta_node& at(size_t i) const { return nodes_[i]; }

 private:
  ENGINE_ID engine_id_ = ENGINE_BD;
  std::vector<sta_node> nodes_;
};

// Bytes moved per DMA direction and their text, from one detail table.
struct sta_summary {
  long long bytes[4] = {0, 0, 0, 0};
  std::string text;
};

class sta_matrix {
 public:
  sta_matrix();
  void add_sta_node(const cmd_id_node* node, ENGINE_ID engine);
  void reset();
  sta_vec& vec(int engine) { return vecs_[engine]; }
  sta_summary show(FILE* f) const { return show_column_detail(f); }
  sta_summary show_column_detail(FILE* f) const;

 private:
  sta_vec vecs_[2];
};

#endif  // WQ_STAS_VEC_H_
