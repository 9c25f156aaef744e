// libFuzzer target of the Paddle model reader: the program (protobuf) and
// the parameters, found in a model folder and loaded as qypaddle loads them.
// Input: one byte picking the layout (even: model.pdmodel and
// model.pdiparams; odd: __model__ and one file per parameter), the
// program's size as four little-endian bytes, the program, then the
// parameter file (combined) or the parameters' files one after another,
// each after its own four-byte size, in the program's order. The reader
// ends the process on a bad file, so every input runs in a forked child
// (fork_per_input.h).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include QYPADDLE_PROTO_HEADER
#include "child_files.h"
#include "fork_per_input.h"
#include "framework/paddle_model.h"

namespace {

const char kPrefix[] = "paddle_fuzz";

// The next size-prefixed part of the input (what is left when it is short).
std::string take_part(const uint8_t*& data, size_t& size) {
  uint32_t n = 0;
  std::memcpy(&n, data, size < 4 ? size : 4);
  const size_t skip = size < 4 ? size : 4;
  data += skip;
  size -= skip;
  const size_t length = n < size ? n : size;
  std::string part(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return part;
}

void write_text(const std::string& path, const std::string& text) {
  qyfuzz::write_all(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void run_reader(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const bool combined = (data[0] & 1) == 0;
  ++data;
  --size;
  const std::string dir = qyfuzz::make_child_dir(kPrefix);
  const std::string program = take_part(data, size);
  if (combined) {
    write_text(dir + "/model.pdmodel", program);
    write_text(dir + "/model.pdiparams", std::string(reinterpret_cast<const char*>(data), size));
  } else {
    write_text(dir + "/__model__", program);
    // The parameter files are named after the program's persistable
    // variables; names that are no file name are the reader's to refuse.
    paddle::framework::proto::ProgramDesc desc;
    if (desc.ParseFromString(program) && desc.blocks_size() > 0) {
      for (const auto& v : desc.blocks(0).vars()) {
        if (!v.persistable() || v.name().empty() || v.name().find('/') != std::string::npos ||
            v.name() == "." || v.name() == ".." || v.name() == "__model__" || v.name().size() > 200)
          continue;
        write_text(dir + "/" + v.name(), take_part(data, size));
      }
    }
  }
  const qy::pd::ModelFiles files = qy::pd::FindModelFiles(dir);
  std::unique_ptr<qy::pd::PaddleModel> model = qy::pd::PaddleModel::Load(files);
  uint64_t sum = model->all_ops().size() + model->feed_names().size() + model->fetch_names().size();
  for (const qy::pd::VarInfo& v : model->vars()) {
    sum += v.dims.size();
    if (v.persistable && v.kind == qy::pd::LOD_TENSOR) {
      const qy::pd::Variable* var = model->weights()->FindVar(v.name);
      if (var != nullptr) sum += uint64_t(var->Get<qy::pd::LoDTensor>().numel());
    }
  }
  if (sum == 0x5eed) std::fputc('\0', stderr);
}

void remove_child_files(pid_t pid) { qyfuzz::remove_child_dir(kPrefix, pid); }

// Protobuf's complaints about a mutated program are expected.
void quiet_protobuf() { google::protobuf::SetLogHandler(nullptr); }

}  // namespace

// A child that ends through a refusal leaves its objects alive on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// The core's stop handlers are not linked into the fuzzer: the reference
// runner's scratch folder has no one to note it to.
extern "C" int qycompiler_note_scratch_folder(const char*) { return -1; }
extern "C" void qycompiler_note_scratch_helper(int, int) {}
extern "C" void qycompiler_forget_scratch_folder(int) {}

// Once, before the first input: the schema's descriptors are built here
// rather than in every child.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (paddle::framework::proto::ProgramDesc::descriptor() == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qyfuzz::Target target{"paddle_model_fuzzer", run_reader, quiet_protobuf,
                                     remove_child_files};
  return qyfuzz::run_forked(target, data, size);
}
