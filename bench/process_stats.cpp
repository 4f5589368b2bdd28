// process_stats: runs a command several times, start to exit, and reports the median
// wall time and the largest peak resident set (ru_maxrss) of its processes.
//
//   process_stats [--runs=N] -- command [arguments...]
// Prints one line: runs=N median_ms=... min_ms=... max_ms=... max_rss_kib=...
// The command's standard output goes to /dev/null; its standard error is kept. Any
// run that does not exit 0 stops the measurement with exit status 1.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct RunResult {
  double seconds = 0.0;
  long maxRssKib = 0;
};

bool runOnce(char** command, RunResult& result) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto const start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int const spawned = posix_spawnp(&pid, command[0], &actions, nullptr, command, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "process_stats: cannot start %s: %s\n", command[0],
                 std::strerror(spawned));
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("process_stats: wait4");
    return false;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.maxRssKib = usage.ru_maxrss;  // Linux reports kibibytes
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "process_stats: %s did not exit 0 (wait status 0x%x)\n", command[0],
                 status);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::atoi(argv[i] + 7);
    } else {
      std::fprintf(stderr, "process_stats: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (i + 1 >= argc || runs < 1) {
    std::fprintf(stderr, "usage: process_stats [--runs=N] -- command [arguments...]\n");
    return 2;
  }
  char** const command = argv + i + 1;

  std::vector<double> times;
  long maxRssKib = 0;
  for (int run = 0; run < runs; ++run) {
    RunResult result;
    if (!runOnce(command, result)) return 1;
    times.push_back(result.seconds);
    maxRssKib = std::max(maxRssKib, result.maxRssKib);
  }
  std::sort(times.begin(), times.end());
  std::size_t const half = times.size() / 2;
  double const median = times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
  std::printf("runs=%d median_ms=%.3f min_ms=%.3f max_ms=%.3f max_rss_kib=%ld\n", runs,
              median * 1e3, times.front() * 1e3, times.back() * 1e3, maxRssKib);
  return 0;
}
