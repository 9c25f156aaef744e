#include "common/file_kind.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace qy {

namespace {

constexpr size_t kHeadBytes = 256;

bool is_text(const std::string& head) {
  for (unsigned char c : head)
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) return false;
  return !head.empty();
}

// The first word of a text after blank and '#' comment lines.
FileKind sniff_text(const std::string& head) {
  size_t at = 0;
  while (at < head.size()) {
    while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
    if (at < head.size() && head[at] == '#') {
      at = head.find('\n', at);
      if (at == std::string::npos) return FileKind::kUnknown;
      continue;
    }
    break;
  }
  if (at >= head.size()) return FileKind::kUnknown;
  if (head[at] == '[') return FileKind::kDarknetCfg;
  size_t end = at;
  while (end < head.size() &&
         (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '_'))
    ++end;
  if (end == at) return FileKind::kUnknown;
  while (end < head.size() && (head[end] == ' ' || head[end] == '\t')) ++end;
  if (end < head.size() && (head[end] == ':' || head[end] == '{')) return FileKind::kJmodelText;
  return FileKind::kUnknown;
}

// A protocol-buffer varint at `at`; false past the end or when too long.
bool varint(const std::string& s, size_t* at, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64 && *at < s.size(); shift += 7) {
    const unsigned char b = static_cast<unsigned char>(s[(*at)++]);
    *value |= uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80u) == 0) return true;
  }
  return false;
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A compiled model's first word.
constexpr uint32_t kQymodelMagic = 0xFF55AAEE;

// Zip archives: torch.jit.save puts every entry in one folder named after
// the module ("archive/data.pkl"); a .keras file keeps its metadata.json,
// config.json and weights at the top.
FileKind sniff_zip(const std::string& head) {
  if (head.size() < 30) return FileKind::kTorchScript;
  const size_t length = static_cast<unsigned char>(head[26]) |
                        static_cast<size_t>(static_cast<unsigned char>(head[27])) << 8;
  const std::string name = head.substr(30, length);
  const auto ends_with = [&name](const char* tail) {
    const size_t n = std::strlen(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
  };
  if (!name.empty() && name.find('/') == std::string::npos &&
      (ends_with(".json") || ends_with(".h5")))
    return FileKind::kKeras;
  return FileKind::kTorchScript;
}

FileKind sniff_binary(const std::string& head) {
  const auto byte = [&head](size_t i) {
    return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u;
  };
  // No protocol buffer starts with a zero byte (field 0 does not exist): the
  // little-endian version words of Darknet's weights and Paddle's tensors.
  if (byte(0) == 0 && head.size() >= 24) {
    // Paddle: version 0, LoD level, version 0, the TensorDesc's size, then
    // the TensorDesc (its data type first).
    if (le32(head, 0) == 0 && le32(head, 4) == 0 && le32(head, 8) == 0 && le32(head, 12) == 0 &&
        le32(head, 16) < 4096 && byte(20) == 0x08)
      return FileKind::kPaddleParams;
    // Darknet: major 0, a small minor and revision, then the images seen.
    if (le32(head, 0) == 0 && le32(head, 4) < 100 && le32(head, 8) < 100000)
      return FileKind::kDarknetWeights;
    return FileKind::kUnknown;
  }
  size_t at = 0;
  uint64_t tag = 0, value = 0;
  if (!varint(head, &at, &tag)) return FileKind::kUnknown;
  if (tag == 0x08) {  // ModelProto.ir_version
    if (!varint(head, &at, &value) || value < 1 || value > 64) return FileKind::kUnknown;
    // A SavedModel's saved_model.pb starts alike (its schema version), its
    // meta graphs next: a message, where ONNX has its producer's name.
    uint64_t length = 0;
    if (byte(at) == 0x12 && (++at, varint(head, &at, &length)) && byte(at) == 0x0a)
      return FileKind::kUnknown;
    return FileKind::kOnnx;
  }
  if (tag == 0x10 || tag == 0x1a) return FileKind::kJmodelBinary;  // model_type, layer
  if (tag != 0x0a || !varint(head, &at, &value)) return FileKind::kUnknown;
  const unsigned first = byte(at);
  if (first == 0x0a) return FileKind::kGraphDef;       // GraphDef.node -> NodeDef.name
  if (first == 0x08) return FileKind::kPaddleProgram;  // ProgramDesc.blocks -> BlockDesc.idx
  // NetParameter.name, then its model type or first layer.
  if (value > 0 && value < 200 && at + value <= head.size()) {
    for (size_t i = at; i < at + value; ++i)
      if (!std::isprint(static_cast<unsigned char>(head[i]))) return FileKind::kUnknown;
    const unsigned next = byte(at + value);
    if (next == 0x10 || next == 0x1a || next == 0x20) return FileKind::kJmodelBinary;
  }
  return FileKind::kUnknown;
}

}  // namespace

