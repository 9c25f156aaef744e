#include "common/io_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/parser.h"
#include "common/staged_file.h"
#include "common/unread_input.h"

// The core library's stage of an output folder; absent from the tools that
// do not link the core, which have no stage then.
extern "C" __attribute__((weak)) const char* qycompiler_staged_folder(const char* dir);

namespace qy {

std::string outputFolder(const std::string& dir) {
  if (&qycompiler_staged_folder == nullptr) return dir;
  const char* stage = qycompiler_staged_folder(dir.c_str());
  return stage != nullptr ? std::string(stage) : dir;
}

namespace {

// One four-line record of io_info.dat.
struct IoRecord {
  bool is_input;
  std::string name, shape, type;
};

std::vector<IoRecord> read_io_info(const std::string& dir) {
  const std::string path = outputFolder(dir) + "/" + "io_info.dat";
  std::ifstream in(path);
  if (!in) tool_fail("Failed to open " + path);
  std::vector<IoRecord> records;
  std::string line;
  while (std::getline(in, line)) {
    if (line != "input:" && line != "output:") continue;
    IoRecord r;
    r.is_input = line == "input:";
    if (!std::getline(in, r.name) || !std::getline(in, r.shape) || !std::getline(in, r.type))
      tool_fail("Truncated record \"" + line + "\" in " + path);
    records.push_back(r);
  }
  return records;
}

std::vector<int> record_shape(const IoRecord& r, const std::string& dir) {
  const std::vector<std::vector<int>> shapes = parseShapes<'[', ']'>(r.shape);
  if (shapes.empty()) tool_fail("No shape in line \"" + r.shape + "\" of " + dir + "/io_info.dat");
  return shapes[0];
}

int record_type(const IoRecord& r, const std::string& dir) {
  errno = 0;
  char* end = nullptr;
  const long v = strtol(r.type.c_str(), &end, 10);
  if (r.type.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    tool_fail("Invalid data type line \"" + r.type + "\" of " + dir + "/io_info.dat");
  return static_cast<int>(v);
}

template <typename T, typename Get>
void split_records(const std::string& dir, std::vector<T>& inputs, std::vector<T>& outputs,
                   Get get) {
  inputs.clear();
  outputs.clear();
  for (const IoRecord& r : read_io_info(dir)) (r.is_input ? inputs : outputs).push_back(get(r));
}

// Element size and Dtype of an accepted 'descr'; 0 for any other.
struct DescrInfo {
  const char* descr;
  size_t size;
  Dtype dtype;
};
constexpr DescrInfo kDescrs[] = {
    {"|u1", 1, kUINT8}, {"<i4", 4, kINT32}, {"<i8", 8, kINT64},
    {"<f4", 4, kFP32},  {"<f8", 8, kFP64},  {"|b1", 1, kBOOL},
};

const DescrInfo* find_descr(const std::string& descr) {
  for (const DescrInfo& d : kDescrs)
    if (descr == d.descr) return &d;
  return nullptr;
}

size_t getDataSize(const std::string& descr) {
  const DescrInfo* d = find_descr(descr);
  if (d == nullptr) tool_fail("Unsupported data type " + descr);
  return d->size;
}

Dtype getDtype(const std::string& descr) {
  const DescrInfo* d = find_descr(descr);
  if (d == nullptr) tool_fail("Unsupported data type " + descr);
  return d->dtype;
}

// Element width in the reference files: one byte for uint8, four otherwise.
size_t getDtypeSize(Dtype dtype) {
  if (dtype < kFP32 || dtype > kBOOL)
    tool_fail("Unsupported data type " + std::to_string(static_cast<int>(dtype)));
  return dtype == kUINT8 ? 1 : 4;
}

// The header's fields; a shape item that is not a whole int is handed back in
// `bad` and ends the parse.
NpyHeader parse_header(const std::string& header, std::string* bad) {
  std::string text = header;
  for (char& c : text)
    if (strchr("{}(),':", c) != nullptr && c != '\0') c = ' ';
  std::istringstream in(text);
  std::vector<std::string> items;
  std::string item;
  while (in >> item) items.push_back(item);

  NpyHeader h;
  bool in_shape = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == "descr") {
      if (i + 1 < items.size()) h.descr = items[++i];
    } else if (items[i] == "fortran_order") {
      if (i + 1 < items.size()) h.fortran_order = items[++i] != "False";
    } else if (items[i] == "shape") {
      in_shape = true;
    } else if (in_shape) {
      errno = 0;
      char* end = nullptr;
      const long v = strtol(items[i].c_str(), &end, 10);
      if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        *bad = items[i];
        return h;
      }
      h.shape.push_back(static_cast<int>(v));
    }
  }
  return h;
}

}  // namespace

