#include "firmware/firmware_fetch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/messages.h"
#include "common/utf8_path.h"
#include "firmware/firmware_catalogue.h"

namespace kyt {
namespace {

// Keys named in the refusal line; the rest are counted.
constexpr std::size_t kKeysNamed = 3;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first line of git's error output that says what went wrong.
std::string FirstErrorLine(std::string_view text) {
  std::string_view fallback;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.starts_with("fatal:") || line.starts_with("error:")) return std::string(line);
    if (fallback.empty()) fallback = line;
  }
  return std::string(fallback);
}

// A message with one number in it.
std::string WithNumber(Msg msg, std::size_t n) {
  char text[160];
  std::snprintf(text, sizeof text, Text(msg), n);
  return text;
}

std::string Detail(std::string_view detail) {
  return std::string(Text(Msg::kDetailHead)) + std::string(detail) + Text(Msg::kDetailTail);
}

std::string ExitCode(int code) { return WithNumber(Msg::kGitExitCode, static_cast<std::size_t>(code & 0xFF)); }

std::string StartFailure(const ProcessOutcome& outcome) {
  return (outcome.started ? Text(Msg::kGitAbnormal) : Text(Msg::kGitNotStarted)) + Detail(outcome.error);
}

}  // namespace

bool IsCloneConfigKey(std::string_view key) {
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  if (first == std::string_view::npos || first == 0 || last + 1 == key.size()) return false;
  const std::string_view section = key.substr(0, first);
  const std::string_view name = key.substr(last + 1);
  if (first == last) {
    if (EqualsIgnoringCase(section, "core")) {
      static constexpr std::array<std::string_view, 7> kCore = {
          "repositoryformatversion", "filemode", "bare", "logallrefupdates", "ignorecase",
          "symlinks", "precomposeunicode"};
      return std::any_of(kCore.begin(), kCore.end(),
                         [&](std::string_view k) { return EqualsIgnoringCase(name, k); });
    }
    return EqualsIgnoringCase(section, "extensions") && EqualsIgnoringCase(name, "objectformat");
  }
  // section.<subsection>.name, the subsection being the remote's or the
  // branch's name (it may hold dots itself).
  if (EqualsIgnoringCase(section, "remote")) {
    return EqualsIgnoringCase(name, "url") || EqualsIgnoringCase(name, "fetch");
  }
  if (EqualsIgnoringCase(section, "branch")) {
    return EqualsIgnoringCase(name, "remote") || EqualsIgnoringCase(name, "merge");
  }
  return false;
}

std::vector<std::string> ForeignConfigKeys(std::string_view listing) {
  std::vector<std::string> foreign;
  const auto add = [&](std::string key) {
    if (std::find(foreign.begin(), foreign.end(), key) == foreign.end()) foreign.push_back(std::move(key));
  };
  while (!listing.empty()) {
    const std::size_t end = listing.find('\0');
    if (end == std::string_view::npos) {
      add("?");
      break;
    }
    const std::string_view entry = listing.substr(0, end);
    listing.remove_prefix(end + 1);
    const std::string_view key = entry.substr(0, entry.find('\n'));
    if (!IsCloneConfigKey(key)) add(std::string(key.empty() ? "?" : key));
  }
  return foreign;
}

std::string PullFailureReason(std::string_view err, int exitCode) {
  std::string reason;
  if (Contains(err, "Not possible to fast-forward") || Contains(err, "not possible to fast-forward") ||
      Contains(err, "divergent branches")) {
    reason = Text(Msg::kPullNotFastForward);
  } else if (Contains(err, "Could not resolve host") || Contains(err, "unable to access") ||
             Contains(err, "Could not read from remote repository") ||
             Contains(err, "Connection refused") || Contains(err, "Connection timed out") ||
             Contains(err, "Network is unreachable") || Contains(err, "does not appear to be a git repository") ||
             Contains(err, "Could not resolve hostname")) {
    reason = Text(Msg::kPullNoRemote);
  } else if (Contains(err, "would be overwritten") || Contains(err, "Your local changes") ||
             Contains(err, "untracked working tree files")) {
    reason = Text(Msg::kPullLocalChanges);
  } else if (Contains(err, "There is no tracking information") || Contains(err, "no such ref was fetched")) {
    reason = Text(Msg::kPullNoUpstream);
  } else if (Contains(err, "dubious ownership")) {
    reason = Text(Msg::kPullOtherOwner);
  } else if (Contains(err, "not a git repository")) {
    reason = Text(Msg::kPullNotARepository);
  } else {
    reason = ExitCode(exitCode);
  }
  const std::string detail = FirstErrorLine(err);
  if (!detail.empty()) reason += Detail(detail);
  return reason;
}

std::vector<std::string> ConfigListArgs(const std::string& folder) {
  return {"-C", folder, "--git-dir=" + folder + "/.git", "--work-tree=" + folder,
          "config", "--local", "--list", "--null"};
}

