// libFuzzer target of the TensorFlow graph loader (loadPBFile) and of the
// program's modes that walk a loaded graph without compiling it (check,
// dump, the layout test). The first byte picks the file: even, a frozen
// GraphDef; odd, a SavedModel's saved_model.pb. The loader ends the process
// on a bad file, so every input runs in a forked child (fork_per_input.h).
#include <cstdint>
#include <cstdio>
#include <string>

#include "child_files.h"
#include "fork_per_input.h"
#include "framework/compiler.h"
#include "tensorflow/core/framework/graph.pb.h"

namespace {

const char kPrefix[] = "graphdef_fuzz";

void run_reader(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const std::string dir = qyfuzz::make_child_dir(kPrefix);
  const std::string path = dir + ((data[0] & 1) == 0 ? "/model.pb" : "/saved_model.pb");
  qyfuzz::write_all(path, data + 1, size - 1);
  const tensorflow::GraphDef graph = qy::loadPBFile(path);
  uint64_t sum = 0;
  for (const auto& node : graph.node()) {
    sum += node.input_size() + node.attr_size();
    for (const auto& attr : node.attr()) {
      switch (attr.second.value_case()) {
        case tensorflow::AttrValue::kTensor:
          sum += attr.second.tensor().tensor_content().size();
          break;
        case tensorflow::AttrValue::kShape:
          sum += attr.second.shape().dim_size();
          break;
        case tensorflow::AttrValue::kList:
          sum += attr.second.list().i_size() + attr.second.list().s_size();
          break;
        default:
          sum += 1;
      }
    }
  }
  qy::check(path);
  qy::isNHWC(path);
  qy::dump(path, 0, 0, "");
  if (sum == 0x5eed) std::fputc('\0', stderr);
}

void remove_child_files(pid_t pid) { qyfuzz::remove_child_dir(kPrefix, pid); }

// The loader's refusal lines and TensorFlow's own logs are expected.
void quiet_logs() { qyfuzz::drop_stderr(); }

}  // namespace

// A child that ends through a refusal leaves its objects alive on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qyfuzz::Target target{"graphdef_reader_fuzzer", run_reader, quiet_logs,
                                     remove_child_files};
  return qyfuzz::run_forked(target, data, size);
}