void getIONames(const std::string& dir, std::vector<std::string>& inputs,
                std::vector<std::string>& outputs) {
  split_records(dir, inputs, outputs, [](const IoRecord& r) { return r.name; });
}

void getIOShapes(const std::string& dir, std::vector<std::vector<int>>& inputs,
                 std::vector<std::vector<int>>& outputs) {
  split_records(dir, inputs, outputs, [&](const IoRecord& r) { return record_shape(r, dir); });
}

void getIOTypes(const std::string& dir, std::vector<Dtype>& inputs, std::vector<Dtype>& outputs) {
  split_records(dir, inputs, outputs,
                [&](const IoRecord& r) { return compiler_dtype_convert(record_type(r, dir)); });
}

Dtype compiler_dtype_convert(const int& core_type) {
  switch (core_type) {
    case 0:
      return kFP32;
    case 6:
      return kINT32;
    case 3:
      return kUINT8;
    default:
      // Not a Dtype: the reference writer refuses it.
      return static_cast<Dtype>(6);
  }
}

NpyHeader parseHeader(const std::string& header) {
  std::string bad;
  NpyHeader h = parse_header(header, &bad);
  if (!bad.empty()) tool_fail("Invalid shape item " + bad + " in npy header " + header);
  return h;
}

namespace {

// A FIFO or a device would hold the run (an open or a read that waits
// without end), a folder is no file: only a regular file is read.
void require_regular_input(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode))
    tool_fail("Cannot read the input file " + path + ": it is a folder, not a file");
  if (!S_ISREG(st.st_mode))
    tool_fail("Cannot read the input file " + path + ": it is not a regular file");
}

}  // namespace

