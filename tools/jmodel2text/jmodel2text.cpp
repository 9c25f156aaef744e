// jmodel2text: writes a jmodel's binary file as protobuf text, either the
// network description without weights ("net") or chosen layers' weight
// blobs, one file a blob ("blob").
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/text_format.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/command_table.h"
#include "common/file_kind.h"
#include "common/flag_table.h"
#include "common/input_file.h"
#include "common/jfw_program.h"
#include "common/process_start.h"
#include "common/staged_file.h"
#include "jfw/common.hpp"
#include "jfw/io.hpp"

// The program's flags: X(type, name, default, help).
#define QY_FLAG_TABLE(X)                                                    \
  X(string, model, "", "The model definition protocol buffer binary file.") \
  X(int32, layer_id, -1, "Optional; network level.")                        \
  X(string, layer_name, "", "Layer name")
QY_DEFINE_FLAGS(QY_FLAG_TABLE)

namespace {

// The files of the run, each staged beside its place and renamed into
// place together once all are written, with the catchable signals held off
// from the first write on: a run that fails or is stopped leaves the
// earlier files as they were and nothing beside them.
class TextFiles {
 public:
  TextFiles() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~TextFiles() {
    files_.clear();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  TextFiles(const TextFiles&) = delete;
  TextFiles& operator=(const TextFiles&) = delete;

  // Text form of `message` for `path`; the file is read back, and a write
  // that did not give the same message ends the run.
  void write(const google::protobuf::Message& message, const std::string& path) {
    files_.push_back(std::make_unique<qy_start::StagedFile>(path));
    qy_start::StagedFile& file = *files_.back();
    std::string text;
    google::protobuf::TextFormat::PrintToString(message, &text);
    // Closed at once: a model may have more blobs than the run may hold
    // files open.
    if (!file.write(text.data(), text.size()) || !file.seal(true)) fail(file.failure());
    std::unique_ptr<google::protobuf::Message> back(message.New());
    std::string why;
    if (!jfw::ReadProtoFromTextFile(file.staged(), back.get(), &why))
      fail("cannot write " + path + ": reading it back: " + why);
    if (back->SerializeAsString() != message.SerializeAsString())
      fail("cannot write " + path + ": it reads back as another message");
  }

  void store() {
    for (auto& file : files_)
      if (!file->commit()) fail(file->failure());
    files_.clear();
  }

 private:
  // The program's own line, as its other refusals are, not a log record.
  [[noreturn]] void fail(const std::string& line) {
    std::cout.flush();
    std::cerr << "jmodel2text: " << line << std::endl;
    files_.clear();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    std::exit(1);
  }

  std::vector<std::unique_ptr<qy_start::StagedFile>> files_;
  sigset_t old_;
};

int net() {
  JFW_CHECK_TEXT(FLAGS_model.size() > 0, "FLAGS_model.size() > 0")
      << "Need a model. (give the jmodel's binary as --model=NET.fp32jmodel)";
  qy::require_input_file("the model file", FLAGS_model, qy::kProtobufFileLimit);
  qy::require_file_kind("jmodel2text", "--model", FLAGS_model, {qy::FileKind::kJmodelBinary});
  jfw::NetParameter param;
  jfw::ReadNetParamsFromBinaryFileOrDie(FLAGS_model, &param);
  for (int i = 0; i < param.layer_size(); ++i) param.mutable_layer(i)->clear_blobs();
  const std::string path = FLAGS_model + ".txt";
  TextFiles files;
  files.write(param, path);
  files.store();
  LOG(INFO) << "'" << path << "' saved";
  return 0;
}

int blob() {
  JFW_CHECK_TEXT(FLAGS_model.size() > 0, "FLAGS_model.size() > 0")
      << "Need a model. (give the jmodel's binary as --model=NET.fp32jmodel)";
  JFW_CHECK_TEXT(FLAGS_layer_id > -2, "FLAGS_layer_id > -2")
      << "Layer index should not less than -1";
  qy::require_input_file("the model file", FLAGS_model, qy::kProtobufFileLimit);
  qy::require_file_kind("jmodel2text", "--model", FLAGS_model, {qy::FileKind::kJmodelBinary});
  jfw::NetParameter param;
  jfw::ReadNetParamsFromBinaryFileOrDie(FLAGS_model, &param);
  const int count = param.layer_size();
  std::vector<int> chosen;
  if (!FLAGS_layer_name.empty()) {
    for (int i = 0; i < count; ++i) {
      if (param.layer(i).name() == FLAGS_layer_name) chosen.push_back(i);
    }
    if (chosen.empty()) {
      // The model's layers follow: the name to give is among them.
      std::string names;
      for (int i = 0; i < count; ++i) names += (i ? ", " : "") + param.layer(i).name();
      JFW_REFUSE() << "Can not find layer: " << FLAGS_layer_name << "; --layer_name takes one of "
                   << FLAGS_model << "'s layers: " << names;
    }
  } else if (FLAGS_layer_id == -1) {
    for (int i = 0; i < count; ++i) chosen.push_back(i);
  } else if (FLAGS_layer_id >= count) {
    JFW_REFUSE() << "layer id <" << FLAGS_layer_id << "> out of range (" << count
                 << "): --layer_id takes 0 to " << count - 1 << " of " << FLAGS_model
                 << "'s layers, or -1 for all";
  } else {
    chosen.push_back(FLAGS_layer_id);
  }
  TextFiles files;
  for (int i : chosen) {
    const jfw::LayerParameter& layer = param.layer(i);
    LOG(INFO) << "================================";
    LOG(INFO) << "LAYER <" << i << ">: " << layer.name();
    if (layer.blobs_size() == 0) {
      LOG(INFO) << "This layer does not have any blobs.";
      continue;
    }
    for (int b = 0; b < layer.blobs_size(); ++b) {
      LOG(INFO) << "       saving blob: " << b;
      std::string file = layer.name() + "_blob(" + std::to_string(b) + ").txt";
      jfw::legalizeFileName(file);
      files.write(layer.blobs(b), file);
    }
  }
  files.store();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qy_start::prepare_process();
  const char* const usage =
      "usage: jmodel2text <command> <args>\n\n"
      "commands:\n"
      "  net               extract the network description (prototxt) from a model\n"
      "  blob              extract blobs from a model";
  // The compile programs' output flag, carried over: where the files go instead.
  const std::map<std::string, std::string> not_taken = {
      {"outdir",
       "jmodel2text takes no --outdir: net writes MODEL.txt beside --model=MODEL, blob writes "
       "LAYER_blob(N).txt into the working folder; leave --outdir out (run blob in the folder "
       "you want)"}};
  if (!qyhelp::start_jfw_program(&argc, &argv, usage, QY_FLAG_NAMES(QY_FLAG_TABLE), not_taken))
    return 0;
  if (argc == 2) {
    const CommandTable commands = {{"blob", blob}, {"net", net}};
    return run_command_word(commands, argv[1], "jmodel2text");
  }
  // A run without its command did nothing the user wanted: one line, and a
  // failing status (the usage is --help's).
  std::cerr << "jmodel2text: give one command after the flags: blob or net (jmodel2text "
               "--model=MODEL.jmodel net)"
            << extra_command_words(argc, argv) << std::endl;
  return 2;
}
