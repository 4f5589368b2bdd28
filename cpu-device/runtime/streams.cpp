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

// Live handles of one kind; a handle is its state's address, unique while it lives.
template <class Handle, class State>
class HandleTable {
 public:
  Handle create(State state) {
    auto owned = std::make_unique<State>(state);
    Handle handle = reinterpret_cast<Handle>(owned.get());
    std::lock_guard<std::mutex> lock(mutex_);
    states_.emplace(handle, std::move(owned));
    return handle;
  }
  bool destroy(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_.erase(handle) != 0;
  }
  // Runs `use` on the handle's state under the table's lock; false for an unknown handle.
  template <class Use>
  bool with(Handle handle, Use&& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = states_.find(handle);
    if (found == states_.end()) return false;
    use(*found->second);
    return true;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.clear();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<Handle, std::unique_ptr<State>> states_;
};

// Never destroyed: exit handlers may still use streams.
HandleTable<cudaStream_t, StreamState>& streams() {
  static auto* table = new HandleTable<cudaStream_t, StreamState>;
  return *table;
}

HandleTable<cudaEvent_t, EventState>& events() {
  static auto* table = new HandleTable<cudaEvent_t, EventState>;
  return *table;
}

}  // namespace

bool isValidStream(cudaStream_t stream) {
  if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread) return true;
  return streams().with(stream, [](StreamState&) {});
}

cudaStream_t createStream(unsigned flags, int priority) { return streams().create({flags, priority}); }

bool destroyStream(cudaStream_t stream) { return streams().destroy(stream); }

cudaEvent_t createEvent(unsigned flags) {
  EventState state;
  state.flags = flags;
  return events().create(state);
}

bool destroyEvent(cudaEvent_t event) { return events().destroy(event); }

bool recordEvent(cudaEvent_t event) {
  auto now = std::chrono::steady_clock::now();
  return events().with(event, [&](EventState& state) {
    state.recorded = true;
    state.time = now;
  });
}

bool eventState(cudaEvent_t event, EventState& out) {
  return events().with(event, [&](EventState& state) { out = state; });
}

void destroyAllStreamsAndEvents() {
  streams().clear();
  events().clear();
}

}  // namespace cpudev::runtime
