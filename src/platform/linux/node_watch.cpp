// NodeWatch over inotify: each folder of a node looked at is watched for
// entries made, removed or moved in or out (never IN_ATTRIB, which chmod,
// chown and touch send), and the count of such events kept per name.
#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/device_node.h"

namespace kyt::platform {

struct NodeWatch::State {
  int fd = -1;
  std::map<int, std::string> folders;        // watch descriptor -> folder
  std::map<std::string, uint64_t> made;      // node path -> makings and removals heard
  uint64_t overflows = 0;                    // events the system dropped: any node may have been made

  static std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
  }

  void Watch(const std::string& folder) {
    const int wd = ::inotify_add_watch(fd, folder.c_str(),
                                       IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    if (wd >= 0) folders[wd] = folder;
  }

  bool Watching(const std::string& folder) const {
    for (const auto& [wd, f] : folders) {
      if (f == folder) return true;
    }
    return false;
  }

  void Drain() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if ((e->mask & IN_Q_OVERFLOW) != 0) ++overflows;
        if ((e->mask & IN_IGNORED) != 0) folders.erase(e->wd);
        if (e->len == 0) continue;
        const auto folder = folders.find(e->wd);
        if (folder == folders.end()) continue;
        const std::string& dir = folder->second;
        ++made[(dir == "/" ? "" : dir) + "/" + e->name];
      }
    }
  }
};

NodeWatch::NodeWatch() : s_(std::make_unique<State>()) {
  s_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

NodeWatch::~NodeWatch() {
  if (s_->fd >= 0) ::close(s_->fd);
}

bool NodeWatch::valid() const { return s_->fd >= 0; }

std::optional<DeviceNode> NodeWatch::Look(const std::string& path) {
  std::optional<DeviceNode> node = CharacterDeviceAt(path);
  if (s_->fd < 0) return node;
  // Looked at again once its folder is watched: a node made in between is
  // the one returned, and any made later is heard.
  for (int attempt = 0; attempt < 3 && node; ++attempt) {
    const std::string folder = State::FolderOf(node->path);
    if (s_->Watching(folder)) break;
    s_->Watch(folder);
    node = CharacterDeviceAt(path);
  }
  s_->Drain();
  return node;
}

uint64_t NodeWatch::Made(const std::string& nodePath) {
  if (s_->fd < 0) return 0;
  s_->Drain();
  const auto it = s_->made.find(nodePath);
  return (it != s_->made.end() ? it->second : 0) + s_->overflows;
}

}  // namespace kyt::platform