FileKind sniff_file_kind(const std::string& path) {
  // A FIFO's read waits for a writer, a device's may never end: only a
  // regular file has a kind (its reader refuses the others).
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileKind::kUnknown;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileKind::kUnknown;
  std::string head(kHeadBytes, '\0');
  in.read(&head[0], static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (head.size() < 4) return FileKind::kUnknown;
  if (head.compare(0, 4, "PK\x03\x04") == 0) return sniff_zip(head);
  if (head.compare(0, 6, "\x93NUMPY") == 0) return FileKind::kNumpy;
  if (head.compare(0, 8, "\x89HDF\r\n\x1a\n") == 0) return FileKind::kHdf5;
  if (le32(head, 0) == kQymodelMagic) return FileKind::kQymodel;
  // torch.save's old format: protocol 2, then its magic number (a long).
  const unsigned char b0 = static_cast<unsigned char>(head[0]);
  if (b0 == 0x80 && head[1] == 2) return FileKind::kTorchPickle;
  if (b0 == 0x80 && head[1] >= 3 && head[1] <= 5) return FileKind::kPythonPickle;
  // A head cut inside a line may split a multi-byte character: text is
  // judged on its whole lines.
  const size_t nl = head.rfind('\n');
  const std::string lines =
      head.size() == kHeadBytes && nl != std::string::npos ? head.substr(0, nl + 1) : head;
  if (is_text(lines)) return sniff_text(lines);
  return sniff_binary(head);
}

const char* file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::kTorchScript:
      return "a TorchScript module (a zip archive)";
    case FileKind::kTorchPickle:
      return "a torch.save file in the old pickle format";
    case FileKind::kGraphDef:
      return "a TensorFlow GraphDef (a frozen .pb)";
    case FileKind::kOnnx:
      return "an ONNX model";
    case FileKind::kDarknetCfg:
      return "a Darknet network description (.cfg)";
    case FileKind::kDarknetWeights:
      return "a Darknet weights file";
    case FileKind::kJmodelText:
      return "a jmodel's text description (.prototxt)";
    case FileKind::kJmodelBinary:
      return "a jmodel's binary (.jmodel)";
    case FileKind::kPaddleProgram:
      return "a PaddlePaddle program (.pdmodel or __model__)";
    case FileKind::kPaddleParams:
      return "PaddlePaddle parameters";
    case FileKind::kNumpy:
      return "a NumPy array (.npy)";
    case FileKind::kKeras:
      return "a Keras model (.keras, a zip archive)";
    case FileKind::kHdf5:
      return "an HDF5 file (a Keras .h5 model)";
    case FileKind::kPythonPickle:
      return "a Python pickle (a training checkpoint, such as Paddle's .pdparams)";
    case FileKind::kQymodel:
      return "a compiled model (compilation.qymodel)";
    case FileKind::kUnknown:
      break;
  }
  return "a file of no known kind";
}

const char* file_kind_reader(FileKind kind) {
  switch (kind) {
    case FileKind::kTorchScript:
      return "qynetp --model";
    case FileKind::kGraphDef:
      return "qynett --model";
    case FileKind::kDarknetCfg:
      return "qynetd --model";
    case FileKind::kDarknetWeights:
      return "qynetd --weight";
    case FileKind::kJmodelText:
      return "qynetu --model";
    case FileKind::kJmodelBinary:
      return "qynetu --weight";
    case FileKind::kPaddleProgram:
    case FileKind::kPaddleParams:
      return "qypaddle --model (the model's folder)";
    case FileKind::kNumpy:
      return "--input_folder (the folder of the inputs)";
    default:
      break;
  }
  return "";
}

std::string file_kind_problem(const std::string& program, const std::string& flag,
                              const std::string& path, std::initializer_list<FileKind> wanted) {
  const FileKind kind = sniff_file_kind(path);
  if (kind == FileKind::kUnknown || wanted.size() == 0) return "";
  for (FileKind w : wanted)
    if (w == kind) return "";
  std::string line = program + ": " + flag + " reads " + file_kind_name(*wanted.begin()) +
                     ", but " + path + " is " + file_kind_name(kind);
  const std::string reader = file_kind_reader(kind);
  if (kind == FileKind::kOnnx)
    line +=
        ", which no program here reads: give qynetp the TorchScript module "
        "(torch.jit.trace, then torch.jit.save) or qynett the frozen TensorFlow graph";
  else if (kind == FileKind::kTorchPickle)
    line += ": give qynetp the traced module saved with torch.jit.save";
  else if (kind == FileKind::kKeras || kind == FileKind::kHdf5)
    line += ", which no program here reads: freeze it to a GraphDef (.pb) and give that to "
            "qynett --model";
  else if (kind == FileKind::kPythonPickle)
    line += ", which no program here reads: export the inference model (paddle.jit.save, "
            "or torch.jit.save of a traced module) and give its files to qypaddle or qynetp";
  else if (kind == FileKind::kQymodel)
    line += ": give the model it was compiled from";
  else if (reader.rfind("--", 0) == 0)
    line += ": give it with " + reader;
  else
    line += ": " + reader + " reads it";
  return line;
}

std::string raw_values_problem(const std::string& named, const std::string& path,
                               const std::string& reads, bool float_values) {
  // Only kinds of a signature no values begin with are told: raw values may
  // begin as a weak header does (floats taken for a Darknet weights file's
  // version words, bytes for a protocol buffer's first field). A zip's or a
  // compiled model's four bytes may be 8-bit values, not float32 ones (as
  // floats they read 1.5e-36 and a NaN).
  const FileKind kind = sniff_file_kind(path);
  if (kind == FileKind::kNumpy)
    return named + " is a NumPy array (.npy); " + reads + ": save them with numpy's tofile";
  const bool four_bytes = kind == FileKind::kTorchScript || kind == FileKind::kKeras ||
                          kind == FileKind::kQymodel;
  if (kind != FileKind::kHdf5 && !(four_bytes && float_values)) return "";
  return named + " is " + file_kind_name(kind) + ", not values; " + reads +
         ": save them with numpy's tofile";
}

void require_file_kind(const std::string& program, const std::string& flag, const std::string& path,
                       std::initializer_list<FileKind> wanted) {
  const std::string problem = file_kind_problem(program, flag, path, wanted);
  if (problem.empty()) return;
  std::cout.flush();
  std::cerr << problem << std::endl;
  std::exit(-1);
}

}  // namespace qy
