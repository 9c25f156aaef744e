// Net tables of the context: turns what the compilation recorded for every
// net slot into one NetParameter of the model file and stores the model.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "qycompiler_context.h"
#include "qycompiler_context_subnet.h"
#include "qycompiler_log.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"
#include "qymodel.h"

namespace qycompiler {

namespace {

using flatbuffers::Offset;
using flatbuffers::Vector;
using qymodel::Binary;
using qymodel::ModelGen;
using u32 = uint32_t;

using TensorVector = Offset<Vector<Offset<qymodel::Tensor>>>;
using ShapeVector = Offset<Vector<Offset<qymodel::Shape>>>;
using CmdGroupVector = Offset<Vector<Offset<qymodel::CmdGroup>>>;
using StageIRVector = Offset<Vector<Offset<qymodel::StageIR>>>;
using SubNetVector = Offset<Vector<Offset<qymodel::SubNet>>>;
using CpuParamVector = Offset<Vector<Offset<qymodel::CpuParam>>>;
using CpuConstVector = Offset<Vector<Offset<qymodel::CpuConst>>>;
using ShapeSets = std::vector<std::vector<tensor_max_shape>>;
using MemMap = std::map<std::string, qycompiler_mem_info>;
using U32Map = std::map<std::string, uint32_t>;

constexpr uint64_t kCtxAlign = 4096;
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

uint64_t align_ctx(uint64_t size) { return (size + kCtxAlign - 1) / kCtxAlign * kCtxAlign; }

const uint8_t* words_at(const std::vector<uint32_t>& words, uint64_t byte_offset) {
  return reinterpret_cast<const uint8_t*>(words.data()) + byte_offset;
}

ShapeVector CreateShapeVector(ModelGen* gen, size_t k, const ShapeSets& shape_sets) {
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  std::vector<Offset<qymodel::Shape>> shapes;
  for (size_t s = 0; s < shape_sets.size(); ++s) {
    QY_ASSERT(k < shape_sets[s].size(), "shape set %zu has %zu shapes, tensor %zu has none", s,
              shape_sets[s].size(), k);
    const tensor_max_shape& shape = shape_sets[s][k];
    QY_ASSERT(shape.dims >= 0 && shape.dims <= 8, "shape set %zu tensor %zu: dims=%d", s, k,
              shape.dims);
    std::vector<uint64_t> dim;
    // Widened with the sign: a negative dimension keeps its meaning.
    for (int d = 0; d < shape.dims; ++d) dim.push_back(uint64_t(int64_t(shape.shape[d])));
    shapes.push_back(qymodel::CreateShape(fbb, fbb.CreateVector(dim)));
  }
  return fbb.CreateVector(shapes);
}

TensorVector CreateTensorVector(ModelGen* gen, const std::vector<std::string>& names,
                                const std::vector<DATA_TYPE_T>& dtypes,
                                const std::vector<int>& stmodes, const ShapeSets& shape_sets,
                                const MemMap& device_blocks, const U32Map& cpu_addrs,
                                const std::map<std::string, float>& scales, const U32Map& pads,
                                bool is_input, const std::vector<int32_t>& mem_types) {
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  QY_ASSERT(dtypes.size() >= names.size() && stmodes.size() >= names.size(),
            "%zu tensors but %zu data types and %zu store modes", names.size(), dtypes.size(),
            stmodes.size());
  QY_ASSERT(mem_types.empty() || mem_types.size() >= names.size(),
            "%zu tensors but %zu memory kinds", names.size(), mem_types.size());
  std::vector<Offset<qymodel::Tensor>> tensors;
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    auto name_offset = fbb.CreateString(name);
    const DATA_TYPE_T dtype = dtypes[k];
    const int stmode = stmodes[k];
    auto shapes = CreateShapeVector(gen, k, shape_sets);
    QYLOG(3) << "save_tensor " << (is_input ? "input" : "output") << " name [" << name << "]";

    qymodel::TensorBuilder tb(fbb);
    tb.add_name(name_offset);
    tb.add_data_type(uint32_t(dtype));
    tb.add_gmem_stmode(stmode);
    tb.add_shape(shapes);
    float scale = 1.0f;
    if (!scales.empty() && dtype != DTYPE_FP32) {
      auto it = scales.find(name);
      if (it != scales.end()) {
        scale = is_input ? 1.0f / it->second : it->second;
        QYLOG(3) << "find inout name " << name << ", binput_tensort=" << (is_input ? 1 : 0)
                 << " save in qymodel scale = " << scale << ", read scale = " << it->second << "]";
      } else {
        QYLOG(3) << "save_tensor inout name scale can not find[" << name << "]";
      }
    }
    tb.add_scale(scale);
    if (!mem_types.empty()) tb.add_mem_type(uint32_t(mem_types[k]));
    auto block = device_blocks.find(name);
    if (block != device_blocks.end()) {
      tb.add_device_addr(block->second.address);
      tb.add_size(block->second.size);
    }
    auto cpu_addr = cpu_addrs.find(name);
    if (cpu_addr != cpu_addrs.end()) tb.add_cpu_addr(cpu_addr->second);
    auto pad = pads.find(name);
    if (pad != pads.end()) tb.add_pad_h(pad->second);
    tensors.push_back(tb.Finish());
  }
  return fbb.CreateVector(tensors);
}

Offset<qymodel::CoeffMem> CreateCoeffMem(ModelGen* gen, const std::vector<device_mem_info>& records,
                                         uint32_t start, uint32_t end, uint64_t* ctx_addr,
                                         uint64_t* ctx_size, std::vector<uint64_t>* ctx_sizes) {
  *ctx_addr = 0;
  *ctx_size = 0;
  if (start == end) return 0;

  uint32_t n = end;
  for (uint32_t j = start; j < end; ++j) {
    if (records[j].mem_type == 1) {
      if (n != end) {
        QYLOG(0) << "coeff memory is not continuous!";
        QY_ASSERT(0);
      }
    } else if (n == end) {
      n = j;
    }
  }

  const uint64_t bulk = uint64_t(TPUInfo::get_max_global_memory_bulk());
  uint64_t total = 0;
  for (uint32_t j = n; j < end; ++j) {
    const uint64_t span =
        j + 1 < end ? records[j + 1].addr - records[j].addr : align_ctx(records[j].size);
    if (total + span > bulk) {
      ctx_sizes->push_back(total);
      total = span;
    } else {
      total += span;
    }
  }
  if (total != 0) ctx_sizes->push_back(total);

  if (n == end) {
    QYLOG(2) << "there is only coeff memory";
  } else {
    *ctx_addr = records[n].addr;
    *ctx_size = records[end - 1].addr + align_ctx(records[end - 1].size) - *ctx_addr;
  }
  if (n == start) {
    QYLOG(2) << "there is no coeff memory";
    return 0;
  }

  const uint64_t base = records[start].addr;
  const uint64_t image_size = records[n - 1].addr + records[n - 1].size - base;
  // The image is one blob with a 32-bit size in the file header's area.
  QY_ASSERT(records[n - 1].addr + records[n - 1].size >= base && image_size <= kU32Max,
            "coefficient memory of %llu bytes from 0x%llx does not fit 32 bits",
            static_cast<unsigned long long>(image_size), static_cast<unsigned long long>(base));
  QYFunc* func = QYFunc::instance();
  QY_ASSERT(func != nullptr, "coefficient memory needs the chip's backend, which is not bound");
  // The image is the records' bytes where the chip's global memory holds
  // them (it can be hundreds of MB), zero between them: the model file is
  // written from there, without a copy. Records that touch or overlap in one
  // run of that memory are one piece.
  std::vector<qymodel::BinaryPiece> runs;
  for (uint32_t j = start; j < n; ++j) {
    const device_mem_info& rec = records[j];
    // Inside the image, or it would lie outside the blob.
    QY_ASSERT(rec.addr >= base && rec.addr - base + rec.size <= image_size,
              "coeff record %u [0x%llx, +%llu) lies outside the image [0x%llx, +%llu)", j,
              static_cast<unsigned long long>(rec.addr), static_cast<unsigned long long>(rec.size),
              static_cast<unsigned long long>(base), static_cast<unsigned long long>(image_size));
    if (rec.size > 0) runs.push_back({rec.addr - base, func->get_global_memaddr(rec.addr), rec.size});
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const qymodel::BinaryPiece& a, const qymodel::BinaryPiece& b) {
                     return a.offset < b.offset;
                   });
  std::vector<qymodel::BinaryPiece> pieces;
  for (const qymodel::BinaryPiece& run : runs) {
    qymodel::BinaryPiece* last = pieces.empty() ? nullptr : &pieces.back();
    if (last != nullptr && run.offset <= last->offset + last->size) {
      QY_ASSERT(last->data + (run.offset - last->offset) == run.data,
                "coeff records at image offsets %llu and %llu overlap but are not one run of "
                "the global memory",
                static_cast<unsigned long long>(last->offset),
                static_cast<unsigned long long>(run.offset));
      last->size = std::max(last->size, run.offset + run.size - last->offset);
    } else {
      pieces.push_back(run);
    }
  }
  uint8_t check_code[qymodel::SHA256_LEN];
  qymodel::CalcSha256(image_size, pieces, check_code);
  const Binary binary = gen->WriteBinary(image_size, pieces);
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  auto check = fbb.CreateVector(check_code, qymodel::SHA256_LEN);
  return qymodel::CreateCoeffMem(fbb, base, check, &binary);
}

