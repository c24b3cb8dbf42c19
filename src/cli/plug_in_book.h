// Which plug-ins a station has served: every device port is upgraded once
// per plug-in. A device that stays plugged in is never upgraded again,
// whatever is done to its node (chmod, chown, touch, udev's "change"); the
// next device on the same port is upgraded, however fast it came.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kyt::cli {

// What tells one plug-in of a device on a port from the next: on Linux the
// device node behind the port's path, by its number, its inode and its
// making (a pseudo-terminal's number and inode are given again at once:
// only NodeWatch hears the node made anew), and udev's last add or remove
// of its number; on Windows a port listed in the serial map (a device gone
// from the map and back is a new plug-in). Never the node's times, owner
// or mode.
struct PlugIn {
  uint64_t device = 0;     // st_rdev
  uint64_t node = 0;       // st_ino
  uint64_t made = 0;       // NodeWatch::Made for the node's path
  uint64_t lastEvent = 0;  // the sequence number of udev's last add or remove of `device`; 0 for none
  bool operator==(const PlugIn&) const = default;
};

class PlugInBook {
 public:
  struct Seen {
    std::string port;
    std::optional<PlugIn> plugIn;  // nullopt: no device there now
  };

  // One look at the ports that may hold a device: ports not among them or
  // with no device there now are forgotten (their next plug-in counts), as
  // is every port whose last run saw its device unplugged. Returns the
  // ports where a run is to start now: a device there that is not the
  // plug-in served last, on a port with no run working. They count as
  // working from now on.
  std::vector<std::string> Look(const std::vector<Seen>& seen);

  // The run on `port` ended with `status`; `now` is the plug-in there at
  // its end. While the run had the node open no other device could take it
  // without ending the run as unplugged: what the system told of the same
  // node meanwhile (its own udev event coming late) belongs to this plug-in.
  void Finished(const std::string& port, int status, const std::optional<PlugIn>& now);

  [[nodiscard]] bool Working(const std::string& port) const;

 private:
  struct Port {
    PlugIn identity;
    bool working = false;
    int lastStatus = 0;
  };
  std::map<std::string, Port> ports_;
};

}  // namespace kyt::cli
