/*
 * Turns a model folder into a PaddleModel held in memory. FindModelFiles picks the program and
 * parameter files, and Load hands them to read_program and then read_params. The first parses
 * block 0 into variables, operators and the ordered feed and fetch names; the second uses those
 * variables to decide which tensors to read into the weight scope. Files are read whole into a
 * string, and one offset moves through it as tensors are decoded. Bad input ends the process, so
 * Load does not return a half-filled model.
 */
#include "framework/paddle_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include QYPADDLE_PROTO_HEADER
#include "framework/fail.h"

namespace qy {

namespace proto = paddle::framework::proto;

// Entries of every type are listed, subfolders included, in the order readdir gives, which is not
// sorted. The returned paths keep the folder prefix, so they can be opened directly.
std::vector<std::string> get_files(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    // The model is a folder (its .pdmodel and .pdiparams files inside): say
    // so when the user named a file or nothing that exists.
    struct stat st;
    // stat only picks the wording here: an existing path that is not a folder gets the "not a
    // folder" text, and everything else gets the general hint.
    const bool exists = stat(dir.c_str(), &st) == 0;
    printf("can't open %s: %s\n", dir.c_str(),
           exists && !S_ISDIR(st.st_mode)
               ? "not a folder; --model names the folder of the inference model (its .pdmodel "
                 "and .pdiparams files), not a file"
               : "--model names the folder of the inference model (its .pdmodel and .pdiparams "
                 "files)");
    fflush(stdout);
    exit(-1);
  }
  while (dirent* entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    files.push_back(dir + "/" + entry->d_name);
  }
  closedir(d);
  return files;
}

// With keyword ".pdmodel" (8 characters), "m.pdmodel" matches because 1 + 8 is its length 9, while
// "m.pdmodel.bak" does not because 9 is not 13.
bool keywords_in_filename(const std::string& path, const std::string& keyword) {
  const size_t pos = path.find(keyword);
  return pos != std::string::npos && pos + keyword.size() == path.size();
}

std::string keywords_in_files(const std::vector<std::string>& files, const std::string& keyword) {
  for (const std::string& f : files) {
    if (keywords_in_filename(f, keyword)) return f;
  }
  // An empty string means no match. It cannot be confused with a listed path, since get_files puts
  // at least a "/" and a name in each.
  return std::string();
}

namespace pd {

namespace {

const char kLayoutHelp[] =
    "please ensure there is combined or uncombined models in this directory! if uncombined, plz "
    "named as (.pdmodel and .pdiparams), otherwise there are only __model__ and weights";

// The whole file; its length bounds every size read from it.
std::string read_file(const std::string& path, const std::string& role) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) fail(path + ": " + role + " not found");
  if (!S_ISREG(st.st_mode)) fail(path + ": " + role + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path + ": cannot open the " + role);
  std::string data(static_cast<size_t>(st.st_size), '\0');
  // A file that shrank after stat makes this read come up short, which sets the stream's fail bit.
  // An empty file skips the read and yields an empty string.
  if (!data.empty() && !in.read(&data[0], static_cast<std::streamsize>(data.size())))
    fail(path + ": cannot read the " + role);
  // The opposite case: a byte still waiting after st_size bytes means the file grew after stat.
  if (in.peek() != std::char_traits<char>::eof())
    fail(path + ": the " + role + " changed while read");
  return data;
}

// Copies the next n bytes to out and moves the offset past them. It relies on *offset never
// exceeding data.size(), which holds because the offset moves only after a size check.
void take(const std::string& data, size_t* offset, void* out, size_t n, const std::string& what,
          const char* field) {
  // Comparing n with what is left, rather than *offset + n with the size, avoids a sum that could
  // wrap for a huge n.
  if (data.size() - *offset < n) {
    fail(what + ": the file ends inside " + field + " (" + std::to_string(data.size() - *offset) +
         " bytes left, " + std::to_string(n) + " needed)");
  }
  // memcpy is used because a field may start at any byte of the string, with no alignment for its
  // type. Numbers are taken in the host's byte order.
  memcpy(out, data.data() + *offset, n);
  *offset += n;
}