// Without recorded byte sizes a group's commands take the engine's fixed
// command size each.
uint64_t bdc_cmds_size(const TPUInfo& chip, uint32_t count) {
  return chip.get_bdc_cmds_size(count);
}

uint64_t gdma_cmds_size(const TPUInfo& chip, uint32_t count) {
  return (uint64_t(count) << chip.get_gdma_engine_cmd_aligned_bit()) & ~uint64_t(3);
}

CmdGroupVector CreateCmdGroupVector(
    ModelGen* gen, const TPUInfo& chip, int group_count, const std::vector<uint32_t>& gdma_counts,
    const std::vector<uint32_t>& bdc_counts, const std::vector<uint32_t>& gdma_cmd_byte_v,
    const std::vector<uint32_t>& bdc_cmd_byte_v, const std::vector<uint32_t>& gdma_words,
    const std::vector<uint32_t>& bdc_words, uint64_t gdma_offset, uint64_t bdc_offset) {
  if (group_count <= 0) return 0;
  const size_t group_num = size_t(group_count);
  QY_ASSERT(gdma_counts.size() >= group_num && bdc_counts.size() >= group_num,
            "%zu command groups but %zu GDMA and %zu BDC counts", group_num, gdma_counts.size(),
            bdc_counts.size());
  const uint64_t gdma_size = uint64_t(gdma_words.size()) * sizeof(uint32_t);
  const uint64_t bdc_size = uint64_t(bdc_words.size()) * sizeof(uint32_t);
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  std::vector<Offset<qymodel::CmdGroup>> groups;
  for (size_t g = 0; g < group_num; ++g) {
    const uint32_t bdc_num = bdc_counts[g];
    const uint32_t gdma_num = gdma_counts[g];
    uint32_t bdc_cmd_byte = 0;
    uint32_t gdma_cmd_byte = 0;
    Binary binary_bdc;
    Binary binary_gdma;
    if (bdc_num > 0) {
      uint64_t size = 0;
      if (!bdc_cmd_byte_v.empty()) {
        QY_ASSERT(bdc_cmd_byte_v.size() == group_num,
                  "bdc_cmd_byte_v size:%d ,group_num:%d should be equal",
                  int(bdc_cmd_byte_v.size()), int(group_num));
        bdc_cmd_byte = bdc_cmd_byte_v[g];
        size = bdc_cmd_byte;
      } else {
        size = bdc_cmds_size(chip, bdc_num);
      }
      QY_ASSERT((bdc_offset + size) <= bdc_size, "(bdc_offset + size):%llu <= bdc_size:%llu",
                static_cast<unsigned long long>(bdc_offset + size),
                static_cast<unsigned long long>(bdc_size));
      binary_bdc = gen->WriteBinary(size, words_at(bdc_words, bdc_offset));
      bdc_offset += size;
    }
    if (gdma_num > 0) {
      uint64_t size = 0;
      if (!gdma_cmd_byte_v.empty()) {
        QY_ASSERT(gdma_cmd_byte_v.size() == group_num,
                  "gdma_cmd_byte_v size:%d ,group_num:%d should be equal",
                  int(gdma_cmd_byte_v.size()), int(group_num));
        gdma_cmd_byte = gdma_cmd_byte_v[g];
        size = gdma_cmd_byte;
      } else {
        size = gdma_cmds_size(chip, gdma_num);
      }
      QY_ASSERT((gdma_offset + size) <= gdma_size, "(gdma_offset + size):%llu <= gdma_size:%llu",
                static_cast<unsigned long long>(gdma_offset + size),
                static_cast<unsigned long long>(gdma_size));
      binary_gdma = gen->WriteBinary(size, words_at(gdma_words, gdma_offset));
      gdma_offset += size;
    }
    qymodel::CmdGroupBuilder cb(fbb);
    cb.add_bdc_num(bdc_num);
    cb.add_gdma_num(gdma_num);
    cb.add_bdc_cmd_byte(bdc_cmd_byte);
    cb.add_gdma_cmd_byte(gdma_cmd_byte);
    if (bdc_num > 0) cb.add_binary_bdc(&binary_bdc);
    if (gdma_num > 0) cb.add_binary_gdma(&binary_gdma);
    groups.push_back(cb.Finish());
  }
  return fbb.CreateVector(groups);
}

