// What the recording kernels saw, shared by the programs that link them.
#include "recording_kernels.h"

std::vector<recorded_call> g_calls;
std::vector<int> g_peek_counts;
int g_api_record_bytes = 0;

void record_api_call(const char* kernel, const local_sec_info* sec, const local_tensor_spec* in,
                     const local_tensor_spec* out, const void* param) {
  recorded_call c;
  c.kernel = kernel;
  c.sec = sec;
  c.in = in;
  c.out = out;
  const uint8_t* p = static_cast<const uint8_t*>(param);
  c.record.assign(p, p + g_api_record_bytes);
  g_calls.push_back(std::move(c));
}