std::vector<std::string> PullArgs(const std::string& folder) {
  // The repository's own configuration has been checked; these keep what
  // the user's or the system's configuration might add from running
  // anything here: no hooks, no file system monitor, no password prompt,
  // no ext:: transport (a URL that is a command), no submodules (their
  // configuration was not checked).
  return {"-C", folder, "--git-dir=" + folder + "/.git", "--work-tree=" + folder,
          "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false",
          "-c", "core.askPass=", "-c", "protocol.ext.allow=never",
          "-c", "submodule.recurse=false", "-c", "fetch.recurseSubmodules=false",
          "pull", "--ff-only", "--no-recurse-submodules"};
}

std::vector<std::string> GitEnvironment() {
  // No system configuration, no prompt of any kind, and git's messages in
  // the C locale, so that its errors can be told apart.
  return {"GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=",
          "SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=never", "LC_ALL=C", "LANGUAGE="};
}

FirmwareFetch::FirmwareFetch(EventLog& log, ProcessLauncher& launcher) : log_(log), launcher_(launcher) {}

FirmwareFetch::~FirmwareFetch() { *alive_ = false; }

FirmwareFetch::Snapshot FirmwareFetch::TakeSnapshot(const std::filesystem::path& folder) {
  Snapshot snapshot;
  for (const FirmwareEntry& row : ScanFirmwareFolder(folder).rows) {
    std::error_code ec;
    const std::filesystem::path path = PathFromUtf8(row.path);
    const uint64_t size = std::filesystem::file_size(path, ec);
    const auto time = std::filesystem::last_write_time(path, ec);
    snapshot.emplace_back(row.path, ec ? 0 : size, ec ? 0 : static_cast<int64_t>(time.time_since_epoch().count()));
  }
  return snapshot;
}

void FirmwareFetch::Start(const std::filesystem::path& folder, std::function<void()> filesChanged) {
  log_.AppendLog(Text(Msg::kFetching));
  if (running_) {
    // Two pulls in one repository would trip over each other's locks.
    log_.AppendLog(Text(Msg::kFetchBusy));
    return;
  }
  // Its own .git folder, not a link and not a file pointing elsewhere: git
  // then never looks further up for an enclosing repository.
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder / ".git", ec)) || ec) {
    log_.AppendLog(Text(Msg::kFetchNotARepository));
    return;
  }
  running_ = true;
  folder_ = folder;
  filesChanged_ = std::move(filesChanged);
  before_ = TakeSnapshot(folder);
  std::weak_ptr<bool> alive = alive_;
  launcher_.Start("git", ConfigListArgs(Utf8FromPath(folder)), GitEnvironment(),
                  [this, alive](const ProcessOutcome& outcome) {
                    if (alive.lock()) OnConfigRead(outcome);
                  });
}

void FirmwareFetch::OnConfigRead(const ProcessOutcome& outcome) {
  if (!outcome.started || !outcome.exited || outcome.exitCode != 0) {
    std::string why = !outcome.exited ? StartFailure(outcome) : FirstErrorLine(outcome.errorOutput);
    if (why.empty()) why = ExitCode(outcome.exitCode);
    log_.AppendLog(Text(Msg::kFetchConfigUnreadable) + why);
    End();
    return;
  }
  const std::vector<std::string> foreign = ForeignConfigKeys(outcome.output);
  if (!foreign.empty()) {
    std::string keys;
    for (std::size_t i = 0; i < foreign.size() && i < kKeysNamed; ++i) {
      if (i > 0) keys += Text(Msg::kListSeparator);
      keys += foreign[i];
    }
    if (foreign.size() > kKeysNamed) keys += WithNumber(Msg::kFetchMoreKeys, foreign.size());
    log_.AppendLog(Text(Msg::kFetchForeignKeysHead) + keys + Text(Msg::kFetchForeignKeysTail));
    End();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  launcher_.Start("git", PullArgs(Utf8FromPath(folder_)), GitEnvironment(),
                  [this, alive](const ProcessOutcome& o) {
                    if (alive.lock()) OnPulled(o);
                  });
}

void FirmwareFetch::OnPulled(const ProcessOutcome& outcome) {
  if (!outcome.started || !outcome.exited) {
    log_.AppendLog(Text(Msg::kFetchFailed) + StartFailure(outcome));
  } else if (outcome.exitCode != 0) {
    log_.AppendLog(Text(Msg::kFetchFailed) + PullFailureReason(outcome.errorOutput, outcome.exitCode));
  } else {
    const bool upToDate = Contains(outcome.output, "Already up to date") ||
                          Contains(outcome.output, "Already up-to-date");
    log_.AppendLog(Text(upToDate ? Msg::kFetchUpToDate : Msg::kFetchUpdated));
  }
  // Also after a failure: a pull may have changed files before it stopped.
  const bool changed = TakeSnapshot(folder_) != before_;
  std::function<void()> filesChanged = std::move(filesChanged_);
  End();
  if (changed && filesChanged) filesChanged();
}

void FirmwareFetch::End() {
  running_ = false;
  filesChanged_ = nullptr;
  before_.clear();
}

}  // namespace kyt
