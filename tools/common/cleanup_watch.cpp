/*
 * Forks a child that collects clean-up requests from a pipe and acts on them when the pipe reaches
 * its end. The parent keeps the write end in fd_, and the public methods each send one line
 * through it. Closing it, by the destructor or by the death of the process, is the signal to
 * start. Until then the child only stores requests, so Clear can still take them back.
 */
#include "tools/common/cleanup_watch.h"

#include "client/src/pgserver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace qdbtools {

namespace {

struct Requests {
  std::vector<std::string> servers;
  std::vector<std::string> paths;
  struct Matching {
    std::string folder, prefix, tag;
  };
  std::vector<Matching> matching;
};

// Requests are lines: "S dir", "R path", "M folder\tprefix\ttag", "C".
void Take(const std::string& line, Requests& r) {
  if (line.size() < 1) return;
  const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
  switch (line[0]) {
    case 'S': r.servers.push_back(rest); break;
    case 'R': r.paths.push_back(rest); break;
    case 'M': {
      const size_t a = rest.find('\t');
      // Without the first tab the second is not looked for, as a + 1 would wrap to 0. A line with
      // fewer than two tabs is dropped.
      const size_t b = a == std::string::npos ? a : rest.find('\t', a + 1);
      if (b != std::string::npos) r.matching.push_back({rest.substr(0, a), rest.substr(a + 1, b - a - 1), rest.substr(b + 1)});
      break;
    }
    case 'C': r = Requests{}; break;
  }
}

// The tag is looked for only past the prefix, so the two cannot overlap. An empty prefix fits any
// name.
bool Matches(const std::string& name, const std::string& prefix, const std::string& tag) {
  return name.rfind(prefix, 0) == 0 && name.find(tag, prefix.size()) != std::string::npos;
}

[[noreturn]] void Watch(int fd) {
  // Out of the terminal's reach: the Ctrl-C that ends the tool must not end this too.
  setsid();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_IGN);
  const int devnull = open("/dev/null", O_RDWR);
  // Lets go of the tool's own streams; a reader of its piped output would otherwise wait for this
  // process too.
  for (int target = 0; target < 3; ++target) dup2(devnull, target);
  Requests requests;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // A read can end inside a line; the rest stays in pending until more arrives, and a last line
    // without its break is not acted on.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      Take(pending.substr(0, end), requests);
  }
  for (const std::string& dir : requests.servers) qdbclient::stopServer(qdbclient::runningServerPid(dir), dir);
  // A program the tool ran may still be ending; the last of its writes may still land.
  for (int attempt = 0; attempt < 50; ++attempt) {
    bool left = false;
    std::error_code ec;
    for (const std::string& path : requests.paths) {
      fs::remove_all(path, ec);
      // Looks at the link itself, so a dangling one still counts as left.
      left = left || fs::exists(fs::symlink_status(path, ec));
    }
    for (const Requests::Matching& m : requests.matching)
      for (const auto& entry : fs::directory_iterator(m.folder, ec))
        if (Matches(entry.path().filename().string(), m.prefix, m.tag)) {
          fs::remove_all(entry.path(), ec);
          left = left || fs::exists(fs::symlink_status(entry.path(), ec));
        }
    if (!left) break;
    // A tenth of a second between rounds, so 50 rounds wait about 5 seconds at most.
    usleep(100000);
  }
  // Skips the exit handlers and stream buffers inherited from the parent by the fork.
  _exit(0);
}

}  // namespace

CleanupWatch::CleanupWatch() {
  int fds[2];
  // Close-on-exec keeps programs the tool runs from holding the write end open and delaying the
  // end of the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe for the clean-up process");
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("cannot start the clean-up process");
  }
  if (pid == 0) {
    // With its own copy of the write end open, the child would never see the pipe end.
    close(fds[1]);
    Watch(fds[0]);
  }
  close(fds[0]);
  fd_ = fds[1];
}

CleanupWatch::~CleanupWatch() {
  if (fd_ >= 0) close(fd_);
}

void CleanupWatch::Send(const std::string& Line) {
  // A line break would split the request, and its remainder would be read as another one.
  if (Line.find('\n') != std::string::npos) throw std::runtime_error("a path to clean up holds a line break");
  const std::string text = Line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the clean-up process is gone");
    done += static_cast<size_t>(n);
  }
}

void CleanupWatch::StopServer(const std::string& DataDir) { Send("S " + DataDir); }
void CleanupWatch::Remove(const std::string& Path) { Send("R " + Path); }
void CleanupWatch::RemoveMatching(const std::string& Folder, const std::string& Prefix, const std::string& Tag) {
  Send("M " + Folder + "\t" + Prefix + "\t" + Tag);
}
void CleanupWatch::Clear() { Send("C"); }

}  // namespace qdbtools
