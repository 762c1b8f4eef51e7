// A FIFO put where a file is expected. Whoever opens it for reading without
// care blocks until a writer comes: a watchdog plays that writer after a few
// seconds, so that a test of code that still blocks fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace velloquin::testing_support {

class FifoFile {
 public:
  explicit FifoFile(std::string path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    watchdog_ = std::thread([this] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (done_) return;
      // Opens without blocking: it succeeds only when a reader is waiting.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        unblocked_ = true;
        ::close(fd);
      }
    });
  }
  ~FifoFile() {
    done_ = true;
    watchdog_.join();
    ::unlink(path_.c_str());
  }
  bool made() const { return made_; }
  const std::string& path() const { return path_; }
  // True when a reader blocked on the FIFO until the watchdog let it go.
  bool unblocked() const { return unblocked_; }

 private:
  std::string path_;
  bool made_ = false;
  std::atomic<bool> done_{false};
  std::atomic<bool> unblocked_{false};
  std::thread watchdog_;
};

}  // namespace velloquin::testing_support
