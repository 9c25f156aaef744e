// Process-wide state of the PyTorch front end: the compiler handle, the
// dynamic-compile flag and the value-table entry. One process compiles one
// model, so nothing here is ever reset.
#ifndef QYNETP_FRAMEWORK_HANDLE_H_
#define QYNETP_FRAMEWORK_HANDLE_H_

#include <cstdint>

namespace c10 {
struct IValue;
}

namespace qy {

extern void* kHandle;
extern bool kDynamic;

// Flag words of the value table: bits 8-11 == 1 mark a constant, bits 4-7
// give the kind (1 a plain value, 2 a resource).
constexpr int kValueArgument = 0x10;
constexpr int kValueResource = 0x120;
constexpr int kValueFolded = 0x100;

// One entry of the walker's value table. The table owns `val`; copying an
// entry copies the pointer only.
struct ValueInfo {
  int32_t flags = 0;
  c10::IValue* val = nullptr;
};

void* setHandle(void* handle);
void* getHandle();
void setDynamic(bool dynamic);
bool isDynamic();

}  // namespace qy

#endif  // QYNETP_FRAMEWORK_HANDLE_H_
