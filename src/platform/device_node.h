// What tells one device node from another that takes its place under the
// same name.
//
// A node's number (st_rdev) and inode (st_ino) are not enough: a
// pseudo-terminal's number is given again at once, and its node then has
// the same inode, and a USB port's number comes back with the device. Its
// times and mode are no help either: chmod, chown, touch and udev's
// "change" event (which sets the owner and mode again and touches the
// node) change them on a device that never left, and a node made anew
// looks just like a touched one. What holds is the making of the node
// itself: NodeWatch hears each node made or removed under a watched name
// (its folder's inotify events on Linux: devpts and devtmpfs send them),
// and never a change of its mode, owner or times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kyt::platform {

struct DeviceNode {
  uint64_t device = 0;  // the device number (st_rdev)
  uint64_t node = 0;    // the node's own number (st_ino)
  std::string path;     // where it is, links followed (/dev/pts/3 for a link to it)
};

// The character device at `path` (following links), or nullopt when there
// is none there.
[[nodiscard]] std::optional<DeviceNode> CharacterDeviceAt(const std::string& path);

// The nodes made and removed in the folders of the nodes it was shown. Not
// thread-safe. Where the system cannot tell (Windows, which has no nodes;
// a system out of inotify watches), valid() is false and Made() is 0.
class NodeWatch {
 public:
  NodeWatch();
  ~NodeWatch();
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;

  [[nodiscard]] bool valid() const;
  // The device node at `path` now, with its folder watched from before it
  // was looked at, so that no making after this look goes unheard.
  [[nodiscard]] std::optional<DeviceNode> Look(const std::string& path);
  // How many times a node was made or removed at `nodePath` (a
  // DeviceNode's path) since its folder was first watched: a different
  // count is a different node.
  [[nodiscard]] uint64_t Made(const std::string& nodePath);

 private:
  struct State;  // the system's own (linux/node_watch.cpp)
  std::unique_ptr<State> s_;
};

}  // namespace kyt::platform