Data readNpy(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) require_regular_input(path, st);
  std::ifstream in(path, std::ios::binary);
  if (!in) tool_fail("Failed to open npy file " + path);
  unsigned char magic[6] = {};
  if (!in.read(reinterpret_cast<char*>(magic), 6) || magic[0] != 0x93 ||
      memcmp(magic + 1, "NUMPY", 5) != 0)
    tool_fail("Illegal npy file " + path);
  unsigned char version[2] = {};
  if (!in.read(reinterpret_cast<char*>(version), 2)) tool_fail("Illegal npy file " + path);
  if (version[0] != 1 || version[1] != 0)
    tool_fail("Unsupported npy version " + std::to_string(version[0]) + "." +
              std::to_string(version[1]) + " in npy file " + path +
              ": save it with numpy.save, which writes version 1.0");
  unsigned char len_bytes[2] = {};
  if (!in.read(reinterpret_cast<char*>(len_bytes), 2)) tool_fail("Illegal npy file " + path);
  const size_t header_len = len_bytes[0] | (static_cast<size_t>(len_bytes[1]) << 8);
  std::string header(header_len, '\0');
  if (!in.read(&header[0], static_cast<std::streamsize>(header_len)))
    tool_fail("Truncated npy header in " + path);

  std::string bad;
  const NpyHeader h = parse_header(header, &bad);
  if (!bad.empty()) tool_fail("Invalid shape item " + bad + " in npy file " + path);
  // The file and the array to give instead follow the type the reader
  // takes no element of.
  if (find_descr(h.descr) == nullptr) {
    std::string fix = "give an array of float32, float64, int32, int64, uint8 or bool";
    if (!h.descr.empty() && h.descr[0] == '>')
      fix = "its bytes are big-endian; save it little-endian, "
            "numpy.save(path, a.astype(a.dtype.newbyteorder('<')))";
    else if (h.descr == "|O")
      fix = "it holds Python objects; give an array of numbers";
    tool_fail("Unsupported data type " + h.descr + " in npy file " + path + ": " + fix);
  }
  const size_t elem = getDataSize(h.descr);
  // A Fortran-ordered payload would be used transposed.
  if (h.fortran_order)
    tool_fail("Fortran-ordered array in npy file " + path +
              ": save a C-ordered copy, numpy.save(path, numpy.ascontiguousarray(a))");
  uint64_t count = 1;
  for (int d : h.shape) {
    if (d < 0) tool_fail("Negative dimension " + std::to_string(d) + " in npy file " + path);
    if (d != 0 && count > (UINT64_MAX / elem) / static_cast<uint64_t>(d))
      tool_fail("Array too large in npy file " + path);
    count *= static_cast<uint64_t>(d);
  }
  const uint64_t bytes = count * elem;

  // Check the payload is all there before allocating for it.
  const std::streampos data_at = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streampos file_end = in.tellg();
  if (data_at < 0 || file_end < data_at || static_cast<uint64_t>(file_end - data_at) < bytes)
    tool_fail("Short payload in npy file " + path + ": " + std::to_string(bytes) +
              " bytes expected");
  in.seekg(data_at);
  char* buf = new char[bytes];
  if (bytes != 0 && !in.read(buf, static_cast<std::streamsize>(bytes))) {
    delete[] buf;
    tool_fail("Short payload in npy file " + path + ": " + std::to_string(bytes) +
              " bytes expected");
  }
  Data d;
  d.shape = h.shape;
  d.data = buf;
  d.size = bytes;
  d.dtype = getDtype(h.descr);
  return d;
}

static std::string input_path(const std::string& folder, int index) {
  return folder + "/input" + std::to_string(index) + ".npy";
}

Data getInput(const std::string& folder, int index) { return readNpy(input_path(folder, index)); }

bool isInputExisting(const std::string& folder, int index) {
  // Only a file that is not there is absent: one that is there but cannot be
  // opened (no read right, a link to nowhere or to itself) is an error, never
  // a reason to run on generated data.
  const std::string path = input_path(folder, index);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) tool_fail("Cannot read the input file " + path + ": " + strerror(errno));
  const bool known = fstat(fd, &st) == 0;
  close(fd);
  if (known) require_regular_input(path, st);
  return true;
}

std::string inputFileMismatch(const std::string& folder, int index, const std::string& name,
                              const Data& file, const Data& expected) {
  const char* kind = file.shape != expected.shape ? "Input shape error."
                     : file.size != expected.size ? "Input size error."
                     : file.dtype != expected.dtype ? "Input dtype error."
                                                    : nullptr;
  if (kind == nullptr) return std::string();
  static const char* const kNames[] = {"fp32", "int32", "uint8", "int64", "fp64", "bool"};
  auto describe = [&](const Data& d) {
    std::string text = d.dtype >= kFP32 && d.dtype <= kBOOL ? kNames[d.dtype] : "?";
    text += " [";
    for (size_t i = 0; i < d.shape.size(); ++i) text += (i ? "," : "") + std::to_string(d.shape[i]);
    return text + "] (" + std::to_string(d.size) + " bytes)";
  };
  std::string line = std::string(kind) + " " + input_path(folder, index) + " holds " +
                     describe(file) + " where input " + std::to_string(index) + " (" + name +
                     ") is " + describe(expected) + ".";
  // Same shape, another element type: the input's description is the fix.
  if (file.shape == expected.shape && file.dtype != expected.dtype && file.dtype >= kFP32 &&
      file.dtype <= kBOOL && file.dtype != kFP64 && file.dtype != kBOOL)
    line += " Describe the input's type with --descs, e.g. --descs=\"[" + std::to_string(index) +
            "," + kNames[file.dtype] + ",0,100]\" (index, type, lowest and highest value).";
  return line;
}

