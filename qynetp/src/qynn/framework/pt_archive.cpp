/*
 * Parses a zip archive's directory and interprets its pickles without running them, so that a
 * TorchScript model whose declared sizes, storages or tensor views do not fit the file is refused
 * with one line of text. checkPTArchive drives the work: an Archive maps record names to Entry
 * values, check_archive bounds the declared sizes, check_format tells the kinds of archive apart,
 * and a PickleCheck walks a pickle's opcodes on a stack of its own. The size limits have to come
 * first, because later steps allocate buffers of the declared sizes. Refusals travel as thrown
 * Failure objects up to checkPTArchive, which turns them into its return value.
 */
#include "qynn/framework/pt_archive.h"

#include <unistd.h>
#include <zlib.h>

#include <caffe2/serialize/versions.h>
#include <torch/version.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace qy {

// Named, not anonymous: the front end's units are compiled in unity batches.
namespace pt_archive_check {

// A record this large that deflate shrank more than this is no model data
// libtorch wrote (it stores tensors uncompressed): a zip bomb.
constexpr uint64_t kBombSize = 64ull << 20;
// Compared by dividing the inflated size, so no product can overflow: a deflated record of 128 MiB
// gives 134217728 / 200 = 671088 and is refused when it is stored in fewer bytes than that.
constexpr uint64_t kBombRatio = 200;

// Carries the finished message from any depth of the checks; checkPTArchive catches it and returns
// `line` as it is.
struct Failure {
  std::string line;
};
// No zip archive at all: libtorch's own refusal names the file as well.
struct NotAnArchive {};

[[noreturn]] void refuse(const std::string& line) { throw Failure{line}; }

// One record as the central directory describes it. The 64-bit fields hold final values only after
// read_zip64_extra has replaced the 32-bit placeholders.
struct Entry {
  uint16_t method = 0;
  uint64_t compressed = 0, size = 0, local_offset = 0;
};

// Reads n bytes as a little-endian number by starting at the last, most significant one: the bytes
// 34 12 give 0x1234. n may be at most 8, and the caller must have checked that p has that many
// bytes.
uint64_t le(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

class Archive {
 public:
  // Leaves the object with a parsed directory or throws. A file that cannot be opened counts as no
  // archive, so it ends without a message from here.
  explicit Archive(const std::string& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw NotAnArchive{};
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (end < 0) refuse("cannot read the TorchScript model " + path);
    size_ = static_cast<uint64_t>(end);
    read_directory();
  }

  const std::map<std::string, Entry>& entries() const { return entries_; }
  const std::string& first() const { return first_; }
  const std::string& path() const { return path_; }

  // The bytes of record `name`, inflated; refused when they are not all there.
  std::string read(const std::string& name, const Entry& e) {
    // data_offset runs before the allocation and proves that the compressed bytes lie inside the
    // file, so a false compressed size cannot ask for more memory than the file is long.
    const std::string stored = bytes(data_offset(name, e), e.compressed);
    if (e.method == 0) return stored;
    // Allocates the declared size at once; check_archive has compared the sum of these sizes with
    // the memory limit before it lets a record be read.
    std::string out(e.size, '\0');
    z_stream z{};
    // Negative window bits select raw deflate, since zip records carry no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) refuse("cannot inflate record " + name);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = static_cast<uInt>(e.compressed);
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(e.size);
    // One call has to finish the stream in a buffer of exactly the declared size. A longer stream
    // does not reach Z_STREAM_END, and a shorter one ends with `got` below e.size, so both are
    // refused below.
    const int rc = inflate(&z, Z_FINISH);
    const uint64_t got = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || got != e.size)
      refuse("the TorchScript model " + path_ + " holds a record " + name +
             " that does not inflate to its declared " + std::to_string(e.size) + " bytes");
    return out;
  }

  // Where the record's data starts; refused when its stored bytes pass the file's end.
  uint64_t data_offset(const std::string& name, const Entry& e) {
    // The comparison subtracts from size_ instead of adding to the offset, so a huge declared
    // offset cannot wrap round and pass. An empty string stands for a header that does not fit.
    const std::string h = e.local_offset <= size_ && size_ - e.local_offset >= 30
                              ? bytes(e.local_offset, 30)
                              : std::string();
    if (h.empty() || le(u(h), 4) != 0x04034b50)
      refuse("the TorchScript model " + path_ + " has no local header for record " + name);
    // The lengths of name and extra field are taken from the local header, as they may differ from
    // the directory's. With an offset of 0, a name of 14 bytes and an extra field of 50, the data
    // starts at 30 + 14 + 50 = 94.
    const uint64_t at = e.local_offset + 30 + le(u(h) + 26, 2) + le(u(h) + 28, 2);
    if (at > size_ || size_ - at < e.compressed)
      refuse("the TorchScript model " + path_ + " is cut short: record " + name + " needs " +
             std::to_string(e.compressed) + " bytes, the file holds " +
             std::to_string(at > size_ ? 0 : size_ - at));
    return at;
  }

 private:
  static const unsigned char* u(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  }
  // Callers check `at` and `n` against size_ first, which keeps the allocation below within the
  // file's length.
  std::string bytes(uint64_t at, uint64_t n) {
    std::string s(n, '\0');
    // A stream left in a failed state would ignore the seek, so its flags are cleared first.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    if (n != 0 && !in_.read(&s[0], static_cast<std::streamsize>(n)))
      refuse("cannot read the TorchScript model " + path_);
    return s;
  }

  // Finds the end record, takes the place of the directory from it, then fills entries_ and
  // first_. Offsets and lengths are checked before the bytes they point to are read.
  void read_directory() {
    const std::string bad = "the TorchScript model " + path_ + " is no zip archive";
    if (size_ < 22) throw NotAnArchive{};
    // The end record has 22 bytes and may be followed by a comment of up to 65535; the 20 bytes
    // more keep the zip64 locator in front of it within the same buffer. Shorter files are read
    // whole.
    const uint64_t tail_at = size_ > 22 + 65535 + 20 ? size_ - (22 + 65535 + 20) : 0;
    const std::string tail = bytes(tail_at, size_ - tail_at);
    // Cannot wrap below zero, as files under 22 bytes have been turned away. The search goes
    // backwards, so the match nearest the file's end wins and 22 bytes are there to read from it.
    size_t eocd = tail.size() - 22;
    while (le(u(tail) + eocd, 4) != 0x06054b50) {
      if (eocd == 0) throw NotAnArchive{};
      --eocd;
    }
    uint64_t count = le(u(tail) + eocd + 10, 2);
    uint64_t dir_offset = le(u(tail) + eocd + 16, 4);
    uint64_t dir_size = le(u(tail) + eocd + 12, 4);
    // A field with all bits set means that the real value is in the zip64 record, which the
    // locator directly before the end record points to. The test of eocd >= 20 keeps the locator
    // inside `tail`.
    if ((count == 0xffff || dir_offset == 0xffffffff || dir_size == 0xffffffff) && eocd >= 20 &&
        le(u(tail) + eocd - 20, 4) == 0x07064b50) {
      const uint64_t z64 = le(u(tail) + eocd - 20 + 8, 8);
      if (z64 > size_ || size_ - z64 < 56) refuse(bad);
      const std::string r = bytes(z64, 56);
      if (le(u(r), 4) != 0x06064b50) refuse(bad);
      count = le(u(r) + 32, 8);
      dir_size = le(u(r) + 40, 8);
      dir_offset = le(u(r) + 48, 8);
    }
    if (dir_offset > size_ || size_ - dir_offset < dir_size) refuse(bad);
    const std::string dir = bytes(dir_offset, dir_size);
    const unsigned char* d = u(dir);
    uint64_t at = 0;
    // The count is not trusted to size anything: a pass uses up at least 46 directory bytes or
    // refuses, so a false count ends at the end of `dir`.
    for (uint64_t i = 0; i < count; ++i) {
      if (dir.size() - at < 46 || le(d + at, 4) != 0x02014b50) refuse(bad);
      const unsigned char* c = d + at;
      Entry e;
      e.method = static_cast<uint16_t>(le(c + 10, 2));
      e.compressed = le(c + 20, 4);
      e.size = le(c + 24, 4);
      e.local_offset = le(c + 42, 4);
      const uint64_t name_len = le(c + 28, 2), extra_len = le(c + 30, 2),
                     comment_len = le(c + 32, 2);
      // The three lengths are 16-bit values, so their sum cannot overflow. This test also keeps
      // `at` within dir.size(), which the subtraction at the top of the loop relies on.
      if (dir.size() - at - 46 < name_len + extra_len + comment_len) refuse(bad);
      const std::string name(reinterpret_cast<const char*>(c + 46), name_len);
      // Must come before the size comparison below, because until then a size may still be a
      // placeholder.
      read_zip64_extra(c + 46 + name_len, extra_len, e);
      if (e.method != 0 && e.method != 8)
        refuse("the TorchScript model " + path_ + " holds record " + name +
               " in an unknown compression method " + std::to_string(e.method));
      // read() returns the compressed byte count for a stored record, while the storage check
      // compares against `size`; the two have to agree for both to speak of the same bytes.
      if (e.method == 0 && e.compressed != e.size)
        refuse("the TorchScript model " + path_ + " declares two sizes for the stored record " +
               name);
      // Kept apart because the map sorts by name and loses the directory's order, which the choice
      // of the top folder depends on.
      if (i == 0) first_ = name;
      entries_[name] = e;
      at += 46 + name_len + extra_len + comment_len;
    }
  }

  // Walks the extra field's blocks, each an id, a length and its data, and stops quietly at a
  // block that would pass the end. Blocks with an id other than 1 are skipped.
  static void read_zip64_extra(const unsigned char* p, uint64_t len, Entry& e) {
    for (uint64_t i = 0; i + 4 <= len;) {
      const uint64_t id = le(p + i, 2), size = le(p + i + 2, 2);
      if (i + 4 + size > len) return;
      if (id == 1) {
        uint64_t f = i + 4;
        // The block holds values only for fields that were placeholders, in a fixed order, so the
        // three calls below must not be swapped. If size and offset are placeholders and
        // compressed is 100, the first 8 bytes go to size, the next 8 to the offset, and
        // compressed stays 100.
        auto take = [&](uint64_t& v) {
          if (v == 0xffffffff && f + 8 <= i + 4 + size) {
            v = le(p + f, 8);
            f += 8;
          }
        };
        take(e.size);
        take(e.compressed);
        take(e.local_offset);
      }
      i += 4 + size;
    }
  }

  std::string path_;
  std::ifstream in_;
  uint64_t size_ = 0;
  std::string first_;
  std::map<std::string, Entry> entries_;
};

// The part of a pickle's value that the tensor records need: numbers,
// texts, global names, tuples and the storages persistent ids name.
struct Value {
  // kOther stands for whatever the check does not look into, such as floats, dicts and built
  // objects; it still takes its place on the stack so that later pops line up.
  enum Kind { kOther, kMark, kInt, kText, kGlobal, kTuple, kStorage } kind = kOther;
  // The integer itself, or for a storage the number of its elements, which check_view uses as the
  // bound.
  int64_t number = 0;
  std::string text;    // text, "module name" of a global, or a storage's record key
  uint64_t bytes = 0;  // a storage's size
  uint64_t element = 0;
  // Shared, so copying a tuple to or from the memo costs no deep copy. The items are not changed
  // once tuple() has built them.
  std::shared_ptr<std::vector<Value>> items;

