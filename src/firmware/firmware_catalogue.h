// The firmware catalogue: the HEX files of the firmware folder, one row per
// file, in the order the firmware list shows them; and the three things the
// user does with it: rebuild it, fetch the latest firmware into the folder,
// and load a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_log.h"
#include "firmware/file_stamp.h"
#include "firmware/firmware_fetch.h"
#include "firmware/firmware_list_view.h"
#include "firmware/image_loader.h"
#include "firmware/process_launcher.h"

namespace kyt {

// Most rows the catalogue holds; further files are left out.
inline constexpr std::size_t MAX_FIRMWARE_ENTRIES = 128;

// The firmware folder, below the working directory.
inline constexpr std::string_view FIRMWARE_FOLDER_NAME = "kyt-firmware";

// Whether `name` ends in ".hex" in any letter case (".HEX", ".Hex", ...).
[[nodiscard]] bool IsHexName(std::string_view name);

// What one search of a firmware folder found.
struct FirmwareScan {
  std::vector<FirmwareEntry> rows;  // at most MAX_FIRMWARE_ENTRIES
  bool leftOut = false;             // more files matched than there are rows
};

// Searches `folder` for regular files whose names end in ".hex" (any case).
// Within each folder, matches are taken in name order ignoring letter case; a
// sub-folder whose name matches is searched where it is met, and its rows
// stand there. Symbolic links are followed, but every folder is searched at
// most once, so links cannot make it loop. A missing or unreadable folder
// adds nothing. Paths and names are kept whole.
[[nodiscard]] FirmwareScan ScanFirmwareFolder(const std::filesystem::path& folder);

// The catalogue and its actions. Row i is item i of the firmware list.
// Holds references: everything passed in must outlive it.
class FirmwareCatalogue {
 public:
  FirmwareCatalogue(EventLog& log, FirmwareLoader& loader, FirmwareListView& list,
                    ProcessLauncher& launcher);

  // The working directory recorded at start-up, or nullopt when it could not
  // be read; then neither the fetch nor the folder search runs.
  void SetWorkDir(std::optional<std::string> workDir);

  // Empties the catalogue and the list, searches <workDir>/kyt-firmware,
  // fills both, and loads the last row (an empty catalogue logs the
  // loader's invalid-selection line and empties the image). Logs one line
  // if files were left out.
  void RefreshFirmwareList();

  // Brings the firmware folder up to date in the background (FirmwareFetch):
  // logs "正在获取最新固件......", and one line when the fetch ends;
  // `filesChanged` is called then if the folder's firmware files changed.
  // The rows are not rebuilt here.
  void FetchLatestFirmware(std::function<void()> filesChanged = {});
  [[nodiscard]] bool fetchRunning() const { return fetch_.running(); }

  // Loads row `index`: an index without a row logs "当前选择无效，没有找到固件文件"
  // and changes nothing more, except that with no rows at all the loaded
  // image is emptied (no row stands for it any more); otherwise the row is
  // selected in the list and its file handed to the loader. So after every
  // rebuild the image is that of the last row, or empty.
  LoadResult LoadFirmware(uint32_t index);

  // What Start upgrade finds when it checks the chosen file on disk.
  enum class FileCheck {
    kUnchanged,  // as it was loaded: the current image is that file
    kReloaded,   // it changed since its load and was loaded again (usual lines)
    kGone,       // no longer a readable regular file; "当前选择无效，没有找到固件文件"
    kNoRow,      // no row is chosen; "当前选择无效，没有找到固件文件"
  };
  // Compares the chosen row's file (the row of the last load) with what it
  // was when it was loaded: size, time and content. A changed file is loaded
  // again, its result in *reloadResult; a vanished one is refused.
  FileCheck CheckChosenFile(LoadResult* reloadResult);

  // The row whose file the current image was loaded from; nullopt when none.
  [[nodiscard]] std::optional<std::size_t> chosenRow() const { return chosenRow_; }

  [[nodiscard]] const std::vector<FirmwareEntry>& entries() const { return entries_; }
  [[nodiscard]] const std::optional<std::string>& workDir() const { return workDir_; }
  // <workDir>/kyt-firmware; empty without a working directory.
  [[nodiscard]] std::filesystem::path FirmwareFolder() const;

 private:
  EventLog& log_;
  FirmwareLoader& loader_;
  FirmwareListView& list_;
  FirmwareFetch fetch_;
  std::optional<std::string> workDir_;
  std::vector<FirmwareEntry> entries_;
  std::optional<std::size_t> chosenRow_;
  FileStamp chosenStamp_;  // the chosen file as it was just before its load
};

}  // namespace kyt