namespace {

std::string shape_line(const std::vector<int>& shape) {
  std::string text = "[ ";
  for (int d : shape) text += std::to_string(d) + " ";
  return text + "]";
}

// Record bytes as the reference file lays them out: 4-byte elements for int64,
// fp64 (io_info.dat calls them int32 and fp32) and bool, never longer than E.
std::string record_bytes(const Data& r, uint64_t e, size_t i, const std::string& path,
                         const std::vector<int>& shape, std::string* error) {
  if ((r.dtype == kINT64 || r.dtype == kFP64) && r.size == 2 * e && r.size % 8 == 0) {
    std::string out(e, '\0');
    for (uint64_t k = 0; k < e / 4; ++k) {
      if (r.dtype == kINT64) {
        int64_t v;
        memcpy(&v, r.data + 8 * k, 8);
        if (v < INT32_MIN || v > INT32_MAX) {
          *error = "Record " + std::to_string(i) + " for " + path + " holds the int64 value " +
                   std::to_string(v) + ", which no int32 element holds";
          return std::string();
        }
        const int32_t n = static_cast<int32_t>(v);
        memcpy(&out[4 * k], &n, 4);
      } else {
        double v;
        memcpy(&v, r.data + 8 * k, 8);
        const float f = static_cast<float>(v);
        memcpy(&out[4 * k], &f, 4);
      }
    }
    return out;
  }
  if (r.dtype == kBOOL && r.size * 4 == e) {
    // A byte an element, where the file counts 4: the compiled net holds its
    // bools as fp32 0 and 1.
    std::string out(e, '\0');
    for (uint64_t k = 0; k < r.size; ++k) {
      const float f = r.data[k] != 0 ? 1.0f : 0.0f;
      memcpy(&out[4 * k], &f, 4);
    }
    return out;
  }
  if (r.size > e) {
    *error = "Record " + std::to_string(i) + " for " + path + " holds " +
             std::to_string(r.size) + " bytes, more than the " + std::to_string(e) +
             " bytes of its shape " + shape_line(shape);
    return std::string();
  }
  std::string out(r.size != 0 ? r.data : "", r.size);
  out.resize(e, '\0');
  return out;
}

}  // namespace

void writeRef(const std::string& path, const std::vector<Data>& records,
              const std::vector<std::vector<int>>& shapes, const std::string& shown_as) {
  const std::string& name = shown_as.empty() ? path : shown_as;
  // Staged beside the file and renamed over it: a link already at `path` is
  // replaced, never followed, and a failed write leaves no file behind.
  qy_start::StagedFile file(path);
  auto fail = [&](const std::string& line) {
    file.discard();
    tool_fail(line);
  };
  const auto why = [&] { return name + ": " + std::strerror(file.error()); };
  if (!file.ok()) fail("Failed to write " + why());
  auto put = [&](const char* p, uint64_t left) {
    if (!file.write(p, left)) fail("Failed to write " + why());
  };
  const size_t n = std::min(records.size(), shapes.size());
  static const char kZeros[4096] = {};
  for (size_t i = 0; i < n; ++i) {
    const Data& r = records[i];
    if (r.dtype < kFP32 || r.dtype > kBOOL)
      fail("Unsupported data type " + std::to_string(static_cast<int>(r.dtype)));
    uint64_t e = getDtypeSize(r.dtype);
    for (int d : shapes[i]) {
      if (d < 0) fail("Negative dimension " + std::to_string(d) + " in the shapes for " + name);
      if (d != 0 && e > UINT64_MAX / static_cast<uint64_t>(d))
        fail("Shape " + shape_line(shapes[i]) + " for " + name + " is too large");
      e *= static_cast<uint64_t>(d);
    }
    if (r.size != 0 && r.data == nullptr)
      fail("Record " + std::to_string(i) + " for " + name + " has no data");
    const bool widened = r.dtype == kINT64 || r.dtype == kFP64 || (r.dtype == kBOOL && r.size != 0);
    if (r.size <= e && !widened) {
      // Padded as it is written: a large zero tail is never held in memory.
      if (r.size != 0) put(r.data, r.size);
      for (uint64_t left = e - r.size; left != 0;) {
        const uint64_t chunk = std::min<uint64_t>(left, sizeof(kZeros));
        put(kZeros, chunk);
        left -= chunk;
      }
    } else {
      std::string error;
      const std::string bytes = record_bytes(r, e, i, path, shapes[i], &error);
      if (!error.empty()) fail(error);
      put(bytes.data(), bytes.size());
    }
  }
  if (!file.commit()) fail("Failed to write " + why());
}