  static Value of(Kind k) {
    Value v;
    v.kind = k;
    return v;
  }
};

// Bytes per element, looked up under the "module name" text that the GLOBAL opcodes build. 0 means
// an unknown type, which storage() refuses.
uint64_t storage_element_size(const std::string& global) {
  static const std::pair<const char*, uint64_t> kSizes[] = {
      {"torch FloatStorage", 4},        {"torch DoubleStorage", 8},
      {"torch HalfStorage", 2},         {"torch BFloat16Storage", 2},
      {"torch LongStorage", 8},         {"torch IntStorage", 4},
      {"torch ShortStorage", 2},        {"torch CharStorage", 1},
      {"torch ByteStorage", 1},         {"torch BoolStorage", 1},
      {"torch ComplexFloatStorage", 8}, {"torch ComplexDoubleStorage", 16},
      {"torch QInt8Storage", 1},        {"torch QUInt8Storage", 1},
      {"torch QInt32Storage", 4},       {"torch QUInt4x2Storage", 1},
      {"torch QUInt2x4Storage", 1},
  };
  for (const auto& s : kSizes)
    if (global == s.first) return s.second;
  return 0;
}

// Walks pickle `name` of the archive; every storage it names must have a
// record under `folder` that holds all its bytes, and every tensor view must
// lie inside its storage.
class PickleCheck {
 public:
  // Keeps references to the archive and the pickle's bytes, so both must outlive the object; the
  // name and the folder are copied.
  PickleCheck(Archive& archive, const std::string& name, const std::string& data,
              const std::string& folder)
      : archive_(archive), name_(name), data_(data), folder_(folder) {}

