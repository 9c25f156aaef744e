#include "framework/graph_contents.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/fail.h"

namespace qy {

namespace {

// ---- the wire format, as far as the walk below reads it

constexpr int kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5;

bool readVarint(const uint8_t*& p, const uint8_t* end, uint64_t* v) {
  uint64_t value = 0;
  for (int shift = 0; shift < 64 && p < end; shift += 7) {
    const uint8_t b = *p++;
    value |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      *v = value;
      return true;
    }
  }
  return false;
}

void writeVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// One field of a message: its number, wire type, the whole field's bytes
// [begin, end) and, for a length-delimited one, its payload [data, end).
struct Field {
  uint64_t number = 0;
  int wire = 0;
  uint64_t value = 0;  // a varint field's value
  const uint8_t* begin = nullptr;
  const uint8_t* data = nullptr;
  const uint8_t* end = nullptr;
};

// The fields of [p, end) in order; false where they are not well formed
// (groups included: nothing here is written with them).
bool readFields(const uint8_t* p, const uint8_t* end, std::vector<Field>* fields) {
  fields->clear();
  while (p < end) {
    Field f;
    f.begin = p;
    uint64_t tag = 0;
    if (!readVarint(p, end, &tag)) return false;
    f.number = tag >> 3;
    f.wire = static_cast<int>(tag & 7);
    if (f.number == 0) return false;
    switch (f.wire) {
      case kVarint:
        if (!readVarint(p, end, &f.value)) return false;
        break;
      case kFixed64:
        if (end - p < 8) return false;
        p += 8;
        break;
      case kFixed32:
        if (end - p < 4) return false;
        p += 4;
        break;
      case kBytes: {
        uint64_t len = 0;
        if (!readVarint(p, end, &len) || len > static_cast<uint64_t>(end - p)) return false;
        f.data = p;
        p += len;
        break;
      }
      default:
        return false;
    }
    f.end = p;
    fields->push_back(f);
  }
  return true;
}

// The only field numbered `number` of `fields`, of wire type `wire`; null
// where there is none, several or one of another type.
const Field* onlyField(const std::vector<Field>& fields, uint64_t number, int wire) {
  const Field* found = nullptr;
  for (const Field& f : fields) {
    if (f.number != number) continue;
    if (found != nullptr || f.wire != wire) return nullptr;
    found = &f;
  }
  return found;
}

bool isText(const Field* f, const char* text) {
  const size_t n = std::strlen(text);
  return f != nullptr && static_cast<size_t>(f->end - f->data) == n &&
         std::memcmp(f->data, text, n) == 0;
}

// Element types whose tensor_content TensorFlow reads as the elements'
// bytes, exactly as many as the shape holds.
bool plainType(uint64_t dtype) {
  switch (static_cast<tensorflow::DataType>(dtype)) {
    case tensorflow::DT_FLOAT:
    case tensorflow::DT_DOUBLE:
    case tensorflow::DT_INT32:
    case tensorflow::DT_UINT8:
    case tensorflow::DT_INT16:
    case tensorflow::DT_INT8:
    case tensorflow::DT_INT64:
    case tensorflow::DT_BOOL:
    case tensorflow::DT_UINT16:
    case tensorflow::DT_HALF:
    case tensorflow::DT_UINT32:
    case tensorflow::DT_UINT64:
    case tensorflow::DT_BFLOAT16:
      return true;
    default:
      return false;
  }
}

// The fields of `fields` as they stand, the field `changed` written
// with the payload `payload` instead.
void rewrite(const std::vector<Field>& fields, const Field* changed, const std::string& payload,
             std::string* out) {
  for (const Field& f : fields) {
    if (&f != changed) {
      out->append(reinterpret_cast<const char*>(f.begin), static_cast<size_t>(f.end - f.begin));
      continue;
    }
    writeVarint((f.number << 3) | kBytes, out);
    writeVarint(payload.size(), out);
    out->append(payload);
  }
}

// A node's content left in the file: where it lies.
struct Left {
  int node = 0;  // the node's place among the graph's nodes
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The NodeDef `node` (payload [p, end)) written into `out` without its
// value's content where that is left in the file (noted in `left`); false
// where the node stays as it is.
bool leaveContent(const uint8_t* base, const uint8_t* p, const uint8_t* end, std::string* out,
                  Left* left) {
  std::vector<Field> node, entry, attr, tensor;
  if (!readFields(p, end, &node) || !isText(onlyField(node, 2, kBytes), "Const")) return false;
  // The node's one "value" entry of its attribute map.
  const Field* value_entry = nullptr;
  for (const Field& f : node) {
    if (f.number != 5) continue;
    if (f.wire != kBytes || !readFields(f.data, f.end, &entry)) return false;
    const Field* key = onlyField(entry, 1, kBytes);
    if (key == nullptr) return false;
    if (!isText(key, "value")) continue;
    if (value_entry != nullptr) return false;
    value_entry = &f;
  }
  if (value_entry == nullptr || !readFields(value_entry->data, value_entry->end, &entry))
    return false;
  const Field* value = onlyField(entry, 2, kBytes);
  // An attribute value that is its tensor and nothing else.
  if (value == nullptr || !readFields(value->data, value->end, &attr) || attr.size() != 1 ||
      attr[0].number != 8 || attr[0].wire != kBytes ||
      !readFields(attr[0].data, attr[0].end, &tensor))
    return false;
  const Field* dtype = onlyField(tensor, 1, kVarint);
  const Field* content = onlyField(tensor, 4, kBytes);
  if (dtype == nullptr || !plainType(dtype->value) || content == nullptr ||
      static_cast<size_t>(content->end - content->data) < kFileContentBytes)
    return false;
  left->offset = static_cast<uint64_t>(content->data - base);
  left->size = static_cast<uint64_t>(content->end - content->data);
  // One byte in its place: a reader that does not look for the file's
  // content finds a size its shape does not have, never zeros.
  std::string tensor_bytes, attr_bytes, entry_bytes, node_bytes;
  rewrite(tensor, content, std::string(1, '\0'), &tensor_bytes);
  rewrite(attr, &attr[0], tensor_bytes, &attr_bytes);
  rewrite(entry, value, attr_bytes, &entry_bytes);
  rewrite(node, value_entry, entry_bytes, out);
  return true;
}

// ---- the places noted

struct Source {
  explicit Source(int f) : fd(f) {}
  ~Source() { close(fd); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  int fd;
};

struct Place {
  std::shared_ptr<Source> source;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t id = 0;
};

std::mutex& placesLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<const tensorflow::TensorProto*, Place>& places() {
  static auto* p = new std::unordered_map<const tensorflow::TensorProto*, Place>;
  return *p;
}
uint64_t g_last_id = 0;

}  // namespace

bool parseLeavingContents(const uint8_t* bytes, size_t size, int fd, tensorflow::GraphDef* graph,
                          uint64_t* id) {
  *id = 0;
  std::vector<Field> fields;
  std::vector<Left> left;
  std::string stripped;
  if (readFields(bytes, bytes + size, &fields)) {
    int node = 0;
    for (const Field& f : fields) {
      if (f.number != 1 || f.wire != kBytes) {
        stripped.append(reinterpret_cast<const char*>(f.begin), static_cast<size_t>(f.end - f.begin));
        continue;
      }
      std::string payload;
      Left l;
      if (leaveContent(bytes, f.data, f.end, &payload, &l)) {
        l.node = node;
        left.push_back(l);
        writeVarint((1 << 3) | kBytes, &stripped);
        writeVarint(payload.size(), &stripped);
        stripped.append(payload);
      } else {
        stripped.append(reinterpret_cast<const char*>(f.begin), static_cast<size_t>(f.end - f.begin));
      }
      ++node;
    }
  }
  // Nothing left in the file (or bytes the walk does not read): the graph
  // is parsed as it stands.
  if (left.empty() || !graph->ParseFromArray(stripped.data(), static_cast<int>(stripped.size()))) {
    graph->Clear();
    return graph->ParseFromArray(bytes, static_cast<int>(size));
  }
  std::string().swap(stripped);
  const int own = dup(fd);
  if (own < 0) {
    graph->Clear();
    return graph->ParseFromArray(bytes, static_cast<int>(size));
  }
  auto source = std::make_shared<Source>(own);
  std::lock_guard<std::mutex> lock(placesLock());
  *id = ++g_last_id;
  for (const Left& l : left) {
    const auto& attrs = graph->node(l.node).attr();
    const auto it = attrs.find("value");
    CHECK(it != attrs.end() && it->second.has_tensor()) << "a stripped value is missing";
    places()[&it->second.tensor()] = {source, l.offset, l.size, *id};
  }
  return true;
}

bool fileContentSize(const tensorflow::TensorProto& proto, uint64_t* size) {
  std::lock_guard<std::mutex> lock(placesLock());
  const auto it = places().find(&proto);
  if (it == places().end()) return false;
  *size = it->second.size;
  return true;
}

void readFileContent(const tensorflow::TensorProto& proto, void* dst, uint64_t size) {
  Place place;
  {
    std::lock_guard<std::mutex> lock(placesLock());
    const auto it = places().find(&proto);
    CHECK(it != places().end() && it->second.size == size) << "no content left in the file";
    place = it->second;
  }
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(place.source->fd, static_cast<char*>(dst) + done, size - done,
                            static_cast<off_t>(place.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      QYTF_FAIL() << "the value of the Const node cannot be read from the graph's file: "
                  << std::strerror(errno);
    if (n == 0)
      QYTF_FAIL() << "the value of the Const node cannot be read from the graph's file: "
                  << "the file ends before it";
    done += static_cast<uint64_t>(n);
  }
}

void forgetFileContent(const tensorflow::TensorProto& proto) {
  std::lock_guard<std::mutex> lock(placesLock());
  places().erase(&proto);
}

void forgetFileContents(uint64_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(placesLock());
  for (auto it = places().begin(); it != places().end();)
    it = it->second.id == id ? places().erase(it) : std::next(it);
}

}  // namespace qy