void writeInputs(const std::string& dir, const std::vector<Data>& records,
                 const std::vector<std::vector<int>>& shapes) {
  writeRef(outputFolder(dir) + "/" + "input_ref_data.dat", records, shapes,
           dir + "/input_ref_data.dat");
}

void writeOutputs(const std::string& dir, const std::vector<Data>& records,
                  const std::vector<std::vector<int>>& shapes) {
  writeRef(outputFolder(dir) + "/" + "output_ref_data.dat", records, shapes,
           dir + "/output_ref_data.dat");
}

void readInputFiles(const std::string& folder, NamedData& inputs,
                    void (*fail)(const std::string& line)) {
  const std::string unread = qy_common::unread_input_file(folder, inputs.size(), ".npy");
  if (!unread.empty()) {
    std::string names;
    for (size_t j = 0; j < inputs.size(); ++j) names += (j == 0 ? "" : ", ") + inputs[j].first;
    fail("--input_folder=" + folder + " holds " + unread + ", which no input reads: the net has " +
         std::to_string(inputs.size()) + " input" + (inputs.size() == 1 ? "" : "s") + " (" + names +
         "), read from " + qy_common::input_file_names(inputs.size(), ".npy") +
         "; remove the file or give the net it belongs to");
    std::abort();
  }
  // The reader's own refusals of a file name the flag that gave its folder.
  const fail_note note(" (read for --input_folder=" + folder + ")");
  for (size_t j = 0; j < inputs.size(); ++j) {
    // A given folder holds every input: none is generated in place of the
    // user's values.
    if (!isInputExisting(folder, static_cast<int>(j))) {
      fail("--input_folder=" + folder + " holds no input" + std::to_string(j) + ".npy for input " +
           std::to_string(j) + " (" + inputs[j].first + "): give one file per input");
      std::abort();
    }
    std::cout << "Reading input " << j << " data file." << std::endl;
    Data file = getInput(folder, static_cast<int>(j));
    Data& generated = inputs[j].second;
    const std::string error =
        inputFileMismatch(folder, static_cast<int>(j), inputs[j].first, file, generated);
    if (!error.empty()) {
      std::string fix;
      const std::vector<int>& have = file.shape;
      const std::vector<int>& want = generated.shape;
      // The same values in channels-last order: the transpose that gives
      // the input's, else the two ways to make them agree.
      if (have != want && have.size() == 4 && want.size() == 4 && have[0] == want[0] &&
          have[1] == want[2] && have[2] == want[3] && have[3] == want[1])
        fix = " The array is in NHWC order and the input is NCHW: save "
              "numpy.transpose(a, (0, 3, 1, 2)) into --input_folder=" + folder + ".";
      else if (have != want)
        fix = " Give --input_folder=" + folder + " an array of the input's shape, or --shapes "
              "the array's.";
      delete[] file.data;
      fail(error + fix);
      std::abort();
    }
    delete[] generated.data;
    generated = file;
  }
}

ReferenceIO readReferenceIO(const std::string& dir, void (*fail)(const std::string& line)) {
  ReferenceIO io;
  getIONames(dir, io.in_names, io.out_names);
  getIOShapes(dir, io.in_shapes, io.out_shapes);
  if (io.in_names.empty()) fail("No inputs given.");
  if (io.out_names.empty()) fail("No outputs given.");
  return io;
}