StageIRVector CreateStageIRVector(ModelGen* gen, const std::vector<stage_param>& stages,
                                  const std::vector<uint32_t>& binary_ir_v, uint64_t ir_offset,
                                  Binary* binary_ir) {
  *binary_ir = Binary(0, 0);
  if (stages.empty()) return 0;
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  std::vector<Offset<qymodel::StageIR>> stage_irs;
  uint64_t total = 0;
  for (const stage_param& stage : stages) {
    total += stage.ir_info_len;
    stage_irs.push_back(qymodel::CreateStageIR(fbb, stage.ir_info_len, stage.height_high,
                                               stage.height_low, stage.width_high,
                                               stage.width_low));
  }
  auto vector = fbb.CreateVector(stage_irs);
  const uint64_t ir_size = total * sizeof(uint32_t);
  QY_ASSERT((ir_offset + ir_size) <= (binary_ir_v.size() * sizeof(u32)),
            "ir_offset:%llu, ir_size:%llu, (binary_ir_v.size() * sizeof(u32)):%llu",
            static_cast<unsigned long long>(ir_offset), static_cast<unsigned long long>(ir_size),
            static_cast<unsigned long long>(binary_ir_v.size() * sizeof(uint32_t)));
  *binary_ir = gen->WriteBinary(ir_size, words_at(binary_ir_v, ir_offset));
  return vector;
}