  // Interprets one opcode per turn until STOP, calling nothing the pickle names. An opcode must
  // take and leave as many stack values as in real unpickling, even where their content is
  // dropped; otherwise a later REDUCE would find the wrong arguments.
  void run() {
    while (true) {
      const int op = byte();
      switch (op) {
        case 0x80:
          byte();
          break;  // PROTO
        case 0x95:
          take(8);
          break;  // FRAME
        case '.':
          return;  // STOP
        case '(':
          push(Value::of(Value::kMark));
          break;  // MARK
        case ')':
          push(tuple({}));
          break;  // EMPTY_TUPLE
        case '}':
        case ']':
        case 0x8f:
          // Containers stay opaque: values added to them later are popped and dropped. A tensor
          // inside one has been checked by then, at its own REDUCE.
          push(Value{});
          break;  // EMPTY_DICT/LIST/SET
        case 'N':
        case 0x88:
        case 0x89:
          push(Value{});
          break;
        case 'G':
          take(8);
          push(Value{});
          break;  // BINFLOAT
        case 'J':
          // The cast to int32_t restores the sign: ff ff ff ff becomes -1, not 4294967295.
          push(integer(static_cast<int32_t>(le(take(4), 4))));
          break;
        case 'K':
          push(integer(byte()));
          break;
        case 'M':
          push(integer(static_cast<int64_t>(le(take(2), 2))));
          break;
        case 0x8a:
          push(long_int(byte()));
          break;  // LONG1
        case 0x8b:
          push(long_int(le(take(4), 4)));
          break;
        case 'X':
        case 'T':
        case 'B':
          text(le(take(4), 4));
          break;
        case 0x8c:
        case 'U':
        case 'C':
          text(byte());
          break;
        case 0x8d:
        case 0x8e:
          text(le(take(8), 8));
          break;
        case 'c': {  // GLOBAL
          Value g = Value::of(Value::kGlobal);
          g.text = line();
          g.text += " " + line();
          push(g);
          break;
        }
        case 0x93: {  // STACK_GLOBAL
          // The name lies above the module on the stack. The module's value is reused as the
          // global, giving the same "module name" text as opcode 'c'.
          const Value name = pop();
          Value g = pop();
          g.kind = Value::kGlobal;
          g.text += " " + name.text;
          push(g);
          break;
        }
        case 'I':
        case 'L': {  // INT, LONG as text
          const std::string t = line();
          char* end = nullptr;
          const long long v = strtoll(t.c_str(), &end, 10);
          // strtoll stops at the first character that is no digit, so "12L" gives 12; a line
          // without a number becomes an opaque value.
          push(end != t.c_str() ? integer(v) : Value{});
          break;
        }
        case 'F':
        case 'P':
          line();
          push(Value{});
          break;  // FLOAT, PERSID as text
        case 0x92:
          pop();
          pop();
          pop();
          push(Value{});
          break;  // NEWOBJ_EX
        case 0x91:
          to_mark();
          push(Value{});
          break;  // FROZENSET
        case 'q':
          memo_[byte()] = top();
          break;  // BINPUT
        case 'r':
          memo_[le(take(4), 4)] = top();
          break;
        case 0x94:
          // The key is worked out before the map inserts it, so an empty memo stores under 0 and
          // the next one under 1.
          memo_[memo_.size()] = top();
          break;  // MEMOIZE
        case 'h':
          get(byte());
          break;
        case 'j':
          get(le(take(4), 4));
          break;
        case 't':
          push(tuple(to_mark()));
          break;
        case 0x85:
        case 0x86:
        case 0x87: {
          // The opcode itself gives the length, 0x87 - 0x84 = 3 for the longest. The last item is
          // on top of the stack, hence the filling from the back.
          std::vector<Value> items(static_cast<size_t>(op - 0x84));
          for (size_t i = items.size(); i-- > 0;) items[i] = pop();
          push(tuple(std::move(items)));
          break;
        }
        case 'Q':
          push(storage(pop()));
          break;     // BINPERSID
        case 'R': {  // REDUCE
          const Value args = pop();
          const Value callable = pop();
          // By now the persistent id in the arguments has become a kStorage value, so the view can
          // be compared with it. Results of other callables are not looked into.
          if (callable.kind == Value::kGlobal &&
              (callable.text == "torch._utils _rebuild_tensor_v2" ||
               callable.text == "torch._utils _rebuild_tensor" ||
               callable.text == "torch._utils _rebuild_qtensor"))
            check_view(args);
          push(Value{});
          break;
        }
        case 0x81:
          pop();
          pop();
          push(Value{});
          break;  // NEWOBJ
        case 'b':
          pop();
          // Called only to demand that the object being built is still on the stack; an empty
          // stack makes the pickle malformed.
          top();
          break;  // BUILD
        case 's':
          pop();
          pop();
          top();
          break;  // SETITEM
        case 'a':
          pop();
          top();
          break;  // APPEND
        case 'u':
        case 'e':
        case 0x90:
          to_mark();
          top();
          break;  // SETITEMS, APPENDS, ADDITEMS
        case '0':
          pop();
          break;
        case '1':
          to_mark();
          break;
        case '2':
          push(top());
          break;
        default:
          // byte() has already moved past the opcode, so its position is at_ - 1.
          refuse("the TorchScript model " + archive_.path() + " holds a pickle " + name_ +
                 " with the unknown opcode " + std::to_string(op) + " at byte " +
                 std::to_string(at_ - 1));
      }
    }
  }

