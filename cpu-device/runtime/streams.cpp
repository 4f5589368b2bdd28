#include "runtime/streams.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace cpudev::runtime {

namespace {

struct StreamState {
  unsigned flags = 0;
  int priority = 0;
};

struct Tables {
  std::mutex mutex;
  std::unordered_map<cudaStream_t, std::unique_ptr<StreamState>> streams;
  std::unordered_map<cudaEvent_t, std::unique_ptr<EventState>> events;
};

Tables& tables() {
  static Tables* instance = new Tables;
  return *instance;
}

}  // namespace

bool isValidStream(cudaStream_t stream) {
  if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread) return true;
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.streams.count(stream) != 0;
}

cudaStream_t createStream(unsigned flags, int priority) {
  auto state = std::make_unique<StreamState>(StreamState{flags, priority});
  // The handle is the state's address: unique while the stream lives.
  cudaStream_t handle = reinterpret_cast<cudaStream_t>(state.get());
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.streams.emplace(handle, std::move(state));
  return handle;
}

bool destroyStream(cudaStream_t stream) {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.streams.erase(stream) != 0;
}

cudaEvent_t createEvent(unsigned flags) {
  auto state = std::make_unique<EventState>();
  state->flags = flags;
  cudaEvent_t handle = reinterpret_cast<cudaEvent_t>(state.get());
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.events.emplace(handle, std::move(state));
  return handle;
}

bool destroyEvent(cudaEvent_t event) {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.events.erase(event) != 0;
}

bool recordEvent(cudaEvent_t event) {
  auto now = std::chrono::steady_clock::now();
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto found = t.events.find(event);
  if (found == t.events.end()) return false;
  found->second->recorded = true;
  found->second->time = now;
  return true;
}

bool eventState(cudaEvent_t event, EventState& out) {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto found = t.events.find(event);
  if (found == t.events.end()) return false;
  out = *found->second;
  return true;
}

void destroyAllStreamsAndEvents() {
  Tables& t = tables();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.streams.clear();
  t.events.clear();
}

}  // namespace cpudev::runtime