CpuConstVector CreateCpuConstVector(ModelGen* gen, int count, const_tensor_t* consts) {
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  QY_ASSERT(count <= 0 || consts != nullptr, "%d CPU constants from a null array", count);
  std::vector<Offset<qymodel::CpuConst>> items;
  for (int c = 0; c < count; ++c) {
    const_tensor_t& item = consts[c];
    QY_ASSERT(item.size == 0 || item.data != nullptr, "CPU constant %s: %llu bytes from null",
              item.name.c_str(), static_cast<unsigned long long>(item.size));
    const uint8_t* bytes = static_cast<const uint8_t*>(item.data);
    auto name = fbb.CreateString(item.name);
    uint8_t check_code[qymodel::SHA256_LEN];
    qymodel::CalcSha256(bytes, item.size, check_code);
    auto check = fbb.CreateVector(check_code, qymodel::SHA256_LEN);
    const Binary data = gen->WriteBinary(item.size, bytes);
    release_const_data(&item);
    qymodel::CpuConstBuilder cb(fbb);
    cb.add_name(name);
    cb.add_check_code(check);
    cb.add_const_data(&data);
    items.push_back(cb.Finish());
  }
  return fbb.CreateVector(items);
}

CpuParamVector CreateCpuParamVector(ModelGen* gen, subnet_cpu_info* info) {
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  auto consts = CreateCpuConstVector(gen, info->const_num, info->consts);
  QY_ASSERT(info->param_size >= 0 && (info->param_size == 0 || info->param != nullptr),
            "CPU parameter block of %d bytes at %p", info->param_size, info->param);
  const Binary param =
      gen->WriteBinary(uint64_t(info->param_size), static_cast<const uint8_t*>(info->param));
  qymodel::CpuParamBuilder pb(fbb);
  pb.add_op_type(info->op_type);
  pb.add_binary_param(&param);
  pb.add_cpu_const(consts);
  std::vector<Offset<qymodel::CpuParam>> params{pb.Finish()};
  return fbb.CreateVector(params);
}

