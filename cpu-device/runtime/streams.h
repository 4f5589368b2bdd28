// Streams and events. Every operation completes before its call returns, so a
// stream is only a handle to check, and an event is the host time at which it was
// recorded.
#pragma once

#include <cuda_runtime_api.h>

#include <chrono>

namespace cpudev::runtime {

// The default stream (0, cudaStreamLegacy, cudaStreamPerThread) or a live stream.
bool isValidStream(cudaStream_t stream);
cudaStream_t createStream(unsigned flags, int priority);
bool destroyStream(cudaStream_t stream);

struct EventState {
  unsigned flags = 0;
  bool recorded = false;
  std::chrono::steady_clock::time_point time;
};

cudaEvent_t createEvent(unsigned flags);
bool destroyEvent(cudaEvent_t event);
bool recordEvent(cudaEvent_t event);
// The state of a live event; false for an unknown handle.
bool eventState(cudaEvent_t event, EventState& out);

// cudaDeviceReset: every stream and event is destroyed.
void destroyAllStreamsAndEvents();

}  // namespace cpudev::runtime
