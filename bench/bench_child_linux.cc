// The benchmark's parts each run in a process of their own (fork), so that
// one part's threads, memory peak and leftovers never colour another's
// figures.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench_child.h"
#include "platform/linux/sys_retry.h"

namespace velloquin::bench {
namespace {

// The first line of a file that starts with `prefix` (any line without one),
// without the "name<tab>: " of /proc/cpuinfo.
std::string FirstLine(const char* path, const char* prefix) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (prefix != nullptr && line.rfind(prefix, 0) != 0) continue;
    size_t colon = line.find(": ");
    return prefix != nullptr && colon != std::string::npos ? line.substr(colon + 2) : line;
  }
  return "?";
}

}  // namespace

// Runs a part in a child process and brings back its figures; a child that
// dies brings back a record that says so.
Figures RunInChild(char part, const std::function<Figures()>& run_part) {
  std::fflush(stdout);
  Figures figures;
  figures.part = part;
  int fds[2];
  if (pipe(fds) != 0) {
    std::printf("  part %c: pipe failed, errno %d\n", part, errno);
    return figures;
  }
  pid_t child = fork();
  if (child < 0) {
    std::printf("  part %c: fork failed, errno %d\n", part, errno);
    close(fds[0]);
    close(fds[1]);
    return figures;
  }
  if (child == 0) {
    close(fds[0]);
    Figures result = run_part();
    result.part = part;
    std::fflush(stdout);
    const char* data = reinterpret_cast<const char*>(&result);
    size_t left = sizeof result;
    while (left > 0) {
      ssize_t n = velloquin::RetryOnInterrupt([&] { return write(fds[1], data, left); });
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
    // Workers that missed the stop bound may still be inside a step: end
    // without running destructors under them.
    _exit(0);
  }
  close(fds[1]);
  Figures received;
  char* data = reinterpret_cast<char*>(&received);
  size_t got = 0;
  while (got < sizeof received) {
    ssize_t n = velloquin::RetryOnInterrupt(
        [&] { return read(fds[0], data + got, sizeof received - got); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  velloquin::RetryOnInterrupt([&] { return waitpid(child, &status, 0); });
  if (got == sizeof received) return received;
  std::printf("  part %c: its process ended without its figures (wait status %d)\n", part, status);
  return figures;
}

void PrintMachine(const char* when) {
  std::printf("%s: %ld cpus online, %s, load average %s\n", when, sysconf(_SC_NPROCESSORS_ONLN),
              FirstLine("/proc/cpuinfo", "model name").c_str(),
              FirstLine("/proc/loadavg", nullptr).c_str());
}

}  // namespace velloquin::bench
