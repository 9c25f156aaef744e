// libFuzzer target of the tools' input readers. The first byte picks the
// reader: 0 a NumPy input file (what the programs read for --input_folder),
// 1 an io_info.dat (names, shapes and types of a compiled net), 2 the text
// of --shapes (and a names list), 3 that of --descs (bit 2: the PyTorch
// program's syntax). The readers end the process on a bad file, so
// every input runs in a forked child (fork_per_input.h).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "child_files.h"
#include "common/io_info.h"
#include "common/parser.h"
#include "fork_per_input.h"

namespace {

const char kPrefix[] = "npy_fuzz";

uint64_t g_sink = 0;  // keeps the reads from being optimised away

void read_npy(const std::string& dir) {
  if (!qy::isInputExisting(dir, 0)) std::abort();
  const qy::Data d = qy::getInput(dir, 0);
  uint64_t count = 1;
  for (int e : d.shape) count *= static_cast<uint64_t>(e);
  // The reader hands back exactly the payload its header declares.
  const uint64_t width = d.dtype == qy::kUINT8                           ? 1
                         : d.dtype == qy::kINT64 || d.dtype == qy::kFP64 ? 8
                                                                         : 4;
  if (d.size != count * width) {
    std::fprintf(stderr, "npy_reader_fuzzer: %llu bytes for %llu elements\n",
                 static_cast<unsigned long long>(d.size), static_cast<unsigned long long>(count));
    std::abort();
  }
  for (uint64_t i = 0; i < d.size; ++i) g_sink += static_cast<uint8_t>(d.data[i]);
  delete[] d.data;
}

void read_io_info(const std::string& dir) {
  std::vector<std::string> in_names, out_names;
  qy::getIONames(dir, in_names, out_names);
  std::vector<std::vector<int>> in_shapes, out_shapes;
  qy::getIOShapes(dir, in_shapes, out_shapes);
  std::vector<qy::Dtype> in_types, out_types;
  qy::getIOTypes(dir, in_types, out_types);
  for (const auto& s : in_shapes) g_sink += s.size();
  g_sink +=
      in_names.size() + out_names.size() + in_types.size() + out_shapes.size() + out_types.size();
}

void parse_shapes(const std::string& text) {
  g_sink += qy::parseNames(text).size();
  for (const std::vector<int>& shape : qy::parseShapes<'[', ']'>(text)) {
    for (int d : shape) {
      if (d < 0) std::abort();  // refused by the parser
      g_sink += static_cast<uint64_t>(d);
    }
  }
}

void parse_descs(const std::string& text, qy::DescSyntax syntax) {
  g_sink += qy::parseDesc(text, syntax).size();
}

void run_reader(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  const std::string text(reinterpret_cast<const char*>(body), length);
  switch (data[0] % 4) {
    case 0: {
      const std::string dir = qyfuzz::make_child_dir(kPrefix);
      qyfuzz::write_all(dir + "/input0.npy", body, length);
      read_npy(dir);
      break;
    }
    case 1: {
      const std::string dir = qyfuzz::make_child_dir(kPrefix);
      qyfuzz::write_all(dir + "/io_info.dat", body, length);
      read_io_info(dir);
      break;
    }
    case 2:
      parse_shapes(text);
      break;
    default:
      parse_descs(text, (data[0] & 4) != 0 ? qy::DescSyntax::kTorch : qy::DescSyntax::kDefault);
      break;
  }
  if (g_sink == 0x5eed) std::fputc('\0', stderr);
}

void remove_child_files(pid_t pid) { qyfuzz::remove_child_dir(kPrefix, pid); }

}  // namespace

// A child that ends through a refusal leaves its objects alive on purpose.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qyfuzz::Target target{"npy_reader_fuzzer", run_reader, nullptr, remove_child_files};
  return qyfuzz::run_forked(target, data, size);
}