 private:
  [[noreturn]] void malformed() {
    refuse("the TorchScript model " + archive_.path() + " holds a malformed pickle " + name_ +
           " (byte " + std::to_string(at_) + ")");
  }
  // Keeps at_ at or below data_.size(), so the subtraction cannot wrap and a length read from the
  // pickle cannot lead past its end.
  const unsigned char* take(uint64_t n) {
    if (n > data_.size() - at_) malformed();
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data()) + at_;
    at_ += n;
    return p;
  }
  int byte() { return *take(1); }
  std::string line() {
    const size_t end = data_.find('\n', at_);
    if (end == std::string::npos) malformed();
    std::string s = data_.substr(at_, end - at_);
    at_ = end + 1;
    return s;
  }
  void text(uint64_t n) {
    Value v = Value::of(Value::kText);
    const unsigned char* p = take(n);
    v.text.assign(reinterpret_cast<const char*>(p), n);
    push(v);
  }
  static Value integer(int64_t n) {
    Value v = Value::of(Value::kInt);
    v.number = n;
    return v;
  }
  // The bytes are taken before the length is judged, so the walk goes on behind the number even
  // when it is too long to use.
  Value long_int(uint64_t n) {
    const unsigned char* p = take(n);
    if (n > 8) return Value{};  // beyond 64 bits: no size or index of ours
    uint64_t u = n == 0 ? 0 : le(p, static_cast<int>(n));
    // Extends the sign of a two's complement number: the single byte ff becomes -1, while ff 00
    // stays 255. Eight bytes need no extension, and a shift by 64 would be undefined.
    if (n != 0 && n < 8 && (p[n - 1] & 0x80) != 0) u |= ~0ull << (8 * n);
    return integer(static_cast<int64_t>(u));
  }
  static Value tuple(std::vector<Value> items) {
    Value v = Value::of(Value::kTuple);
    v.items = std::make_shared<std::vector<Value>>(std::move(items));
    return v;
  }
  void push(Value v) {
    // Bounds the memory of a pickle that pushes without popping, at about a million values.
    if (stack_.size() > (1u << 20)) malformed();
    stack_.push_back(std::move(v));
  }
  Value pop() {
    if (stack_.empty()) malformed();
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return v;
  }
  const Value& top() {
    if (stack_.empty()) malformed();
    return stack_.back();
  }
  void get(uint64_t i) {
    const auto it = memo_.find(i);
    if (it == memo_.end()) malformed();
    push(it->second);
  }
  // Removes the mark as well and returns the values above it in the order they were pushed.
  // Without a mark, pop() runs into the empty stack and refuses.
  std::vector<Value> to_mark() {
    std::vector<Value> items;
    while (true) {
      Value v = pop();
      if (v.kind == Value::kMark) break;
      items.push_back(std::move(v));
    }
    return std::vector<Value>(items.rbegin(), items.rend());
  }

