#include "common/io_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/parser.h"

namespace qy {

namespace {

// One four-line record of io_info.dat.
struct IoRecord {
  bool is_input;
  std::string name, shape, type;
};

std::vector<IoRecord> read_io_info(const std::string& dir) {
  const std::string path = dir + "/" + "io_info.dat";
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
    {"<f4", 4, kFP32},  {"<f8", 8, kFP64},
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

Data readNpy(const std::string& path) {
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
              std::to_string(version[1]));
  unsigned char len_bytes[2] = {};
  if (!in.read(reinterpret_cast<char*>(len_bytes), 2)) tool_fail("Illegal npy file " + path);
  const size_t header_len = len_bytes[0] | (static_cast<size_t>(len_bytes[1]) << 8);
  std::string header(header_len, '\0');
  if (!in.read(&header[0], static_cast<std::streamsize>(header_len)))
    tool_fail("Truncated npy header in " + path);

  std::string bad;
  const NpyHeader h = parse_header(header, &bad);
  if (!bad.empty()) tool_fail("Invalid shape item " + bad + " in npy file " + path);
  const size_t elem = getDataSize(h.descr);
  // A Fortran-ordered payload would be used transposed.
  if (h.fortran_order) tool_fail("Fortran-ordered array in npy file " + path);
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
  std::ifstream in(input_path(folder, index), std::ios::binary);
  return static_cast<bool>(in);
}

void writeRef(const std::string& path, const std::vector<Data>& records,
              const std::vector<std::vector<int>>& shapes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) tool_fail("Failed to write " + path);
  const size_t n = std::min(records.size(), shapes.size());
  static const char kZeros[4096] = {};
  for (size_t i = 0; i < n; ++i) {
    const Data& r = records[i];
    uint64_t e = getDtypeSize(r.dtype);
    for (int d : shapes[i]) {
      if (d < 0)
        tool_fail("Negative dimension " + std::to_string(d) + " in the shapes for " + path);
      e *= static_cast<uint64_t>(d);
    }
    if (r.size != 0 && r.data == nullptr)
      tool_fail("Record " + std::to_string(i) + " for " + path + " has no data");
    if (r.size != 0) out.write(r.data, static_cast<std::streamsize>(r.size));
    for (uint64_t left = r.size < e ? e - r.size : 0; left != 0;) {
      const uint64_t chunk = std::min<uint64_t>(left, sizeof(kZeros));
      out.write(kZeros, static_cast<std::streamsize>(chunk));
      left -= chunk;
    }
    if (!out) tool_fail("Failed to write " + path);
  }
  out.close();
  if (!out) tool_fail("Failed to write " + path);
}

void writeInputs(const std::string& dir, const std::vector<Data>& records,
                 const std::vector<std::vector<int>>& shapes) {
  writeRef(dir + "/" + "input_ref_data.dat", records, shapes);
}

void writeOutputs(const std::string& dir, const std::vector<Data>& records,
                  const std::vector<std::vector<int>>& shapes) {
  writeRef(dir + "/" + "output_ref_data.dat", records, shapes);
}

}  // namespace qy