// Converts one protobuf attribute into the matching alternative of Attribute. The casts and the
// explicit vector types choose that alternative, which later decides whether a std::get_if on the
// value succeeds.
Attribute attribute_of(const proto::OpDesc::Attr& a, bool* known) {
  *known = true;
  switch (a.type()) {
    case proto::INT:
      return static_cast<int>(a.i());
    case proto::FLOAT:
      return a.f();
    case proto::STRING:
      return a.s();
    case proto::INTS:
      return std::vector<int>(a.ints().begin(), a.ints().end());
    case proto::FLOATS:
      return std::vector<float>(a.floats().begin(), a.floats().end());
    case proto::STRINGS:
      return std::vector<std::string>(a.strings().begin(), a.strings().end());
    case proto::BOOLEAN:
      return a.b();
    case proto::BOOLEANS:
      return std::vector<bool>(a.bools().begin(), a.bools().end());
    // A block reference is kept as its plain index, so afterwards it looks the same as an INT
    // attribute. VAR and VARS likewise become ordinary strings.
    case proto::BLOCK:
      return static_cast<int>(a.block_idx());
    case proto::LONG:
      return static_cast<int64_t>(a.l());
    case proto::BLOCKS:
      return std::vector<int>(a.blocks_idx().begin(), a.blocks_idx().end());
    case proto::LONGS:
      return std::vector<int64_t>(a.longs().begin(), a.longs().end());
    case proto::FLOAT64S:
      return std::vector<double>(a.float64s().begin(), a.float64s().end());
    case proto::VAR:
      return a.var_name();
    case proto::VARS:
      return std::vector<std::string>(a.vars_name().begin(), a.vars_name().end());
    case proto::FLOAT64:
      return a.float64();
    default:
      *known = false;
      // The 0 is only a placeholder; the caller must look at *known and drop the value when it is
      // false.
      return 0;
  }
}