  // ('storage', torch.<T>Storage, key, location, numel)
  Value storage(const Value& id) {
    const std::vector<Value>* f = id.kind == Value::kTuple ? id.items.get() : nullptr;
    if (f == nullptr || f->size() < 5 || (*f)[0].kind != Value::kText || (*f)[0].text != "storage")
      return Value{};
    if ((*f)[1].kind != Value::kGlobal || (*f)[2].kind != Value::kText ||
        (*f)[4].kind != Value::kInt || (*f)[4].number < 0)
      malformed();
    const uint64_t element = storage_element_size((*f)[1].text);
    if (element == 0)
      refuse("the TorchScript model " + archive_.path() + " names an unknown storage type " +
             (*f)[1].text + " in " + name_);
    const uint64_t numel = static_cast<uint64_t>((*f)[4].number);
    const std::string record = folder_ + (*f)[2].text;
    Value s = Value::of(Value::kStorage);
    s.text = record;
    s.number = static_cast<int64_t>(numel);
    s.element = element;
    // Returns before the record is looked up, so an empty storage may have none.
    if (numel == 0) return s;  // nothing to read
    const auto it = archive_.entries().find(record);
    if (it == archive_.entries().end())
      refuse("the TorchScript model " + archive_.path() + " has no record " + record +
             " for a tensor of " + name_);
    // The division guards the product: it is formed only where it fits 64 bits. Ten elements of
    // torch FloatStorage need a record of at least 10 * 4 = 40 bytes.
    if (numel > UINT64_MAX / element || it->second.size < numel * element)
      refuse("the TorchScript model " + archive_.path() + " holds a record " + record + " of " +
             std::to_string(it->second.size) + " bytes where its tensor needs " +
             (numel > UINT64_MAX / element ? std::string("more than 2^64")
                                           : std::to_string(numel * element)));
    // Called for its check alone: it refuses when the record's stored bytes pass the end of the
    // file. The data is not read.
    archive_.data_offset(record, it->second);
    return s;
  }

