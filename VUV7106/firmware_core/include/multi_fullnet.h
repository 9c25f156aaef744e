// Multi-fullnet: the stored BDC and GDMA command streams of one or more
// compiled static networks run back to back, between input and output
// copies (API 0xFFFFFFB).
#ifndef MULTI_FULLNET_H_
#define MULTI_FULLNET_H_

#include <stdint.h>

#include "backend_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The API handler; the record's counts have been checked against the
// payload (fw_check_multi_fullnet_record). Returns 0.
BACKEND_EXPORT int wq_api_multi_fullnet(const void* record);
// Runs one network's two streams to their ends; an engine with no commands
// gets no stream.
void nodechip_multi_fullnet(uint64_t bdc_cmd_offset, uint64_t gdma_cmd_offset, int bdc_num,
                            int gdma_num);
// Ends the process (status 233, one line) when the record's three lists do
// not fit the payload of size bytes.
BACKEND_EXPORT void fw_check_multi_fullnet_record(const void* record, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif  // MULTI_FULLNET_H_
