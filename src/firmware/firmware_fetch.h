// Brings the firmware folder up to date from where it was cloned: a fixed
// git command of our own, run only on the folder's own repository and only
// when that repository's configuration can run nothing. The command runs
// detached from the caller's thread; its end is reported in one log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/event_log.h"
#include "firmware/process_launcher.h"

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

// Whether `url` has a form that `git clone` writes as remote.<name>.url (and
// that branch.<name>.remote may hold in place of a remote's name): an
// https://, http://, ssh://, git:// or file:// URL, an scp-like
// [user@]host:path, or a plain path, absolute or relative. Refused: anything
// with "::" (a remote helper such as ext::, which runs a command), any other
// scheme://, a host or a path that starts with '-' (an option to ssh),
// control characters, and the empty string.
[[nodiscard]] bool IsCloneRemoteUrl(std::string_view url);

// The entries of a `git config --local --list --null` listing whose key is
// remote.<name>.url or branch.<name>.remote and whose value is not of a form
// that IsCloneRemoteUrl accepts, each as "key=value", in the order met.
[[nodiscard]] std::vector<std::string> ForeignRemoteUrls(std::string_view listing);

// What a repository's .git folder holds that a clone does not make and that
// would let a pull write or read outside the firmware folder, work on
// another repository or run a filter: a symbolic link (on Windows any
// reparse point) anywhere under it; anything but files and folders; a file
// outside objects/ with more names than one (a hard link; objects/ is left
// out because a clone from a local path makes them there, and git never
// writes into an object); commondir, gitdir, worktrees, modules,
// info/attributes, objects/info/alternates or objects/info/http-alternates;
// a folder under it that cannot be read. The first found, as a path from
// the firmware folder (".git/FETCH_HEAD") with what is wrong with it, in
// the program's words, in `language`; nullopt when there is nothing. Nothing
// is followed and nothing is read but the folders' listings.
[[nodiscard]] std::optional<std::string> ForeignGitFolderContent(const std::filesystem::path& gitFolder,
                                                                 Language language = kOwnLanguage);

// The filters that a `git config --null --get-regexp ^filter\.` listing
// defines (filter.<name>.<key>), each name once, in the order met. The pull
// switches each of them off: the work tree's or the fetched .gitattributes
// may name any of them, and no filter is ever run.
[[nodiscard]] std::vector<std::string> FilterNames(std::string_view listing);

// Why a pull failed, in the program's words, from git's standard error in
// the C locale: no network or remote, not a fast-forward, local changes in
// the way, no upstream branch, not a repository, ...; git's own first error
// line follows in brackets. In `language`.
[[nodiscard]] std::string PullFailureReason(std::string_view errorOutput, int exitCode,
                                            Language language = kOwnLanguage);

// The arguments and environment of the two git runs, for tests and for
// anyone who wants to see exactly what runs. `folder` is absolute. The
// environment's "NAME" entries (no '=') are variables left out.
[[nodiscard]] std::vector<std::string> ConfigListArgs(const std::string& folder);
[[nodiscard]] std::vector<std::string> FilterListArgs(const std::string& folder);
// `filters`: the names from FilterNames, each switched off for the pull.
[[nodiscard]] std::vector<std::string> PullArgs(const std::string& folder,
                                                const std::vector<std::string>& filters = {});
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
  // never touched) and that the .git folder holds only what a clone makes
  // (ForeignGitFolderContent), reads that repository's configuration, and
  // goes on only when it holds nothing but clone keys with remote addresses
  // of the forms a clone writes; then lists the filters that any
  // configuration defines and pulls with each of them switched off. Each refusal is one line saying
  // why. When the pull ends, one line says how; `filesChanged` is called
  // when the firmware files (names, sizes, times) differ from before. While
  // a fetch runs, another is refused with one line.
  void Start(const std::filesystem::path& folder, std::function<void()> filesChanged);

  [[nodiscard]] bool running() const { return running_; }

 private:
  using Snapshot = std::vector<std::tuple<std::string, uint64_t, int64_t>>;
  [[nodiscard]] static Snapshot TakeSnapshot(const std::filesystem::path& folder);
  // A git run that should have read the configuration did not: says why and
  // ends the fetch.
  void ConfigUnreadable(const ProcessOutcome& outcome);
  void OnConfigRead(const ProcessOutcome& outcome);
  void OnFiltersRead(const ProcessOutcome& outcome);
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