  // (storage, offset, sizes, strides, ...): the last element the view reads
  // lies inside the storage.
  void check_view(const Value& args) {
    const std::vector<Value>* a = args.kind == Value::kTuple ? args.items.get() : nullptr;
    if (a == nullptr || a->size() < 4 || (*a)[0].kind != Value::kStorage) return;
    const Value& s = (*a)[0];
    const Value& sizes = (*a)[2];
    const Value& strides = (*a)[3];
    // Equal lengths are required because the loops below index sizes and strides together.
    if ((*a)[1].kind != Value::kInt || sizes.kind != Value::kTuple ||
        strides.kind != Value::kTuple || sizes.items->size() != strides.items->size())
      malformed();
    const std::string bad = "the TorchScript model " + archive_.path() +
                            " holds a tensor view outside its record " + s.text;
    // 128 bits hold the product of two 63-bit numbers, so large sizes and strides cannot wrap into
    // a small index.
    __int128 last = (*a)[1].number;
    if (last < 0) refuse(bad);
    for (size_t i = 0; i < sizes.items->size(); ++i) {
      const Value& n = (*sizes.items)[i];
      const Value& st = (*strides.items)[i];
      if (n.kind != Value::kInt || st.kind != Value::kInt || n.number < 0 || st.number < 0)
        refuse(bad);
    }
    // A size of 0 on any axis: the view reads no element (an empty storage
    // too), before or after its other axes.
    for (const Value& n : *sizes.items)
      if (n.number == 0) return;
    for (size_t i = 0; i < sizes.items->size(); ++i) {
      // Adds the furthest step along the axis. For offset 0, sizes (2, 3) and strides (3, 1) the
      // sum is 0 + 1 * 3 + 2 * 1 = 5, which fits a storage of 6 elements but not one of 5.
      last += static_cast<__int128>((*sizes.items)[i].number - 1) * (*strides.items)[i].number;
      if (last >= s.number) refuse(bad);
    }
    // Needed for a view without axes, where the loop does not run and the offset alone must lie
    // inside the storage.
    if (last >= s.number) refuse(bad);
  }