Offset<qymodel::MergeParam> CreateMergeParamVector(ModelGen* gen,
                                                   const SUBNET_MERGE_INFO_T& merge_info) {
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  std::vector<Offset<Vector<int32_t>>> indices;
  for (const auto& list : merge_info.output_from) indices.push_back(fbb.CreateVector(list));
  std::vector<Offset<qymodel::OutputFrom>> outputs;
  for (const auto& index : indices) outputs.push_back(qymodel::CreateOutputFrom(fbb, index));
  auto output_from = fbb.CreateVector(outputs);
  return qymodel::CreateMergeParam(fbb, output_from);
}

Offset<qymodel::SwitchParam> CreateSwitchParamVector(ModelGen* gen,
                                                     const SUBNET_SWITCH_INFO_T& switch_info) {
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  auto output_from = fbb.CreateVector(switch_info.output_from);
  auto output_branch = fbb.CreateVector(switch_info.output_branch);
  return qymodel::CreateSwitchParam(fbb, output_from, output_branch);
}

SubNetVector CreateSubNetVector(ModelGen* gen, const TPUInfo& chip,
                                const std::vector<SUBNET_INFO_T*>& records,
                                const std::vector<uint32_t>& gdma_words,
                                const std::vector<uint32_t>& bdc_words,
                                const std::map<std::string, float>& scales) {
  if (records.empty()) return 0;
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  const U32Map no_pads;
  std::vector<Offset<qymodel::SubNet>> subnets;
  for (SUBNET_INFO_T* rec : records) {
    auto inputs = CreateTensorVector(gen, rec->input_names, rec->input_dtype, rec->input_stmode,
                                     rec->input_shapes, rec->input_mem, rec->input_cpu_addr, scales,
                                     rec->input_pad, true, rec->input_mem_type);
    auto outputs = CreateTensorVector(gen, rec->output_names, rec->output_dtype, rec->output_stmode,
                                      rec->output_shapes, rec->output_mem, rec->output_cpu_addr,
                                      scales, no_pads, false, rec->output_mem_type);
    auto next_ids = fbb.CreateVector(rec->next_subnet_ids);
    const subnet_tpu_info& tpu = rec->tpu_info;
    CpuParamVector cpu_param = 0;
    CmdGroupVector cmd_group = 0;
    Offset<qymodel::MergeParam> merge_param = 0;
    Offset<qymodel::SwitchParam> switch_param = 0;
    switch (rec->subnet_mode) {
      case 1:
        cpu_param = CreateCpuParamVector(gen, &rec->cpu_info);
        release_cpu_param(&rec->cpu_info);
        break;
      case 0:
        if (!tpu.is_dynamic) {
          // Word offsets of -1 (never set) become out-of-range byte offsets.
          cmd_group = CreateCmdGroupVector(
              gen, chip, tpu.group_num, tpu.gdma_group_id, tpu.bdc_group_id, tpu.gdma_cmd_byte,
              tpu.bdc_cmd_byte, gdma_words, bdc_words, uint64_t(uint32_t(tpu.gdma_offset)) * 4,
              uint64_t(uint32_t(tpu.bdc_offset)) * 4);
        }
        break;
      case 2:
        merge_param = CreateMergeParamVector(gen, rec->merge_info);
        break;
      case 3:
        switch_param = CreateSwitchParamVector(gen, rec->switch_info);
        break;
      default:
        break;
    }
    qymodel::SubNetBuilder sb(fbb);
    if (rec->subnet_mode == 1) sb.add_cpu_param(cpu_param);
    if (rec->subnet_mode == 0) {
      if (tpu.is_dynamic) {
        sb.add_ir_offset(tpu.ir_offset);
        sb.add_ir_len(tpu.ir_len);
      } else {
        sb.add_cmd_group(cmd_group);
      }
      sb.add_is_dynamic(tpu.is_dynamic);
    }
    if (rec->subnet_mode == 2) sb.add_merge_param(merge_param);
    if (rec->subnet_mode == 3) sb.add_switch_param(switch_param);
    sb.add_subnet_mode(rec->subnet_mode);
    sb.add_input_tensor(inputs);
    sb.add_output_tensor(outputs);
    sb.add_id(rec->id);
    sb.add_next_subnet_ids(next_ids);
    subnets.push_back(sb.Finish());
  }
  return fbb.CreateVector(subnets);
}

