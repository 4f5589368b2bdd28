// The host threads that run blocks. Created on first use (a program that never
// launches starts none), joined at static destruction; a launch after that runs on
// the calling thread alone. One job at a time: concurrent launches take turns.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cpudev::exec {

class WorkerPool {
 public:
  // Runs job(worker) for worker = 0 .. count-1, worker 0 on the calling thread, and
  // returns when all have finished. count is capped at the pool's size.
  static void run(unsigned count, const std::function<void(unsigned)>& job);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

 private:
  explicit WorkerPool(unsigned threads);
  static WorkerPool* instance();
  void loop(unsigned worker);
  void runJob(unsigned count, const std::function<void(unsigned)>& job);

  std::mutex launchMutex_;  // one job at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(unsigned)>* job_ = nullptr;
  unsigned jobCount_ = 0;
  unsigned pending_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace cpudev::exec