  Archive& archive_;
  std::string name_;
  const std::string& data_;
  std::string folder_;
  size_t at_ = 0;
  std::vector<Value> stack_;
  std::map<uint64_t, Value> memo_;
};

// Half of the physical memory. When the system does not tell, the result is UINT64_MAX, which no
// total can exceed, so the limit is off.
uint64_t default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2;
}

// What to do with a model a newer torch, or no torch.jit, wrote.
constexpr const char* kSaveRoute =
    "trace or script the model with torch.jit.trace or torch.jit.script (torch 2.9 has them, "
    "torch 2.16 no longer) and save it with torch.jit.save";

// Zip archives torch writes that hold no TorchScript module (torch.save's,
// torch.export's), and TorchScript archives of a file format version this
// libtorch does not read: refused with what wrote them and what to do,
// where libtorch would name a missing record or advise an upgrade.
void check_format(Archive& archive, const std::string& top) {
  const auto& entries = archive.entries();
  const std::string& path = archive.path();
  // TorchScript holds code; the format before constants.pkl a model.json.
  const auto code = entries.lower_bound(top + "code/");
  // The map is sorted, so the first key not below the prefix shows whether any record starts with
  // it; a search through all names is not needed.
  const bool script = (code != entries.end() && code->first.rfind(top + "code/", 0) == 0) ||
                      entries.count(top + "model.json") != 0;
  if (!script) {
    if (entries.count(top + "archive_format") != 0)
      refuse(path + " is a torch.export archive (torch 2.x), not a TorchScript module: " +
             kSaveRoute);
    if (entries.count(top + "data.pkl") != 0)
      refuse(path + " is a torch.save file (a pickled module or state dict), not a TorchScript " +
             "module: " + kSaveRoute);
    return;  // libtorch names what is missing
  }
  // libtorch reads the version from .data/version where there is one.
  auto it = entries.find(top + ".data/version");
  if (it == entries.end()) it = entries.find(top + "version");
  if (it == entries.end()) return;
  const std::string text = archive.read(it->first, it->second);
  uint64_t version = 0;
  size_t digits = 0;
  // At most 18 digits are read, which keeps the number below 10^18 and clear of overflow. A text
  // of "3" and a newline gives 3, as the newline ends the loop.
  for (; digits < text.size() && digits < 18 && text[digits] >= '0' && text[digits] <= '9';
       ++digits)
    version = version * 10 + static_cast<uint64_t>(text[digits] - '0');
  if (digits == 0) return;  // libtorch's own refusal
  const uint64_t lo = caffe2::serialize::kMinSupportedFileFormatVersion;
  const uint64_t hi = caffe2::serialize::kMaxSupportedFileFormatVersion;
  if (version > hi)
    refuse("the TorchScript model " + path + " has the file format version " +
           std::to_string(version) + ", which a newer torch than the front end's libtorch " +
           TORCH_VERSION + " wrote (it reads versions " + std::to_string(lo) + " to " +
           std::to_string(hi) + "): save the model with torch 2.9 or older (torch.jit.save)");
}