Binary CreateBinaryFromFile(ModelGen* gen, FILE* file) {
  if (file == nullptr) return Binary(0, 0);
  std::vector<uint8_t> bytes;
  if (fseek(file, 0, SEEK_END) == 0) {
    const long length = ftell(file);
    if (length > 0) {
      bytes.resize(size_t(length));
      fseek(file, 0, SEEK_SET);
      bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
    }
  }
  fclose(file);
  return gen->WriteBinary(bytes.size(), bytes.data());
}

Binary CreateBinaryFromFile(ModelGen* gen, const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return Binary(0, 0);
  return CreateBinaryFromFile(gen, file);
}

// The model file being written, by its name in the output folder. The model
// library ends the process on a failed write (a full disk) with a line naming
// the file in the fresh folder; the line after it names the one the user asked for.
std::string g_model_in_progress;

void report_model_in_progress() {
  if (g_model_in_progress.empty()) return;
  fflush(stdout);
  const int err = qymodel::LastSaveError();
  if (err != 0)
    printf("cannot write %s: %s\n", g_model_in_progress.c_str(), strerror(err));
  else
    printf("cannot write %s\n", g_model_in_progress.c_str());
  fflush(stdout);
}

struct ModelInProgress {
  explicit ModelInProgress(const std::string& shown) {
    static const bool registered = atexit(report_model_in_progress) == 0;
    (void)registered;
    g_model_in_progress = shown;
  }
  ~ModelInProgress() { g_model_in_progress.clear(); }
};

}  // namespace

