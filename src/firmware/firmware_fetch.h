// Brings the firmware folder up to date from where it was cloned: a fixed
// git command of our own, run only on the folder's own repository and only
// when that repository's configuration can run nothing. The command runs
// detached from the caller's thread; its end is reported in one log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/event_log.h"
#include "common/process_launcher.h"

namespace kyt {

// Whether `key` (as `git config --list` prints it: section and name in lower
// case) is one that a clone writes into the repository's own configuration
// and that runs nothing: core.repositoryformatversion, core.filemode,
// core.bare, core.logallrefupdates, core.ignorecase, core.symlinks,
// core.precomposeunicode, extensions.objectformat, remote.<name>.url,
// remote.<name>.fetch, branch.<name>.remote and branch.<name>.merge.
[[nodiscard]] bool IsCloneConfigKey(std::string_view key);

// The keys of a `git config --local --list --null` listing ("key\nvalue" or
// "key" entries, each ended by NUL) that are not clone keys, each once, in
// the order met. A listing that cannot be read (an entry without its NUL)
// gives "?" for the unreadable part, so it is never taken as clean.
[[nodiscard]] std::vector<std::string> ForeignConfigKeys(std::string_view listing);

// Why a pull failed, in the program's words, from git's standard error in
// the C locale: no network or remote, not a fast-forward, local changes in
// the way, no upstream branch, not a repository, ...; git's own first error
// line follows in brackets.
[[nodiscard]] std::string PullFailureReason(std::string_view errorOutput, int exitCode);

// The arguments and environment of the two git runs, for tests and for
// anyone who wants to see exactly what runs. `folder` is absolute.
[[nodiscard]] std::vector<std::string> ConfigListArgs(const std::string& folder);
[[nodiscard]] std::vector<std::string> PullArgs(const std::string& folder);
[[nodiscard]] std::vector<std::string> GitEnvironment();

class FirmwareFetch {
 public:
  // Both must outlive the fetch; a fetch still running when this object is
  // destroyed reports nothing.
  FirmwareFetch(EventLog& log, ProcessLauncher& launcher);
  ~FirmwareFetch();
  FirmwareFetch(const FirmwareFetch&) = delete;
  FirmwareFetch& operator=(const FirmwareFetch&) = delete;

  // Logs "正在获取最新固件......" and starts: checks that `folder` holds its
  // own repository (a .git folder of its own, so an enclosing repository is
  // never touched), reads that repository's configuration, and pulls only
  // when it holds nothing but clone keys. Each refusal is one line saying
  // why. When the pull ends, one line says how; `filesChanged` is called
  // when the firmware files (names, sizes, times) differ from before. While
  // a fetch runs, another is refused with one line.
  void Start(const std::filesystem::path& folder, std::function<void()> filesChanged);

  [[nodiscard]] bool running() const { return running_; }

 private:
  using Snapshot = std::vector<std::tuple<std::string, uint64_t, int64_t>>;
  [[nodiscard]] static Snapshot TakeSnapshot(const std::filesystem::path& folder);
  void OnConfigRead(const ProcessOutcome& outcome);
  void OnPulled(const ProcessOutcome& outcome);
  void End();

  EventLog& log_;
  ProcessLauncher& launcher_;
  // Tells late process reports whether this object still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = false;
  std::filesystem::path folder_;
  std::function<void()> filesChanged_;
  Snapshot before_;
};

}  // namespace kyt