// Runs the checks from cheap to costly: the first loop looks only at directory values, and no
// record is inflated until the total has passed the limit.
void check_archive(const std::string& path, uint64_t limit) {
  Archive archive(path);
  const auto& entries = archive.entries();
  if (entries.empty()) refuse("the TorchScript model " + path + " holds no record");
  uint64_t total = 0;
  for (const auto& [name, e] : entries) {
    // Stops at UINT64_MAX instead of wrapping, since a wrapped sum could come out small and pass
    // the limit.
    total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
    if (e.method == 8 && e.size > kBombSize && e.size / kBombRatio > e.compressed)
      refuse("the TorchScript model " + path + " holds a record " + name + " of " +
             std::to_string(e.compressed) + " bytes that inflates to " + std::to_string(e.size) +
             ": no model data compresses so far (a zip bomb)");
  }
  if (total > limit)
    refuse("the TorchScript model " + path + " declares " + std::to_string(total) +
           " bytes of records, more than the " + std::to_string(limit) +
           " bytes allowed (half this machine's memory)");
  // Records are found under the archive's top folder, the folder of its first record.
  const std::string& first = archive.first();
  // "model/data.pkl" gives "model/". Without a slash, find returns npos, npos + 1 is 0, and the
  // folder is empty, so records are looked up at the archive's root.
  const std::string top = first.substr(0, first.find('/') + 1);
  check_format(archive, top);
  for (const char* pickle : {"data", "constants"}) {
    const std::string name = top + pickle + ".pkl";
    const auto it = entries.find(name);
    // Either pickle may be absent; there is then nothing to check for it.
    if (it == entries.end()) continue;
    const std::string data = archive.read(name, it->second);
    // The storages of a pickle lie in the folder of the same name, "model/constants/" for
    // "model/constants.pkl". `data` outlives the temporary checker, which only refers to it.
    PickleCheck(archive, name, data, top + pickle + "/").run();
  }
}

}  // namespace pt_archive_check

// Nothing thrown as Failure, NotAnArchive or std::bad_alloc leaves here. An empty result also
// covers files that are no zip archive and not in the old pickle format, so it does not prove that
// the model can be loaded.
std::string checkPTArchive(const std::string& path, uint64_t memory_limit) {
  using namespace pt_archive_check;
  try {
    check_archive(path, memory_limit != 0 ? memory_limit : default_memory_limit());
  } catch (const Failure& f) {
    return f.line;
  } catch (const NotAnArchive&) {
    // torch.save's format before its zip archives (still written with
    // _use_new_zipfile_serialization=False) is a pickle: protocol 2 first.
    std::ifstream in(path, std::ios::binary);
    char head[2] = {0, 0};
    // The cast matters where char is signed: 0x80 would be read as -128 and never compare equal.
    if (in.read(head, 2) && static_cast<unsigned char>(head[0]) == 0x80 && head[1] == 2)
      return path + " is a torch.save file in the old pickle format, not a TorchScript module: " +
             kSaveRoute;
    return std::string();
  } catch (const std::bad_alloc&) {
    return "the TorchScript model " + path + " does not fit in memory";
  }
  return std::string();
}

}  // namespace qy
