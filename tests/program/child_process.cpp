#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace programtests {
namespace {

// A file that exists only while the child writes it: unlinked at once, read back
// through the descriptor. Files instead of pipes, so that a child filling one stream
// cannot block while the other is being drained.
class CaptureFile {
 public:
  CaptureFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/softmax-child-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("mkostemp: " + std::string(std::strerror(errno)));
    unlink(name.data());
  }
  ~CaptureFile() { close(fd_); }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int fd() const { return fd_; }

  std::string contents() const {
    std::string text;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
      ssize_t const got = pread(fd_, buffer, sizeof buffer, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw std::runtime_error("pread: " + std::string(std::strerror(errno)));
      if (got == 0) return text;
      text.append(buffer, static_cast<size_t>(got));
      offset += got;
    }
  }

 private:
  int fd_ = -1;
};

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string const text = *entry;
    if (text.rfind("CPU_DEVICE_", 0) == 0) continue;
    std::string const name = text.substr(0, text.find('='));
    if (overrides.count(name) != 0) continue;
    entries.push_back(text);
  }
  for (auto const& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

void check(int status, const char* what) {
  if (status != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(status));
}

}  // namespace

ChildResult runChild(const std::string& program, const ChildOptions& options) {
  CaptureFile outFile;
  CaptureFile errFile;
  int outFd = outFile.fd();
  int openedFd = -1;
  if (!options.stdoutPath.empty()) {
    openedFd = open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (openedFd < 0) {
      throw std::runtime_error("open " + options.stdoutPath + ": " + std::strerror(errno));
    }
    outFd = openedFd;
  }

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "addopen");
  check(posix_spawn_file_actions_adddup2(&actions, outFd, 1), "adddup2");
  check(posix_spawn_file_actions_adddup2(&actions, errFile.fd(), 2), "adddup2");

  std::vector<std::string> environment = childEnvironment(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words{program};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int const spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (openedFd >= 0) close(openedFd);
  check(spawned, ("posix_spawn " + program).c_str());

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
  }

  ChildResult result;
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
  result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (options.stdoutPath.empty()) result.out = outFile.contents();
  result.err = errFile.contents();
  return result;
}

std::string describe(const ChildResult& result) {
  std::ostringstream text;
  if (result.exited) {
    text << "exit " << result.exitCode;
  } else {
    text << "killed by signal " << result.termSignal;
  }
  constexpr size_t kShown = 600;
  text << "; stdout " << result.out.size() << " bytes: \"" << result.out.substr(0, kShown)
       << (result.out.size() > kShown ? "..." : "") << "\"; stderr: \"" << result.err.substr(0, 4 * kShown)
       << "\"";
  return text.str();
}

}  // namespace programtests