namespace {

// Bytes of one element of a record as it is held in memory.
size_t held_width(Dtype t) {
  return t == kUINT8 || t == kBOOL ? 1 : t == kINT64 || t == kFP64 ? 8 : 4;
}

// The compiled type the reference file's bytes of a record stand for as
// the record is written: fp64 and bool as fp32, int64 as int32.
Dtype written_as(Dtype t) {
  if (t == kFP64 || t == kBOOL) return kFP32;
  if (t == kINT64) return kINT32;
  return t;
}

double held_value(const Data& r, uint64_t i) {
  const char* p = r.data + i * held_width(r.dtype);
  switch (r.dtype) {
    case kFP32: {
      float f;
      memcpy(&f, p, 4);
      return f;
    }
    case kINT32: {
      int32_t v;
      memcpy(&v, p, 4);
      return v;
    }
    case kINT64: {
      int64_t v;
      memcpy(&v, p, 8);
      return static_cast<double>(v);
    }
    case kFP64: {
      double v;
      memcpy(&v, p, 8);
      return v;
    }
    default:
      return static_cast<unsigned char>(*p);
  }
}

// Records of another type than io_info.dat gives their compiled tensor (a
// framework's uint8 result compiled as fp32, an int32 one compiled as fp32)
// are converted element by element, so that the file's bytes are read as
// they are meant; a value the compiled type does not hold exactly ends the
// program naming the tensor.
void convert_to_compiled(std::vector<Data>& records, const std::vector<Dtype>& types,
                         const std::vector<std::string>& names) {
  for (size_t i = 0; i < records.size() && i < types.size(); ++i) {
    Data& r = records[i];
    const Dtype to = types[i];
    if (to != kFP32 && to != kINT32 && to != kUINT8) continue;
    if (r.dtype < kFP32 || r.dtype > kBOOL || written_as(r.dtype) == to) continue;
    const size_t width = held_width(r.dtype);
    if (r.data == nullptr || r.size % width != 0) continue;
    const uint64_t n = r.size / width;
    const size_t out_width = to == kUINT8 ? 1 : 4;
    char* out = new char[n * out_width];
    for (uint64_t k = 0; k < n; ++k) {
      const double v = held_value(r, k);
      bool exact = true;
      if (to == kFP32) {
        const float f = static_cast<float>(v);
        exact = std::isnan(v) || static_cast<double>(f) == v;
        memcpy(out + 4 * k, &f, 4);
      } else if (to == kINT32) {
        exact = v == std::floor(v) && v >= INT32_MIN && v <= INT32_MAX;
        const int32_t x = exact ? static_cast<int32_t>(v) : 0;
        memcpy(out + 4 * k, &x, 4);
      } else {
        exact = v == std::floor(v) && v >= 0 && v <= 255;
        out[k] = static_cast<char>(exact ? static_cast<unsigned char>(v) : 0);
      }
      if (!exact) {
        delete[] out;
        std::ostringstream value;
        value.precision(17);
        value << v;
        static const char* const kNames[] = {"fp32", "int32", "uint8"};
        tool_fail("The reference of tensor " + (i < names.size() ? names[i] : "?") +
                  " holds the value " + value.str() + ", which no " +
                  kNames[static_cast<int>(to)] + " element of its compiled tensor holds");
      }
    }
    delete[] r.data;
    r.data = out;
    r.size = n * out_width;
    r.dtype = to;
  }
}

}  // namespace

void writeReferences(const std::string& dir, const ReferenceIO& io, std::vector<Data>& in_data,
                     std::vector<Data>& out_data) {
  std::vector<Dtype> in_types, out_types;
  getIOTypes(dir, in_types, out_types);
  convert_to_compiled(in_data, in_types, io.in_names);
  convert_to_compiled(out_data, out_types, io.out_names);
  writeInputs(dir, in_data, io.in_shapes);
  writeOutputs(dir, out_data, io.out_shapes);
  for (Data& d : in_data) delete[] d.data;
  for (Data& d : out_data) delete[] d.data;
}

}  // namespace qy