// A name from the file as a line can show it: bytes outside printable ASCII
// (a damaged file's) as \xNN.
std::string shown_name(const std::string& name) {
  std::string out;
  // Iterating as unsigned char keeps bytes from 0x80 up positive, so each prints as exactly two
  // hex digits.
  for (unsigned char c : name) {
    // The backslash is escaped too, as \x5c, so a \xNN in the output always stands for one byte of
    // the name. A name "a" followed by a newline is shown as a\x0a.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

VariableNameMap names_of(const google::protobuf::RepeatedPtrField<proto::OpDesc::Var>& vars) {
  VariableNameMap map;
  // Argument order within a slot is kept. If a slot name occurs twice, assign replaces the earlier
  // list, so the last one stands.
  for (const auto& v : vars) map[v.parameter()].assign(v.arguments().begin(), v.arguments().end());
  return map;
}

}  // namespace

// Tries the .pdmodel form first and falls back to __model__, so a folder with both loads as
// combined. When neither is there, the rest only works out the most helpful message before
// exiting.
ModelFiles FindModelFiles(const std::string& model_dir) {
  const std::vector<std::string> files = get_files(model_dir);
  ModelFiles found;
  found.program = keywords_in_files(files, ".pdmodel");
  if (!found.program.empty()) {
    // This may stay empty: read_params complains only if the program really has parameters. The
    // two files are matched by suffix alone and their stems are not compared.
    found.params = keywords_in_files(files, ".pdiparams");
    found.combined = true;
    return found;
  }
  found.program = keywords_in_files(files, "__model__");
  if (!found.program.empty()) {
    printf("warning: %s\n", kLayoutHelp);
    fflush(stdout);
    // In this form params is the folder itself, and read_params appends each parameter's name to
    // it.
    found.params = model_dir;
    found.combined = false;
    return found;
  }
  // A program in the newer JSON form is named, so the user knows which file
  // was not taken.
  const std::string json = keywords_in_files(files, ".json");
  if (!json.empty()) {
    fail(json +
         ": a program in the JSON form, which this front end does not read; save the "
         "model as .pdmodel and .pdiparams");
  }
  printf("error occurred, %s\n", kLayoutHelp);
  fflush(stdout);
  // The line above says what is missing; this one names the flag, what the
  // folder holds instead, and what to give.
  std::string line = "qypaddle: --model=" + model_dir + " holds no inference model";
  // These two lookups only shape the hint; a checkpoint is mentioned in preference to a SavedModel
  // when both are there.
  const std::string checkpoint = keywords_in_files(files, ".pdparams");
  const std::string saved_model = keywords_in_files(files, "saved_model.pb");
  if (!checkpoint.empty())
    line += ": " + checkpoint +
            " is a training checkpoint (paddle.save); export the inference model with "
            "paddle.jit.save and give its folder";
  else if (!saved_model.empty())
    line += ": " + saved_model + " is a TensorFlow SavedModel, which qynett --model reads";
  else
    line += files.empty() ? " (the folder is empty): give the folder paddle.jit.save wrote"
                          : ": give the folder paddle.jit.save wrote (model.pdmodel and "
                            "model.pdiparams)";
  fprintf(stderr, "%s\n", line.c_str());
  exit(-1);
}

PaddleModel::~PaddleModel() = default;

std::unique_ptr<PaddleModel> PaddleModel::Load(const ModelFiles& files) {
  // The constructor is private, so std::make_unique could not call it; this static member can.
  std::unique_ptr<PaddleModel> model(new PaddleModel());
  model->files_ = files;
  // The program must come first: read_params takes its list of parameters from the vars_ filled
  // here.
  model->read_program();
  model->read_params();
  return model;
}

// A linear search that returns the first match, or nullptr. The pointer goes into vars_, so it
// holds only while the model lives and vars_ does not grow.
const VarInfo* PaddleModel::FindVarInfo(const std::string& name) const {
  for (const VarInfo& v : vars_) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

// Operators keep their own copy of the runner pointer, so a change has to reach each one.
// ReferenceRunner passes itself once its process has started and nullptr from its destructor,
// which keeps operators from pointing at a dead runner.
void PaddleModel::set_runner(ReferenceRunner* runner) {
  runner_ = runner;
  for (auto& op : ops_) op->set_runner(runner);
}

void PaddleModel::read_program() {
  const std::string& path = files_.program;
  const std::string data = read_file(path, "program file");
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    fail(path + ": the program file is larger than a program can be");
  proto::ProgramDesc program;
  if (!program.ParseFromArray(data.data(), static_cast<int>(data.size())))
    fail(path + ": not a PaddlePaddle program (the file does not parse as one)");
  if (program.blocks_size() == 0) fail(path + ": the program has no block");
  // Only block 0 is read; variables and operators of further blocks are not looked at.
  const proto::BlockDesc& block = program.blocks(0);

  for (const proto::VarDesc& v : block.vars()) {
    VarInfo info;
    info.name = v.name();
    info.kind = v.type().type();
    info.persistable = v.persistable();
    // Other kinds have no tensor description to read, so they keep VarInfo's default dtype and
    // empty dims.
    if (info.kind == LOD_TENSOR) {
      const proto::VarType::TensorDesc& t = v.type().lod_tensor().tensor();
      info.dtype = t.data_type();
      info.dims.assign(t.dims().begin(), t.dims().end());
    }
    vars_.push_back(std::move(info));
  }

  // A set of the declared names makes the check of each operator argument cheap, where FindVarInfo
  // would walk the whole list every time.
  std::set<std::string> declared;
  for (const proto::VarDesc& v : block.vars()) declared.insert(v.name());
  std::vector<std::pair<int, std::string>> feeds, fetches;
  for (int i = 0; i < block.ops_size(); ++i) {
    const proto::OpDesc& op = block.ops(i);
    // An argument no variable declares stops Paddle's executor with a bare
    // RuntimeError: a damaged name is said here, naming the file.
    for (const auto* args : {&op.inputs(), &op.outputs()}) {
      for (const proto::OpDesc::Var& a : *args) {
        for (const std::string& name : a.arguments()) {
          if (declared.count(name) != 0) continue;
          fail(path + ": operator " + std::to_string(i) + " (" + shown_name(op.type()) + ") " +
               (args == &op.inputs() ? "reads" : "writes") + " \"" + shown_name(name) +
               "\" (its " + (args == &op.inputs() ? "input " : "output ") +
               shown_name(a.parameter()) +
               "), which no variable of the program declares: the file is damaged");
        }
      }
    }
    AttributeMap attrs;
    for (const auto& a : op.attrs()) {
      bool known = false;
      Attribute value = attribute_of(a, &known);
      // Attributes of a type attribute_of does not know are left out silently, so they do not stop
      // the load.
      if (known) attrs[a.name()] = std::move(value);
    }
    VariableNameMap inputs = names_of(op.inputs()), outputs = names_of(op.outputs());
    // This has to be read before attrs is moved into the operator below. An absent "col" and one
    // that is not an int both give nullptr, which matters only for feed and fetch.
    const auto col = attrs.find("col");
    const int* col_value = col == attrs.end() ? nullptr : std::get_if<int>(&col->second);
    if (op.type() == "feed" || op.type() == "fetch") {
      const bool feed = op.type() == "feed";
      // operator[] adds an empty list when the slot is absent, so the one empty() test below
      // covers both a missing slot and a slot without arguments.
      const auto& slot = feed ? outputs["Out"] : inputs["X"];
      if (col_value == nullptr || slot.empty())
        fail(path + ": a " + op.type() + " operator without its variable or \"col\"");
      (feed ? feeds : fetches).emplace_back(*col_value, slot[0]);
    }
    // i is the operator's position in block 0, feed and fetch included. RunOp sends this index to
    // the reference process to say which operator to run, so no operator may be skipped or
    // reordered here.
    ops_.push_back(std::make_unique<OperatorBase>(op.type(), std::move(inputs), std::move(outputs),
                                                  std::move(attrs), i, runner_));
  }
  // Operators may stand in any order; "col" gives the position. Feeds read as (1, "b"), (0, "a")
  // come out as "a", "b", and equal columns keep the program's order.
  std::stable_sort(feeds.begin(), feeds.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::stable_sort(fetches.begin(), fetches.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& f : feeds) {
    // The argument check above has already shown that the name is declared, so in practice this
    // test is about the variable's kind.
    const VarInfo* v = FindVarInfo(f.second);
    if (v == nullptr || v->kind != LOD_TENSOR)
      fail(path + ": feed target " + f.second + " is not a tensor variable of the program");
    feed_names_.push_back(f.second);
  }
  for (const auto& f : fetches) fetch_names_.push_back(f.second);
}

// The layout is read strictly in order: LoD version, level count, each level's byte size and
// offsets, tensor version, description size, description, raw element data. On return the offset
// stands just after this tensor, where the next one of a combined file begins.
void ReadSerializedTensor(const std::string& data, size_t* offset, const std::string& what,
                          LoDTensor* tensor) {
  uint32_t version = 0;
  take(data, offset, &version, sizeof(version), what, "the LoD version");
  if (version != 0) fail(what + ": LoD version " + std::to_string(version) + ", only 0 is known");
  uint64_t levels = 0;
  take(data, offset, &levels, sizeof(levels), what, "the LoD level count");
  // Every level takes at least its 8-byte size: a count beyond what is left
  // cannot be right.
  if (levels > (data.size() - *offset) / sizeof(uint64_t))
    fail(what + ": " + std::to_string(levels) + " LoD levels, more than the file holds");
  LoD lod;
  for (uint64_t l = 0; l < levels; ++l) {
    uint64_t bytes = 0;
    take(data, offset, &bytes, sizeof(bytes), what, "a LoD level size");
    // The size counts bytes, not entries, and each entry takes 8: 24 bytes give a level of 3
    // offsets. Checking against the bytes left also bounds the vector allocated next.
    if (bytes % sizeof(uint64_t) != 0 || bytes > data.size() - *offset)
      fail(what + ": a LoD level of " + std::to_string(bytes) + " bytes does not fit the file");
    std::vector<size_t> level(bytes / sizeof(uint64_t));
    for (size_t& o : level) {
      uint64_t v = 0;
      take(data, offset, &v, sizeof(v), what, "a LoD level");
      o = static_cast<size_t>(v);
    }
    lod.push_back(std::move(level));
  }
  take(data, offset, &version, sizeof(version), what, "the tensor version");
  if (version != 0)
    fail(what + ": tensor version " + std::to_string(version) + ", only 0 is known");
  int32_t desc_size = 0;
  take(data, offset, &desc_size, sizeof(desc_size), what, "the tensor description size");
  if (desc_size < 0 || static_cast<uint64_t>(desc_size) > data.size() - *offset)
    fail(what + ": a tensor description of " + std::to_string(desc_size) +
         " bytes does not fit the file");
  proto::VarType::TensorDesc desc;
  if (!desc.ParseFromArray(data.data() + *offset, desc_size))
    fail(what + ": the tensor description does not parse");
  *offset += static_cast<size_t>(desc_size);
  // A width of 0 marks a type without a fixed element size; stopping here also keeps the division
  // by width below valid.
  const size_t width = SizeOfType(desc.data_type());
  if (width == 0)
    fail(what + ": element type " + std::to_string(desc.data_type()) + " is not a tensor type");
  DDim dims(desc.dims().begin(), desc.dims().end());
  // Starting at 1 makes a tensor without dimensions hold one element. Dimensions {2, 3} of a
  // 4-byte type give count 6 and 24 bytes.
  uint64_t count = 1;
  for (int64_t d : dims) {
    // A -1 for a free extent is fine in the program's declaration but not here, where real data
    // follows.
    if (d < 0) fail(what + ": negative dimension " + std::to_string(d));
    // Dividing the limit by width as well as d keeps both this product and the later count * width
    // within 64 bits. A zero dimension skips the test, which would divide by it, and makes the
    // count 0.
    if (d != 0 && count > std::numeric_limits<uint64_t>::max() / width / static_cast<uint64_t>(d))
      fail(what + ": the element count overflows");
    count *= static_cast<uint64_t>(d);
  }
  const uint64_t bytes = count * width;
  if (bytes > data.size() - *offset)
    fail(what + ": the file is shorter than its header says (" + std::to_string(bytes) +
         " data bytes, " + std::to_string(data.size() - *offset) + " left)");
  std::vector<char> values(data.data() + *offset, data.data() + *offset + bytes);
  *offset += bytes;
  tensor->Reset(desc.data_type(), std::move(dims), std::move(values), std::move(lod));
}

// Collects the parameters from vars_, then reads them either one after another from a combined
// file or each from a file of its own. vars_ must not change meanwhile, since params points into
// it.
void PaddleModel::read_params() {
  // The parameters: persistable variables other than the feed and fetch
  // lists, which the framework saves in ascending name order.
  std::vector<const VarInfo*> params;
  for (const VarInfo& v : vars_) {
    if (!v.persistable || v.kind == FEED_MINIBATCH || v.kind == FETCH_LIST) continue;
    if (v.kind != LOD_TENSOR) {
      fail(files_.program + ": persistable variable " + v.name + " of kind " +
           std::to_string(v.kind) + ", which the front end does not read");
    }
    params.push_back(&v);
  }
  // A program without parameters needs no parameter file, so this comes before any check that one
  // exists.
  if (params.empty()) return;

  if (files_.combined) {
    if (files_.params.empty()) {
      std::string expected = files_.program;
      // Builds the name the user most likely expects for the message: "d/m.pdmodel" becomes
      // "d/m.pdiparams". It relies on the program path ending in .pdmodel, as FindModelFiles
      // ensures for the combined form.
      expected.replace(expected.size() - strlen(".pdmodel"), strlen(".pdmodel"), ".pdiparams");
      fail(expected + ": the parameter file is missing (the program has " +
           std::to_string(params.size()) + " parameters)");
    }
    // The serialized tensors carry no names, so position alone ties a value to its parameter, and
    // another order would give weights to the wrong variables. The comparison is by bytes, not by
    // number: "w_10" sorts before "w_2".
    std::sort(params.begin(), params.end(),
              [](const VarInfo* a, const VarInfo* b) { return a->name < b->name; });
    const std::string data = read_file(files_.params, "parameter file");
    size_t offset = 0;
    for (const VarInfo* v : params) {
      // Ending exactly between two tensors gets its own message naming the first parameter without
      // a value; ending inside one is reported by the tensor reader.
      if (offset == data.size()) fail(files_.params + ": holds no value of parameter " + v->name);
      ReadSerializedTensor(data, &offset, files_.params + " (parameter " + v->name + ")",
                           weights_.Var(v->name)->GetMutable<LoDTensor>());
    }
    // Leftover bytes mean that the file and the program disagree about the parameters, so the
    // values already assigned cannot be relied on.
    if (offset != data.size())
      fail(files_.params + ": " + std::to_string(data.size() - offset) +
           " bytes after the last parameter");
    return;
  }

  // No sorting is needed here, because the file name identifies the parameter.
  for (const VarInfo* v : params) {
    // One file per parameter, named after it, beside the program: a name
    // that is no plain file name would point elsewhere.
    if (v->name.empty() || v->name == "." || v->name == ".." ||
        v->name.find('/') != std::string::npos)
      fail(files_.program + ": parameter name \"" + v->name + "\" is not a file name");
    const std::string path = files_.params + "/" + v->name;
    const std::string data = read_file(path, "parameter file of " + v->name);
    size_t offset = 0;
    ReadSerializedTensor(data, &offset, path, weights_.Var(v->name)->GetMutable<LoDTensor>());
    // Each file must hold exactly one tensor, so anything after it is refused as in the combined
    // form.
    if (offset != data.size())
      fail(path + ": " + std::to_string(data.size() - offset) + " bytes after the tensor");
  }
}

}  // namespace pd
}  // namespace qy
