#include "jfw/io.hpp"

#include <glog/logging.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "common/staged_file.h"
#include "jfw/common.hpp"
#include "whole_file.hpp"

namespace jfw {

namespace {

bool read_whole_file(const std::string& filename, std::string* content, std::string* why) {
  // A device or FIFO would be read without end, a folder not at all, and no
  // message is larger than 2 GB less a byte: such files are not read.
  struct stat st;
  const bool looked = stat(filename.c_str(), &st) == 0;
  if (looked && (!S_ISREG(st.st_mode) || st.st_size > INT_MAX)) {
    if (why) {
      *why = S_ISDIR(st.st_mode)    ? "a folder, not a file"
             : !S_ISREG(st.st_mode) ? "not a regular file (a device, FIFO or socket)"
                                    : "larger than the 2147483647 bytes a message can have";
    }
    return false;
  }
  std::ifstream in(filename, std::ios::binary);
  if (!in) {
    if (why) *why = std::string("cannot open the file (") + std::strerror(errno) + ")";
    return false;
  }
  // One buffer of the file's size, read in place: a growing stream and a
  // copy of it would touch several times the bytes of a large weights file.
  std::string data;
  const bool sized = looked && st.st_size > 0;
  if (sized) {
    data.resize(static_cast<size_t>(st.st_size));
    in.read(&data[0], static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
  }
  // What a file that grew since the look holds past it (or all of one whose
  // size the look did not give).
  if (!sized || static_cast<off_t>(data.size()) == st.st_size) {
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      data.append(chunk, static_cast<size_t>(in.gcount()));
      if (data.size() > static_cast<size_t>(INT_MAX)) break;
    }
  }
  if (in.bad()) {
    if (why) *why = "cannot read the file";
    return false;
  }
  *content = std::move(data);
  return true;
}

// Keeps the first parse error with its line and column.
class FirstError : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (text.empty())
      text = "line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1) + ": " +
             message;
  }
  void AddWarning(int, int, const std::string&) override {}
  std::string text;
};

// A file the run cannot open for want of its own descriptors or memory is
// no wrong file: the line names the limit to raise, not another file to give.
void refuse_for_want_of_resources(const char* what, const std::string& filename) {
  const int fd = open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return;
  }
  const int err = errno;
  if (err == EMFILE || err == ENFILE)
    JFW_REFUSE() << "cannot read " << what << filename << ": " << std::strerror(err)
                 << ": the run has too few descriptors; raise the limit (ulimit -n) and run again";
  if (err == ENOMEM)
    JFW_REFUSE() << "cannot read " << what << filename << ": " << std::strerror(err)
                 << ": the run has too little memory; raise the limit (ulimit -v) and run again";
}

}  // namespace

// A full disk or a file-size limit must not leave a cut file that a later
// read takes for a model.
bool write_whole_proto(const Message& proto, const std::string& filename, bool text,
                       std::string* why) {
  std::string bytes;
  if (text) {
    google::protobuf::TextFormat::PrintToString(proto, &bytes);
  } else if (!proto.SerializeToString(&bytes)) {
    *why = "the message cannot be serialised";
    return false;
  }
  qy_start::StagedFile file(filename);
  if (file.write(bytes.data(), bytes.size()) && file.commit()) return true;
  *why = std::strerror(file.error());
  return false;
}

// The callers read the file back to learn whether it was written; the line
// here says why it was not.
void WriteProtoToTextFile(const Message& proto, const std::string& filename) {
  std::string why;
  if (!write_whole_proto(proto, filename, true, &why))
    LOG(ERROR) << "cannot write " << filename << ": " << why;
}

void WriteProtoToBinaryFile(const Message& proto, const std::string& filename) {
  std::string why;
  if (!write_whole_proto(proto, filename, false, &why))
    LOG(ERROR) << "cannot write " << filename << ": " << why;
}

bool ReadProtoFromTextFile(const std::string& filename, Message* proto, std::string* why) {
  std::string content;
  if (!read_whole_file(filename, &content, why)) return false;
  google::protobuf::TextFormat::Parser parser;
  FirstError errors;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(content, proto)) {
    if (why)
      *why = "not a text " + proto->GetTypeName() + ": " +
             (errors.text.empty() ? "parse error" : errors.text);
    return false;
  }
  return true;
}

bool ReadProtoFromBinaryFile(const std::string& filename, Message* proto, std::string* why) {
  std::string content;
  if (!read_whole_file(filename, &content, why)) return false;
  google::protobuf::io::CodedInputStream input(
      reinterpret_cast<const uint8_t*>(content.data()),
      static_cast<int>(std::min<size_t>(content.size(), INT_MAX)));
  if (content.size() > size_t(INT_MAX) || !proto->ParseFromCodedStream(&input) ||
      !input.ConsumedEntireMessage()) {
    if (why) *why = "not a binary " + proto->GetTypeName();
    return false;
  }
  return true;
}

// The file comes from the user: its refusal names it and what to give, not
// the reader's own condition.
void ReadNetParamsFromTextFileOrDie(const std::string& filename, NetParameter* param) {
  std::string why;
  if (!ReadProtoFromTextFile(filename, param, &why)) {
    refuse_for_want_of_resources("the jmodel's text description ", filename);
    // An editor's mark is no text the reader takes: said, with the fix.
    std::ifstream head(filename, std::ios::binary);
    char mark[3] = {};
    if (head.read(mark, 3) && std::string(mark, 3) == "\xEF\xBB\xBF")
      JFW_REFUSE() << "cannot read the jmodel's text description " << filename
                   << ": it starts with a UTF-8 byte-order mark (EF BB BF): save the file "
                      "without it";
    JFW_REFUSE() << "cannot read the jmodel's text description " << filename << ": " << why
                 << ": give the NET.prototxt that qynetp --mode=1 or calibrator wrote";
  }
}

void ReadNetParamsFromBinaryFileOrDie(const std::string& filename, NetParameter* param) {
  std::string why;
  if (!ReadProtoFromBinaryFile(filename, param, &why)) {
    refuse_for_want_of_resources("the jmodel's binary ", filename);
    JFW_REFUSE() << "cannot read the jmodel's binary " << filename << ": " << why
                 << " (another kind of file, or one cut short): give the NET.fp32jmodel or "
                    "NET.int8jmodel that qynetp --mode=1 or calibrator wrote";
  }
}

}  // namespace jfw
