/*
 * Opens a model from a file or from memory, checks it and answers questions about it. Both
 * constructors run the same steps in a fixed order: check_header bounds the sizes, the FlatBuffer
 * part is copied into model_buffer_, verify proves it readable, and update_qymodel rebuilds it if
 * a net has no stage list. After that model_ points either into model_buffer_ or into the buffer
 * of model_gen_. Blobs are not loaded; read_binary fetches them on request from file_ or
 * qymodel_data_, using the binary area that check_header recorded. Broken input ends the process
 * instead of returning an error.
 */
#include "qymodel_ctx.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include "qymodel_fatal.h"
#include "qymodel_table_copy.h"

namespace qymodel {
namespace {

// The root table and its four strings lie inside the buffer (the buffer as a
// whole may still be broken); only then may the information lines read them.
bool header_strings_readable(const uint8_t* buf, uint64_t size) {
  // A buffer shorter than the root offset has nothing for VerifyOffset(0) to read.
  if (size < sizeof(flatbuffers::uoffset_t)) return false;
  flatbuffers::Verifier verifier(buf, size_t(size));
  if (!verifier.VerifyOffset(0)) return false;
  const Model* model = GetModel(buf);
  const auto* table = reinterpret_cast<const flatbuffers::Table*>(model);
  // The order of the tests matters: each field's offset is verified before its accessor follows
  // it. VerifyString accepts null, so VerifyOffsetRequired is what lets verify() call str() on the
  // four strings without null tests.
  return table->VerifyTableStart(verifier) &&
         table->VerifyOffsetRequired(verifier, Model::VT_TYPE) &&
         verifier.VerifyString(model->type()) &&
         table->VerifyOffsetRequired(verifier, Model::VT_VERSION) &&
         verifier.VerifyString(model->version()) &&
         table->VerifyOffsetRequired(verifier, Model::VT_CHIP) &&
         verifier.VerifyString(model->chip()) &&
         table->VerifyOffsetRequired(verifier, Model::VT_TIME) &&
         verifier.VerifyString(model->time());
}

// Product of the dimensions times 4, saturated instead of wrapping so a huge
// or negative (two's complement) dimension cannot look like a small tensor.
uint64_t saturated_bytes(const flatbuffers::Vector<uint64_t>* dims) {
  // The factor 4 is there from the start, so a shape without dimensions gives 4 bytes and {1, 3,
  // 8, 8} gives 4 * 192 = 768.
  uint64_t bytes = 4;
  if (dims == nullptr) return bytes;
  for (uint64_t d : *dims) {
    // A zero dimension is let through to make the product 0 and must not reach the division. With
    // a first dimension of 2^62 the limit is (2^64 - 1) / 2^62 = 3, and 4 > 3 saturates before the
    // multiplication can wrap.
    if (d != 0 && bytes > std::numeric_limits<uint64_t>::max() / d) {
      return std::numeric_limits<uint64_t>::max();
    }
    bytes *= d;
  }
  return bytes;
}

// Sizes come from the file: a sum that would wrap is a broken model.
void add_checked(uint64_t* total, uint64_t value, const char* what) {
  // The subtraction cannot go below zero, so the test is exact and comes before the addition. With
  // a total of 2^63 and a value of 2^63, 2^63 > 2^63 - 1 holds and the process ends.
  QYMODEL_CHECK(*total <= std::numeric_limits<uint64_t>::max() - value,
                std::string("the ") + what + " of the model overflows 64 bits");
  *total += value;
}

// The bytes a command group's commands take: what the group stores (its
// command binary, or the byte count the writer recorded), whatever the chip's
// command size. Commands with neither are a broken group.
uint64_t group_command_bytes(uint32_t count, const Binary* binary, uint32_t recorded,
                             const char* engine) {
  // A group without commands counts as 0 bytes even if a binary or a recorded size is present.
  if (count == 0) return 0;
  // A stored binary takes precedence over the recorded count, even when its size is 0; the check
  // below then ends the process.
  const uint64_t bytes = binary != nullptr ? binary->size() : recorded;
  QYMODEL_CHECK(bytes != 0, "a command group of " + std::to_string(count) + " " + engine +
                                " commands stores no command bytes");
  return bytes;
}

// Turns the raw bytes into a set key. The length is passed explicitly, so zero bytes inside the
// code do not cut it short. The callers test for null first.
std::string check_code_key(const flatbuffers::Vector<uint8_t>* code) {
  return std::string(reinterpret_cast<const char*>(code->data()), code->size());
}

}  // namespace

ModelCtx::ModelCtx(const std::string& filename) {
  file_.open(filename, std::ios::in | std::ios::binary);
  QYMODEL_CHECK(file_.is_open(), "File[" + filename + "] open failed.");
  file_.seekg(0, std::ios::end);
  std::streamoff length = file_.tellg();
  // A failed tellg gives -1; the comparison is made in a signed type, so that is refused like a
  // short file. A file that holds the header and nothing else is refused too.
  QYMODEL_CHECK(length > std::streamoff(sizeof(MODEL_HEADER_T)),
                "File[" + filename + "] is broken .");
  file_.seekg(0, std::ios::beg);
  file_.read(reinterpret_cast<char*>(&header_), sizeof(header_));
  QYMODEL_CHECK(file_.good(), "File[" + filename + "] is broken .");
  // This has to come before the allocation: flatbuffers_size is read from the file, and only here
  // is it shown to fit in the file's length. Passing __func__ makes the report name the
  // constructor.
  check_header(__func__, uint64_t(length), "File[" + filename + "] is broken ");

  // malloc(0) may return null, which the next check would take for a failed allocation, so at
  // least one byte is requested.
  model_buffer_ =
      static_cast<uint8_t*>(std::malloc(header_.flatbuffers_size ? header_.flatbuffers_size : 1));
  QYMODEL_CHECK(model_buffer_ != nullptr, "model_buffer_ != NULL");
  file_.seekg(sizeof(MODEL_HEADER_T), std::ios::beg);
  file_.read(reinterpret_cast<char*>(model_buffer_), header_.flatbuffers_size);
  // A read that ends early sets the stream's fail bit, so this also catches a short read.
  QYMODEL_CHECK(file_.good(), "File[" + filename + "] is broken ...");

  // verify() returns only for a well-formed buffer; GetModel does no checking of its own, so it
  // must not come earlier.
  verify(__func__, "Model file[" + filename + "] is broken.");
  model_ = GetModel(model_buffer_);
  QYMODEL_CHECK(model_ != nullptr, "model_ != NULL");
  update_qymodel();
}

// Opens a model that the caller holds in memory. Only the header and the FlatBuffer part are
// copied; the blobs stay where they are, so the caller must keep `data` alive and unchanged for as
// long as read_binary is used.
ModelCtx::ModelCtx(const void* data, uint64_t size) {
  QYMODEL_CHECK(data != nullptr, "qymodel_data != NULL");
  QYMODEL_CHECK(size > sizeof(MODEL_HEADER_T), "Qymodel data is broken .");
  // The header is copied out instead of being read through a cast pointer, so `data` needs no
  // particular alignment.
  std::memcpy(&header_, data, sizeof(header_));
  check_header(__func__, size, "Qymodel data is broken ");

  model_buffer_ =
      static_cast<uint8_t*>(std::malloc(header_.flatbuffers_size ? header_.flatbuffers_size : 1));
  QYMODEL_CHECK(model_buffer_ != nullptr, "model_buffer_ != NULL");
  std::memcpy(model_buffer_, static_cast<const uint8_t*>(data) + header_.header_size,
              header_.flatbuffers_size);

  verify(__func__, "Model data is broken ....");
  model_ = GetModel(model_buffer_);
  QYMODEL_CHECK(model_ != nullptr, "model_ != NULL");
  update_qymodel();
  // A non-null qymodel_data_ is what makes read_binary copy from memory instead of from file_. The
  // memory is borrowed, and the destructor does not free it.
  qymodel_data_ = data;
}

// model_ is not released by itself, since it points into one of the two buffers freed here.
// Pointers obtained from the model are dangling afterwards.
ModelCtx::~ModelCtx() {
  delete model_gen_;
  std::free(model_buffer_);
  if (file_.is_open()) file_.close();
}

// The three sizes are summed in 64 bits so that a forged header cannot wrap
// around and pass; a header smaller than its own struct is equally broken.
void ModelCtx::check_header(const char* func, uint64_t total_size,
                            const std::string& broken_prefix) {
  if (header_.magic != QYMODEL_MAGIC) model_fatal(func, __LINE__, broken_prefix + "..");
  uint64_t needed = uint64_t(header_.header_size) + header_.flatbuffers_size + header_.binary_size;
  // Extra bytes after the binary area are accepted. With a flatbuffers_size of 1000 and a
  // binary_size of 500, total_size must be at least header_size + 1500.
  if (header_.header_size < sizeof(MODEL_HEADER_T) || total_size < needed) {
    model_fatal(func, __LINE__, broken_prefix + "...");
  }
  // These two values bound each later blob read. The check above has shown that the area they
  // describe lies inside the file or memory block.
  binary_offset_ = uint64_t(header_.header_size) + header_.flatbuffers_size;
  binary_size_ = header_.binary_size;
}

// Returns only if the buffer is a well-formed model. Otherwise it prints `broken_text`, adds
// version, chip and date if those strings can still be read, and exits.
void ModelCtx::verify(const char* func, const std::string& broken_text) {
  uint64_t size = header_.flatbuffers_size;
  // The FlatBuffers verifier asserts on a buffer of this size or more, so such a size is refused
  // before a verifier is constructed.
  bool ok = size < FLATBUFFERS_MAX_BUFFER_SIZE;
  if (ok) {
    // The limits are a nesting depth of 64 and 1,000,000 tables, with alignment checked. A table
    // counts each time it is reached, so a small file with heavily shared tables can still hit the
    // second limit.
    flatbuffers::Verifier verifier(model_buffer_, size_t(size), 64, 1000000, true);
    ok = VerifyModelBuffer(verifier);
  }
  if (ok) return;
  model_report(func, __LINE__, "FATAL", broken_text);
  if (size < FLATBUFFERS_MAX_BUFFER_SIZE && header_strings_readable(model_buffer_, size)) {
    const Model* model = GetModel(model_buffer_);
    std::string time = model->time()->str();
    // model_report ends the line itself; a newline kept from the stored time would print an empty
    // one.
    if (!time.empty() && time.back() == '\n') time.pop_back();
    model_report(func, __LINE__, "FATAL", "=========== More Information ===========");
    model_report(func, __LINE__, "FATAL",
                 "Version: " + model->type()->str() + "." + model->version()->str());
    model_report(func, __LINE__, "FATAL", "Chip: " + model->chip()->str());
    model_report(func, __LINE__, "FATAL", "Date: " + time);
  }
  std::exit(-1);
}

// Brings nets without a stage list into the current form. One such net is enough to rebuild the
// whole model, because a finished FlatBuffer cannot be extended in place; nets that have stages
// are then copied over.
void ModelCtx::update_qymodel() {
  const auto* nets = model_->net();
  bool all_current = true;
  for (const Net* net : *nets) {
    // Only an absent list counts; a list that is present but empty leaves the net as it is.
    if (net->parameter() == nullptr) all_current = false;
  }
  if (all_current) return;

  // The generator owns the rebuilt buffer, so it has to live as long as model_ is used. For a
  // FlatBuffer part of 10,000 bytes the copy may grow to 16 * 10,000 + 1,048,576 = 1,208,576
  // bytes.
  model_gen_ = new ModelGen(0);
  // Tables shared in the file stay shared in the copy; the bound stops a
  // forged file from making the rebuilt model much larger than itself.
  copier_ = std::make_unique<TableCopier>(model_gen_->Builder(),
                                          16 * uint64_t(header_.flatbuffers_size) + (1u << 20));
  model_gen_->AddChip(model_->chip()->str());
  for (const Net* net : *nets) {
    if (net->parameter() != nullptr) {
      model_gen_->AddNet(copier_->copy(net));
    } else {
      // Each call returns at once for an absent list, so a net with neither kind of entry adds
      // nothing and is missing from the rebuilt model.
      update_net(net->name()->str(), net->net_static());
      update_net(net->name()->str(), net->net_dynamic());
    }
  }
  copier_.reset();
  model_gen_->Finish();
  // From here on model_ refers to the rebuilt buffer. The Binary records were copied with their
  // values unchanged, so read_binary still finds the blobs in the original binary area.
  model_ = GetModel(model_gen_->GetBufferPointer());
}

// Writes one legacy entry as a stage of net `net_name`. The caller supplies what differs between
// the static and the dynamic form: `pack_form` builds child objects and returns their offset, and
// `add_form` stores that offset and the form's plain fields in the open table.
template <typename NetT, typename PackForm, typename AddForm>
void ModelCtx::add_net_parameter(const std::string& net_name, const NetT* net_param, int is_dynamic,
                                 PackForm pack_form, AddForm add_form) {
  // The order of packing and of adding fixes the bytes of the rewritten
  // model; the form's own part goes between the shared ones.
  // The tensor lists are required: an empty one is written, not left out.
  auto input_tensor = copier_->copy_list(net_param->input_tensor(), true);
  auto output_tensor = copier_->copy_list(net_param->output_tensor(), true);
  auto form = pack_form();
  auto sub_net = copier_->copy_list(net_param->sub_net());
  auto coeff_mem = copier_->copy(net_param->coeff_mem());

  // A table is open in the builder from here until npb.Finish(), and FlatBuffers does not allow
  // another string, vector or table to be started meanwhile. That is why pack_form runs above this
  // line and add_form may only add finished offsets, scalars and structs.
  NetParameterBuilder npb(model_gen_->Builder());
  npb.add_input_tensor(input_tensor);
  npb.add_output_tensor(output_tensor);
  npb.add_ctx_addr(net_param->ctx_addr());
  npb.add_ctx_size(net_param->ctx_size());
  npb.add_coeff_mem(coeff_mem);
  npb.add_is_dynamic(is_dynamic);
  add_form(npb, form);
  npb.add_sub_net(sub_net);
  // This runs once for each entry, so a net with two static entries is handed over twice under one
  // name and ends up as one net with two stages.
  model_gen_->AddNet(net_name, npb.Finish(), nullptr, nullptr);
}

void ModelCtx::update_net(const std::string& net_name,
                          const flatbuffers::Vector<flatbuffers::Offset<NetStatic>>* param) {
  if (param == nullptr) return;
  for (const NetStatic* net_param : *param) {
    add_net_parameter(
        net_name, net_param, 0, [&] { return copier_->copy_list(net_param->cmd_group()); },
        [&](NetParameterBuilder& npb, auto cmd_group) {
          npb.add_cmd_group(cmd_group);
          // A Binary is a struct stored inline in its table, so it is written while the table is
          // open instead of being built beforehand.
          if (net_param->net_profile()) npb.add_net_profile(net_param->net_profile());
        });
  }
}

void ModelCtx::update_net(const std::string& net_name,
                          const flatbuffers::Vector<flatbuffers::Offset<NetDynamic>>* param) {
  if (param == nullptr) return;
  for (const NetDynamic* net_param : *param) {
    // A dynamic entry cannot do without its IR blob. The check stands outside the lambdas so that
    // the report names update_net.
    QYMODEL_CHECK(net_param->binary_ir() != NULL, "net_param->binary_ir() != NULL");
    add_net_parameter(
        net_name, net_param, 1, [&] { return copier_->copy_list(net_param->stage_ir()); },
        [&](NetParameterBuilder& npb, auto stage_ir) {
          npb.add_n_dynamic(net_param->n_dynamic());
          npb.add_h_w_dynamic(net_param->h_w_dynamic());
          npb.add_stage_ir(stage_ir);
          npb.add_binary_ir(net_param->binary_ir());
        });
  }
}

// Reads a whole blob; `buffer` must have room for binary->size() bytes.
void ModelCtx::read_binary(const Binary* binary, uint8_t* buffer) {
  QYMODEL_CHECK(binary != NULL, "binary != NULL");
  // The public offset and size are 32-bit; a larger blob cannot be read whole.
  QYMODEL_CHECK(binary->size() <= std::numeric_limits<uint32_t>::max(),
                "binary->size() <= UINT32_MAX");
  // Without the limit above, a size of 2^32 would become 0 in this cast and the call would read
  // nothing.
  read_binary(binary, 0, buffer, uint32_t(binary->size()));
}

void ModelCtx::read_binary(const Binary* binary, uint32_t offset, uint8_t* buffer, uint32_t size) {
  QYMODEL_CHECK(binary != NULL, "binary != NULL");
  QYMODEL_CHECK(buffer != NULL, "buffer != NULL");
  // The sum is made in 64 bits: a size of 4294967295 with an offset of 1 would wrap to 0 in 32
  // bits and pass.
  QYMODEL_CHECK(uint64_t(size) + offset <= binary->size(), "size + offset <= binary->size()");
  // The Binary comes from the file: the blob must lie inside the binary area.
  QYMODEL_CHECK(binary->start() <= binary_size_ && binary->size() <= binary_size_ - binary->start(),
                "binary [" + std::to_string(binary->start()) + ", " +
                    std::to_string(binary->size()) + "] lies outside the binary area of " +
                    std::to_string(binary_size_) + " bytes");
  // The checks above keep this sum inside the file or memory block. With binary_offset_ 1000, a
  // start of 40 and an offset of 8, reading begins at byte 1048.
  uint64_t position = binary_offset_ + binary->start() + offset;
  // An empty read returns only after the checks, so a null buffer or a range outside the blob is
  // still fatal.
  if (size == 0) return;
  if (qymodel_data_ != nullptr) {
    std::memcpy(buffer, static_cast<const uint8_t*>(qymodel_data_) + position, size);
    return;
  }
  // A seek fails on a stream whose fail bit is set, so the state is cleared first. The seek and
  // the read share the stream's single position; two calls must not run at the same time.
  file_.clear();
  file_.seekg(std::streamoff(position), std::ios::beg);
  file_.read(reinterpret_cast<char*>(buffer), size);
  QYMODEL_CHECK(file_.good(), "read binary [" + std::to_string(position) + ", " +
                                  std::to_string(size) + "] from the model file failed");
}

// Counts only the first shape of the tensor, at 4 bytes an element whatever its data type. A
// missing tensor or shape list gives 0.
uint64_t ModelCtx::get_tensor_buffer_size(const Tensor* tensor) {
  if (tensor == nullptr || tensor->shape() == nullptr || tensor->shape()->size() == 0) return 0;
  return saturated_bytes(tensor->shape()->Get(0)->dim());
}

// Sums up what the model needs in memory, from sizes alone; no blob is read. It works on model_
// after any upgrade, and a net without stages ends the process.
qymodel_mem_info_t ModelCtx::get_qymodel_mem_info() {
  QYMODEL_CHECK(model_ != nullptr, "model_!= nullptr");
  qymodel_mem_info_t info{};
  uint64_t shared_neuron = 0;

  for (const Net* net : *model_->net()) {
    const auto* net_params = net->parameter();
    QYMODEL_CHECK(net_params && net_params->size() > 0, "net_params && net_params->size() > 0");
    // The sets belong to one net: stages of the same net with equal check codes count their blob
    // once, while the same blob in two nets is counted twice.
    std::set<std::string> coeff_codes, const_codes;
    uint64_t net_max = 0;
    bool several_subnets = false;
    for (const NetParameter* stage : *net_params) {
      // Only the largest context of the net's stages is kept; they are not added up.
      if (stage->ctx_size() > net_max) net_max = stage->ctx_size();
      if (stage->sub_net() && stage->sub_net()->size() > 1) several_subnets = true;

      const CoeffMem* coeff = stage->coeff_mem();
      if (coeff && coeff->binary_coeff()) {
        // A stage without a check code cannot be matched with another one.
        if (!coeff->check_code() ||
            coeff_codes.insert(check_code_key(coeff->check_code())).second) {
          add_checked(&info.coeff_bytes, coeff->binary_coeff()->size(), "coefficient size");
        }
      }
      if (stage->sub_net()) {
        for (const SubNet* subnet : *stage->sub_net()) {
          // Mode 1 contributes its CPU constants, mode 0 either its IR or its commands. Other
          // modes add nothing here.
          if (subnet->subnet_mode() == 1) {
            if (!subnet->cpu_param() || subnet->cpu_param()->size() == 0) continue;
            const auto* consts = subnet->cpu_param()->Get(0)->cpu_const();
            if (!consts) continue;
            for (const CpuConst* c : *consts) {
              if (!c->const_data()) continue;
              // As with coefficients, a constant without a check code is counted each time it
              // appears.
              if (!c->check_code() || const_codes.insert(check_code_key(c->check_code())).second) {
                add_checked(&info.cpu_const_bytes, c->const_data()->size(), "CPU constant size");
              }
            }
          } else if (subnet->subnet_mode() == 0 && subnet->is_dynamic()) {
            // The writer stores the IR length in bytes.
            add_checked(&info.ir_bytes, subnet->ir_len(), "IR size");
          } else if (subnet->subnet_mode() == 0 && subnet->cmd_group()) {
            for (const CmdGroup* group : *subnet->cmd_group()) {
              add_checked(&info.bdc_cmd_bytes,
                          group_command_bytes(group->bdc_num(), group->binary_bdc(),
                                              group->bdc_cmd_byte(), "BDC"),
                          "BDC command size");
              add_checked(&info.gdma_cmd_bytes,
                          group_command_bytes(group->gdma_num(), group->binary_gdma(),
                                              group->gdma_cmd_byte(), "GDMA"),
                          "GDMA command size");
            }
          }
        }
      }
      // The cast comes before the multiplication, so 1073741824 * 4 gives 4294967296 instead of
      // wrapping to 0 in 32 bits.
      add_checked(&info.cpu_mem_bytes, uint64_t(stage->cpu_mem_size()) * 4, "CPU memory size");
      for (const auto* tensors : {stage->input_tensor(), stage->output_tensor()}) {
        if (!tensors) continue;
        for (const Tensor* t : *tensors) {
          uint64_t bytes = get_tensor_buffer_size(t);
          if (bytes > info.max_io_tensor_bytes) info.max_io_tensor_bytes = bytes;
        }
      }
    }
    // A net with a stage of several subnets adds its own context, while the other nets share one
    // region as large as the largest of them needs. With shared nets of 0x100 and 0x300 and a
    // separate one of 0x200, the total is 0x200 + 0x300 = 0x500.
    if (several_subnets) {
      add_checked(&info.neuron_bytes, net_max, "neuron size");
    } else if (net_max > shared_neuron) {
      shared_neuron = net_max;
    }
  }
  // The shared region is added once, after the loop has found its largest user.
  add_checked(&info.neuron_bytes, shared_neuron, "neuron size");
  return info;
}

}  // namespace qymodel
