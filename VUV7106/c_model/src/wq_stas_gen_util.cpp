// Engine statistics and the profile file. Every emitted command adds an
// entry; a show writes the detail table and the summary of the current
// command group. Nothing is opened or written while profile dump is off.
#include "wq_stas_gen_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend_assert.h"
#include "wq_stas_vec.h"

namespace {

// One node chip is provided for; the statistics of any other index are not
// kept.
constexpr int kStasChips = 1;
constexpr char kConfigFile[] = "compiler_profile_path.config";
constexpr char kFileStem[] = "compiler_profile";
constexpr size_t kFileNameMax = 1024;

bool profile_dump = false;
char g_final_path[2048];
FILE* g_stas_file[kStasChips];
sta_matrix g_sta_matrix[kStasChips];

int cur_chip() { return 0; }
bool valid_chip(int idx) { return idx >= 0 && idx < kStasChips; }

// The file to write to, or null: dump off, or the open failed while the
// assertion switch was off.
FILE* stas_out() { return profile_dump ? g_stas_file[cur_chip()] : nullptr; }

const char* api_name(int id) {
  static const struct {
    int id;
    const char* name;
  } kApis[] = {
      {3, "WQ_API_ID_POOLING_PARALLEL"},
      {4, "WQ_API_ID_ARITHMETIC"},
      {5, "WQ_API_ID_SORT"},
      {6, "WQ_API_ID_SCALE"},
      {7, "WQ_API_ID_FC"},
      {8, "WQ_API_ID_BATCH_MATMUL"},
      {10, "WQ_API_ID_BNSCALE_FIX8B"},
      {11, "WQ_API_ID_ELTWISE"},
      {12, "WQ_API_ID_ELTWISE_FIX8B"},
      {16, "WQ_API_ID_DEPTHWISE_NORMAL"},
      {19, "WQ_API_ID_DEPTHWISE_NORMAL_FIX8B"},
      {20, "WQ_API_ID_SOFTMAX"},
      {21, "WQ_API_ID_FC_FIX8B"},
      {22, "WQ_API_ID_SOFTMAX_TFLITE_FIX8B"},
      {23, "WQ_API_ID_BATCH_MATMUL_FIX8B"},
      {24, "WQ_API_ID_REDUCE"},
      {25, "WQ_API_ID_BCBINARY_FIX8B"},
      {27, "WQ_API_ID_CONST_BINARY_FIX8B"},
      {28, "WQ_API_ID_REDUCE_FIX8B"},
      {29, "WQ_API_ID_INDEX_SELECT"},
      {30, "WQ_API_ID_ACTIVE"},
      {31, "WQ_API_ID_TRANSPOSE"},
      {33, "WQ_API_ID_UPSAMPLE"},
      {35, "WQ_API_ID_REQUANT_INT"},
      {36, "WQ_API_ID_REQUANT_FLOAT"},
      {60, "WQ_API_ID_MASKED_SELECT"},
  };
  for (const auto& a : kApis)
    if (a.id == id) return a.name;
  return "";
}

void open_stas_file(int chip) {
  char name[kFileNameMax + 1];
  const int n = std::snprintf(name, sizeof(name), "%s_%d.txt", g_final_path, chip);
  // A name cut short would put the file somewhere else: treat it as a failed open.
  FILE* f = (n > 0 && static_cast<size_t>(n) <= kFileNameMax) ? std::fopen(name, "wt") : nullptr;
  QY_ASSERT_AS("wq_set_profile_dump", "(g_stas_file[node_idx] = fopen(file_name, \"wt\")) != NULL",
               f != nullptr);
  g_stas_file[chip] = f;
}

}  // namespace

extern "C" void wq_set_profile_path(const char* path) {
  std::string dir;
  if (FILE* cfg = std::fopen(kConfigFile, "r")) {
    char token[sizeof(g_final_path)];
    if (std::fscanf(cfg, "%2047s", token) == 1) {
      std::printf("The pre-defined stas profile log path is \"%s\" in %s\n", token, kConfigFile);
      dir = std::string(token) + "/";
    }
    std::fclose(cfg);
  } else if (const char* env = std::getenv("STAS_GEN_LOG_PATH")) {
    dir = env;
    std::printf("The env variable(STAS_GEN_LOG_PATH) value is \"%s\"\n", env);
  } else {
    dir = std::string(path != nullptr ? path : ".") + "/";
    std::printf("The dir path of %s is \"%s\"\n", kFileStem, dir.c_str());
  }
  // An over-long prefix is cut here and then refused when the file is opened.
  std::memset(g_final_path, 0, sizeof(g_final_path));
  std::snprintf(g_final_path, sizeof(g_final_path), "%s%s", dir.c_str(), kFileStem);
}

