// Device events for tests: each action written to a pipe is one event.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

#include "serial/hotplug.h"

namespace kyt::test {

class PipeEvents final : public DeviceEventSource {
 public:
  PipeEvents() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeEvents() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  PipeEvents(const PipeEvents&) = delete;
  PipeEvents& operator=(const PipeEvents&) = delete;

  // False when the pipe could not be made or written.
  bool Post(const std::string& action) {
    const std::string line = action + "\n";
    return ::write(fds_[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  int fd() const override { return fds_[0]; }
  std::optional<std::string> ReadAction() override {
    std::string action;
    char c;
    while (::read(fds_[0], &c, 1) == 1 && c != '\n') action += c;
    return action;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace kyt::test