void Context::add_net_param(int net_idx, uint32_t mem_start, uint32_t mem_end) {
  QY_ASSERT(m_model_gen != nullptr, "net %d: no model is being stored", net_idx);
  ModelGen* gen = m_model_gen;
  flatbuffers::FlatBufferBuilder& fbb = gen->Builder();
  const size_t i = size_t(net_idx);
  // Every slot opened and finished leaves one entry in each of these; a
  // slot that did not would be read past the end.
  const size_t finished =
      std::min({m_input_names_vec.size(), m_output_names_vec.size(), m_input_dtype_vec.size(),
                m_output_dtype_vec.size(), m_input_stmode_vec.size(), m_output_stmode_vec.size(),
                m_input_shapes_vec.size(), m_output_shapes_vec.size(), m_n_dynamic_vec.size(),
                m_h_w_dynamic_vec.size()});
  const size_t opened =
      std::min({m_net_names.size(), m_input_blob_vec.size(), m_output_blob_vec.size(),
                m_input_pad_vec.size(), m_gdma_start_vec.size(), m_bdc_start_vec.size(),
                m_ir_start_vec.size(), m_stage_param_vec.size(), m_subnet_info_vec.size()});
  QY_ASSERT(net_idx >= 0 && i < finished && i < opened,
            "net %d has no complete records (%zu nets opened, %zu finished)", net_idx, opened,
            finished);
  QY_ASSERT(mem_start <= mem_end && mem_end <= m_device_mem_info_vec.size(),
            "net %d: device records [%u, %u) of %zu", net_idx, mem_start, mem_end,
            m_device_mem_info_vec.size());

  auto input_tensor =
      CreateTensorVector(gen, m_input_names_vec[i], m_input_dtype_vec[i], m_input_stmode_vec[i],
                         m_input_shapes_vec[i], m_input_blob_vec[i], U32Map(), m_tensor_scale,
                         m_input_pad_vec[i], true, std::vector<int32_t>());
  auto output_tensor =
      CreateTensorVector(gen, m_output_names_vec[i], m_output_dtype_vec[i], m_output_stmode_vec[i],
                         m_output_shapes_vec[i], m_output_blob_vec[i], U32Map(), m_tensor_scale,
                         U32Map(), false, std::vector<int32_t>());

  uint64_t ctx_addr = 0;
  uint64_t ctx_size = 0;
  std::vector<uint64_t> ctx_sizes;
  auto coeff_mem = CreateCoeffMem(gen, m_device_mem_info_vec, mem_start, mem_end, &ctx_addr,
                                  &ctx_size, &ctx_sizes);

  std::vector<uint32_t> gdma_counts, bdc_counts, gdma_bytes, bdc_bytes;
  int group_total = 0;
  const std::vector<SUBNET_INFO_T*>& subnets = m_subnet_info_vec[i];
  for (const SUBNET_INFO_T* rec : subnets) {
    if (rec->subnet_mode != 0 || rec->tpu_info.is_dynamic) continue;
    const subnet_tpu_info& tpu = rec->tpu_info;
    const size_t groups = tpu.group_num > 0 ? size_t(tpu.group_num) : 0;
    QY_ASSERT(tpu.gdma_group_id.size() >= groups && tpu.bdc_group_id.size() >= groups,
              "subnet %d: %d command groups but %zu GDMA and %zu BDC counts", rec->id,
              tpu.group_num, tpu.gdma_group_id.size(), tpu.bdc_group_id.size());
    gdma_counts.insert(gdma_counts.end(), tpu.gdma_group_id.begin(),
                       tpu.gdma_group_id.begin() + groups);
    bdc_counts.insert(bdc_counts.end(), tpu.bdc_group_id.begin(),
                      tpu.bdc_group_id.begin() + groups);
    gdma_bytes.insert(gdma_bytes.end(), tpu.gdma_cmd_byte.begin(), tpu.gdma_cmd_byte.end());
    bdc_bytes.insert(bdc_bytes.end(), tpu.bdc_cmd_byte.begin(), tpu.bdc_cmd_byte.end());
    group_total += int(groups);
  }
  auto cmd_group = CreateCmdGroupVector(
      gen, chip(), group_total, gdma_counts, bdc_counts, gdma_bytes, bdc_bytes, m_binary_gdma,
      m_binary_bdc, uint64_t(m_gdma_start_vec[i]) * 4, uint64_t(m_bdc_start_vec[i]) * 4);

  Binary binary_ir;
  auto stage_ir = CreateStageIRVector(gen, m_stage_param_vec[i], m_binary_ir,
                                      uint64_t(m_ir_start_vec[i]) * 4, &binary_ir);
  auto sub_net =
      CreateSubNetVector(gen, chip(), subnets, m_binary_gdma, m_binary_bdc, m_tensor_scale);
  auto ctx_sizes_offset = fbb.CreateVector(ctx_sizes);

  const int is_dynamic =
      !subnets.empty() && (subnets[0]->subnet_mode != 0 || subnets[0]->tpu_info.is_dynamic) ? 1 : 0;
  auto cpu_mem = m_net_cpu_mem_size.find(net_idx);
  const uint32_t cpu_mem_size = cpu_mem != m_net_cpu_mem_size.end() ? cpu_mem->second : 0;
  Binary net_profile;
  Binary net_stat;
  if (m_enable_profile) {
    FILE* profile = i < m_fp_profile_vec.size() ? m_fp_profile_vec[i] : nullptr;
    net_profile = CreateBinaryFromFile(gen, profile);
    if (i < m_fp_profile_vec.size()) m_fp_profile_vec[i] = nullptr;  // closed above
    FILE* stat = fopen((m_ctx_dir + "/compiler_profile_0.dat").c_str(), "rb");
    net_stat = stat != nullptr ? CreateBinaryFromFile(gen, stat)
                               : CreateBinaryFromFile(gen, m_ctx_dir + "/compiler_profile_0.txt");
  }

  qymodel::NetParameterBuilder nb(fbb);
  nb.add_input_tensor(input_tensor);
  nb.add_output_tensor(output_tensor);
  nb.add_ctx_addr(ctx_addr);
  nb.add_ctx_size(ctx_size);
  nb.add_ctx_sizes(ctx_sizes_offset);
  nb.add_coeff_mem(coeff_mem);
  nb.add_is_dynamic(is_dynamic);
  nb.add_n_dynamic(m_n_dynamic_vec[i]);
  nb.add_h_w_dynamic(m_h_w_dynamic_vec[i]);
  nb.add_cmd_group(cmd_group);
  nb.add_stage_ir(stage_ir);
  nb.add_binary_ir(&binary_ir);
  nb.add_sub_net(sub_net);
  nb.add_cpu_mem_size(cpu_mem_size);
  if (m_enable_profile) {
    nb.add_net_profile(&net_profile);
    nb.add_net_stat(&net_stat);
  }
  gen->AddNet(m_net_names[i], nb.Finish());
}