extern "C" void wq_set_profile_dump(int dump) {
  profile_dump = dump != 0;
  const int chip = cur_chip();
  if (profile_dump && g_stas_file[chip] == nullptr) open_stas_file(chip);
}

extern "C" int wq_stas_gen_init(int node_idx) {
  wq_set_profile_path(nullptr);
  if (!valid_chip(node_idx)) return 1;
  g_stas_file[node_idx] = nullptr;
  g_sta_matrix[node_idx].vec(0).set_engine_id(ENGINE_BD);
  g_sta_matrix[node_idx].vec(1).set_engine_id(ENGINE_GDMA);
  return 1;
}

extern "C" void wq_stas_gen_deinit(int node_idx) {
  if (!profile_dump || !valid_chip(node_idx)) return;
  if (g_stas_file[node_idx] != nullptr) std::fclose(g_stas_file[node_idx]);
  g_stas_file[node_idx] = nullptr;
  profile_dump = false;
}

extern "C" void wq_stas_add_node(cmd_id_node* node, int engine) {
  if (node == nullptr) return;
  g_sta_matrix[cur_chip()].add_sta_node(node, static_cast<ENGINE_ID>(engine));
}

extern "C" void wq_stas_reset(void) { g_sta_matrix[cur_chip()].reset(); }

extern "C" void wq_stas_show(int bd_id, int gdma_id, int64_t total_cycle) {
  FILE* f = stas_out();
  if (f == nullptr || (bd_id == 0 && gdma_id == 0)) return;
  const sta_summary sum = g_sta_matrix[cur_chip()].show(f);
  // DDR traffic in GiB/s at 1 GHz as a share of 64 GiB/s; a system-to-system
  // move reads and writes DDR.
  const double usage = (static_cast<double>(sum.bytes[0] + sum.bytes[1] + 2 * sum.bytes[2]) *
                        0.0009765625 * 0.0009765625 * 0.0009765625) /
                       (static_cast<double>(total_cycle) / 1e9) * 0.015625 * 100;
  std::fputs("--------------------------------------\n", f);
  std::fputs("API_END ", f);
  std::fputs("total_cycle:", f);
  std::fprintf(f, "%lld", static_cast<long long>(total_cycle));
  std::fputs("|", f);
  std::fputs("b:", f);
  std::fprintf(f, "%d", bd_id);
  std::fputs("|", f);
  std::fputs("g:", f);
  std::fprintf(f, "%d", gdma_id);
  std::fputs("\n", f);
  std::fprintf(f, "TCYC : %lld\n", static_cast<long long>(total_cycle));
  std::fprintf(f, "GDMA SUMMARY : %s\n", sum.text.c_str());
  std::fprintf(f, "DDR BW USAGE : %.8f%%\n", usage);
  std::fputs("#######################################\n\n\n", f);
}

extern "C" void wq_stas_dump(cmd_id_node* node) {
  if (node == nullptr) return;
  wq_stas_show(static_cast<int>(node->bd_cmd_id), static_cast<int>(node->gdma_cmd_id),
               static_cast<int64_t>(node->cmd_id_cycle));
}

extern "C" void wq_stas_info_insert(int api_id) {
  FILE* f = stas_out();
  if (f == nullptr || api_id == 1) return;
  std::fputs("#######################################\n", f);
  std::fprintf(f, "API %s ", api_name(api_id));
  std::fputs(" START\n", f);
}

extern "C" void wq_flops_show(int64_t flops, int64_t cycles) {
  FILE* f = stas_out();
  if (f == nullptr) return;
  // Milliseconds and tera-operations per second at 1 GHz.
  const float runtime = static_cast<float>(static_cast<double>(static_cast<float>(cycles)) / 1e6);
  const float ability =
      static_cast<float>(static_cast<double>(static_cast<float>(flops) / runtime) * 1e-9);
  std::fprintf(f, "flops: %lld, runtime: %fms, ComputationAbility: %fT\n",
               static_cast<long long>(flops), runtime, ability);
  std::fflush(f);
}

extern "C" void wq_flops_dump(int64_t flops, cmd_id_node* node) {
  if (node == nullptr) return;
  wq_flops_show(flops, static_cast<int64_t>(node->cmd_id_cycle));
}

extern "C" bool is_all_engine_done(const uint32_t* idx, const uint32_t* count) {
  for (int e = 0; e < 2; ++e)
    if (idx[e] < count[e]) return false;
  return true;
}
