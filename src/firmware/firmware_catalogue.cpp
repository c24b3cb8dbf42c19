#include "firmware/firmware_catalogue.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>

#include "base/messages.h"
#include "base/utf8_path.h"
#include "platform/folder_identity.h"

namespace kyt {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Name order ignoring ASCII letter case; names equal but for case keep a
// fixed order by their bytes, so the rows never depend on the directory.
bool NameLess(const std::string& a, const std::string& b) {
  const auto byLower = [](char x, char y) {
    return static_cast<unsigned char>(LowerAscii(x)) < static_cast<unsigned char>(LowerAscii(y));
  };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), byLower)) return true;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), byLower)) return false;
  return a < b;
}

struct Match {
  std::string name;
  std::filesystem::path path;
  bool isFolder = false;
};

// One folder under search: its matches in order, and the next to take.
struct Level {
  std::vector<Match> matches;
  std::size_t next = 0;
};

}  // namespace

bool IsHexName(std::string_view name) {
  constexpr std::string_view kExt = ".hex";
  if (name.size() < kExt.size()) return false;
  const std::string_view tail = name.substr(name.size() - kExt.size());
  return std::equal(tail.begin(), tail.end(), kExt.begin(),
                    [](char a, char b) { return LowerAscii(a) == b; });
}

FirmwareScan ScanFirmwareFolder(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  FirmwareScan scan;
  // Folders already searched, by identity: a folder reached again through a
  // link (or a link loop) is not searched twice.
  std::set<platform::FolderId> searched;
  // Depth first without recursion, so that deeply nested folders cannot
  // exhaust the stack.
  std::vector<Level> stack;

  const auto enter = [&](const fs::path& folder) {
    const std::optional<platform::FolderId> id = platform::IdentifyFolder(folder);
    if (!id || !searched.insert(*id).second) return;
    Level level;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = Utf8FromPath(it->path().filename());
      if (!IsHexName(name)) continue;
      std::error_code statEc;
      const fs::file_status status = it->status(statEc);  // follows links
      if (statEc) continue;
      if (fs::is_directory(status)) {
        level.matches.push_back({std::move(name), it->path(), true});
      } else if (fs::is_regular_file(status)) {
        level.matches.push_back({std::move(name), it->path(), false});
      }
    }
    std::sort(level.matches.begin(), level.matches.end(),
              [](const Match& a, const Match& b) { return NameLess(a.name, b.name); });
    stack.push_back(std::move(level));
  };

  enter(root);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.matches.size()) {
      stack.pop_back();
      continue;
    }
    Match match = std::move(top.matches[top.next++]);
    if (match.isFolder) {
      enter(match.path);
      continue;
    }
    if (scan.rows.size() == MAX_FIRMWARE_ENTRIES) {
      scan.leftOut = true;
      break;
    }
    scan.rows.push_back({Utf8FromPath(match.path), std::move(match.name)});
  }
  return scan;
}

FirmwareCatalogue::FirmwareCatalogue(EventLog& log, FirmwareLoader& loader,
                                     FirmwareListView& list, ProcessLauncher& launcher)
    : log_(log), loader_(loader), list_(list), fetch_(log, launcher) {
  entries_.reserve(MAX_FIRMWARE_ENTRIES);
}

void FirmwareCatalogue::SetWorkDir(std::optional<std::string> workDir) {
  workDir_ = std::move(workDir);
}

std::filesystem::path FirmwareCatalogue::FirmwareFolder() const {
  if (!workDir_) return {};
  return PathFromUtf8(*workDir_) / PathFromUtf8(FIRMWARE_FOLDER_NAME);
}

void FirmwareCatalogue::RefreshFirmwareList() {
  entries_.clear();
  chosenRow_.reset();
  std::vector<std::string> names;
  if (workDir_) {
    FirmwareScan scan = ScanFirmwareFolder(FirmwareFolder());
    entries_ = std::move(scan.rows);
    names.reserve(entries_.size());
    for (const FirmwareEntry& e : entries_) names.push_back(e.fileName);
    list_.SetFirmwareItems(names);
    if (scan.leftOut) {
      char line[LOG_TEXT_MAX + 1];
      std::snprintf(line, sizeof line, log_.Text(Msg::kTooManyFiles), MAX_FIRMWARE_ENTRIES,
                    MAX_FIRMWARE_ENTRIES);
      log_.AppendLog(line);
    }
  } else {
    // Without it the folder path would be relative to "/" or to whatever
    // the current directory has become; search nothing instead.
    list_.SetFirmwareItems(names);
    log_.AppendLog(log_.Text(Msg::kNoWorkDirScan));
  }
  // For an empty catalogue this is 0xFFFFFFFF, which LoadFirmware refuses.
  (void)LoadFirmware(static_cast<uint32_t>(entries_.size()) - 1u);
}

void FirmwareCatalogue::FetchLatestFirmware(std::function<void()> filesChanged) {
  if (!workDir_) {
    log_.AppendLog(log_.Text(Msg::kNoWorkDirFetch));
    return;
  }
  fetch_.Start(FirmwareFolder(), std::move(filesChanged));
}

LoadResult FirmwareCatalogue::LoadFirmware(uint32_t index) {
  if (index >= entries_.size()) {
    log_.AppendLog(log_.Text(Msg::kNoFirmwareChosen));
    // With no rows, no row stands for the image loaded before: the file it
    // came from is gone from the list, and Start upgrade must not flash it.
    if (entries_.empty()) loader_.UnloadFirmware();
    return LoadResult::kBadIndex;
  }
  list_.SelectFirmware(static_cast<int>(index));
  // Taken before the loader reads, so that a change made meanwhile shows as
  // a change later.
  chosenRow_ = index;
  chosenStamp_ = ReadFileStamp(entries_[index].path);
  return loader_.LoadFirmware(entries_[index]);
}

FirmwareCatalogue::FileCheck FirmwareCatalogue::CheckChosenFile(LoadResult* reloadResult) {
  if (!chosenRow_ || *chosenRow_ >= entries_.size()) {
    log_.AppendLog(log_.Text(Msg::kNoFirmwareChosen));
    return FileCheck::kNoRow;
  }
  const FileStamp now = ReadFileStamp(entries_[*chosenRow_].path);
  if (!now.regular) {
    log_.AppendLog(log_.Text(Msg::kNoFirmwareChosen));
    return FileCheck::kGone;
  }
  if (now == chosenStamp_) return FileCheck::kUnchanged;
  const LoadResult r = LoadFirmware(static_cast<uint32_t>(*chosenRow_));
  if (reloadResult != nullptr) *reloadResult = r;
  return FileCheck::kReloaded;
}

}  // namespace kyt