int Context::store_qymodel(const std::string& chip, bool to_file) {
  mark_output_stored();
  const std::string rule(60, '=');
  printf("\n%s\n*** Store qymodel of QYCompiler...\n%s\n", rule.c_str(), rule.c_str());
  fflush(stdout);
  // A net without its commands must not be stored as if it had compiled.
  if (!m_codegen_failures.empty()) {
    for (const std::string& line : m_codegen_failures) QYLOG(0) << line;
    QY_FATAL_NO_TRACE("compilation.qymodel is not written: %zu subnet(s) have no generated code",
                      m_codegen_failures.size());
  }

  // Only a capacity hint for the bytes the binary area keeps itself (not the
  // coefficient image, written from the global memory): clamped, never wrapped.
  const uint64_t reserve =
      (uint64_t(m_binary_ir.size()) + m_binary_gdma.size() + m_binary_bdc.size()) * 4;
  m_model_gen = new ModelGen(uint32_t(std::min<uint64_t>(2 * reserve, kU32Max)));
  m_model_gen->AddChip(chip);

  QY_ASSERT(m_device_mem_index_vec.size() >= size_t(m_net_num),
            "%d nets opened but %zu finished their device memory", m_net_num,
            m_device_mem_index_vec.size());
  uint32_t previous_end = 0;
  for (int i = 0; i < m_net_num; ++i) {
    const uint32_t end = m_device_mem_index_vec[i];
    if (end == previous_end) QYLOG(2) << "there is no device mem";
    add_net_param(i, previous_end, end);
    previous_end = end;
  }

  m_qymodel_size = m_model_gen->Finish();
  if (to_file) {
    const ModelInProgress saving(m_out_dir + "/compilation.qymodel");
    m_model_gen->Save(m_ctx_dir + "/compilation.qymodel");
    m_qymodel_data = nullptr;
  } else {
    // Owned by the caller of finish_qycompiler_data from now on.
    m_qymodel_data = malloc(m_qymodel_size);
    QY_ASSERT(m_qymodel_data != nullptr, "cannot allocate %llu bytes for the model",
              static_cast<unsigned long long>(m_qymodel_size));
    m_model_gen->Save(m_qymodel_data);
  }
  delete m_model_gen;
  m_model_gen = nullptr;
  return 0;
}

}  // namespace qycompiler
