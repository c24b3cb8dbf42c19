#include "cli/plug_in_book.h"

#include "protocol/upgrade_record.h"

namespace kyt::cli {

std::vector<std::string> PlugInBook::Look(const std::vector<Seen>& seen) {
  const auto seenAt = [&](const std::string& port) -> const Seen* {
    for (const Seen& s : seen) {
      if (s.port == port) return &s;
    }
    return nullptr;
  };
  for (auto it = ports_.begin(); it != ports_.end();) {
    const Seen* s = seenAt(it->first);
    const bool gone = s == nullptr || !s->plugIn;
    // A run that saw its device unplugged ends that plug-in too: a line
    // hung up with its node left in place is a device to serve again.
    const bool unplugged = it->second.lastStatus == kExitUnplugged;
    it = (gone || unplugged) && !it->second.working ? ports_.erase(it) : std::next(it);
  }
  std::vector<std::string> start;
  for (const Seen& s : seen) {
    if (!s.plugIn) continue;
    const auto it = ports_.find(s.port);
    if (it != ports_.end() && (it->second.working || it->second.identity == *s.plugIn)) continue;
    ports_[s.port] = Port{*s.plugIn, true, 0};
    start.push_back(s.port);
  }
  return start;
}

void PlugInBook::Finished(const std::string& port, int status, const std::optional<PlugIn>& now) {
  const auto p = ports_.find(port);
  if (p == ports_.end()) return;
  p->second.working = false;
  p->second.lastStatus = status;
  PlugIn& id = p->second.identity;
  if (status != kExitUnplugged && now && now->device == id.device && now->node == id.node && now->made == id.made) {
    id = *now;
  }
}

bool PlugInBook::Working(const std::string& port) const {
  const auto it = ports_.find(port);
  return it != ports_.end() && it->second.working;
}

}  // namespace kyt::cli
