#include "firmware/firmware_fetch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/json_text.h"
#include "base/messages.h"
#include "base/utf8_path.h"
#include "firmware/firmware_catalogue.h"
#include "platform/folder_tree.h"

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
std::string WithNumber(Language language, Msg msg, std::size_t n) {
  char text[160];
  std::snprintf(text, sizeof text, Text(language, msg), n);
  return text;
}

std::string Detail(Language language, std::string_view detail) {
  return std::string(Text(language, Msg::kDetailHead)) + std::string(detail) + Text(language, Msg::kDetailTail);
}

std::string ExitCode(Language language, int code) {
  return WithNumber(language, Msg::kGitExitCode, static_cast<std::size_t>(code & 0xFF));
}

std::string StartFailure(Language language, const ProcessOutcome& outcome) {
  return (outcome.started ? Text(language, Msg::kGitAbnormal) : Text(language, Msg::kGitNotStarted)) +
         Detail(language, outcome.error);
}

// The value of a "key\nvalue" entry of a config listing (empty for a key
// without one), and its key.
std::string_view EntryKey(std::string_view entry) { return entry.substr(0, entry.find('\n')); }
std::string_view EntryValue(std::string_view entry) {
  const std::size_t eol = entry.find('\n');
  return eol == std::string_view::npos ? std::string_view() : entry.substr(eol + 1);
}

// Calls `visit` with each NUL-ended entry of a config listing; an entry
// without its NUL is passed as nullopt, and ends the listing.
template <typename Visit>
void ForEachEntry(std::string_view listing, Visit visit) {
  while (!listing.empty()) {
    const std::size_t end = listing.find('\0');
    if (end == std::string_view::npos) {
      visit(std::optional<std::string_view>());
      return;
    }
    visit(std::optional<std::string_view>(listing.substr(0, end)));
    listing.remove_prefix(end + 1);
  }
}

// Whether the config key is section.<subsection>.name with the given
// section and name (case-insensitive, as git's are).
bool IsSubsectionKey(std::string_view key, std::string_view section, std::string_view name) {
  const std::size_t first = key.find('.');
  const std::size_t last = key.rfind('.');
  return first != std::string_view::npos && first != last && EqualsIgnoringCase(key.substr(0, first), section) &&
         EqualsIgnoringCase(key.substr(last + 1), name);
}

// Names in a .git folder that a clone never makes and that send git to
// another repository or make it run a filter, from the .git folder, in
// lower case (compared so: on Windows, names are). Deeper names are not
// compared: "refs/heads/modules" is a branch like any other.
constexpr std::array<std::string_view, 7> kForeignGitPaths = {
    "commondir", "gitdir", "worktrees", "modules", "info/attributes", "objects/info/alternates",
    "objects/info/http-alternates"};

bool IsForeignGitPath(std::string_view relative) {
  return std::any_of(kForeignGitPaths.begin(), kForeignGitPaths.end(),
                     [&](std::string_view p) { return EqualsIgnoringCase(relative, p); });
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
  ForEachEntry(listing, [&](std::optional<std::string_view> entry) {
    if (!entry) {
      add("?");
      return;
    }
    const std::string_view key = EntryKey(*entry);
    if (!IsCloneConfigKey(key)) add(std::string(key.empty() ? "?" : key));
  });
  return foreign;
}

bool IsCloneRemoteUrl(std::string_view url) {
  if (url.empty() || url.front() == '-' || Contains(url, "::")) return false;
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return false;
  }
  // scheme://: only the transports that git has built in.
  std::size_t schemeEnd = 0;
  while (schemeEnd < url.size() &&
         (std::isalnum(static_cast<unsigned char>(url[schemeEnd])) != 0 ||
          (schemeEnd > 0 && (url[schemeEnd] == '+' || url[schemeEnd] == '-' || url[schemeEnd] == '.')))) {
    ++schemeEnd;
  }
  if (schemeEnd > 0 && url.substr(schemeEnd).starts_with("://")) {
    static constexpr std::array<std::string_view, 5> kSchemes = {"https", "http", "ssh", "git", "file"};
    const std::string_view scheme = url.substr(0, schemeEnd);
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) return false;
    // No host (or user) that ssh would take for an option.
    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    return !authority.starts_with("-") && !Contains(authority, "@-");
  }
  // [user@]host:path, when a ':' comes before any '/'; else a plain path.
  const std::size_t colon = url.find(':');
  const std::size_t slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    const std::string_view host = url.substr(0, colon);
    const std::size_t at = host.rfind('@');
    const std::string_view name = at == std::string_view::npos ? host : host.substr(at + 1);
    return !name.empty() && !name.starts_with("-");
  }
  return true;
}

std::vector<std::string> ForeignRemoteUrls(std::string_view listing) {
  std::vector<std::string> foreign;
  ForEachEntry(listing, [&](std::optional<std::string_view> entry) {
    if (!entry) return;  // told by ForeignConfigKeys
    const std::string_view key = EntryKey(*entry);
    if (!IsSubsectionKey(key, "remote", "url") && !IsSubsectionKey(key, "branch", "remote")) return;
    const std::string_view value = EntryValue(*entry);
    if (!IsCloneRemoteUrl(value)) foreign.push_back(std::string(key) + "=" + std::string(value));
  });
  return foreign;
}

std::optional<std::string> ForeignGitFolderContent(const std::filesystem::path& gitFolder, Language language) {
  // Depth first, each folder's entries in name order, so that the same
  // folder always gives the same first finding.
  std::vector<std::string> pending{""};  // relative paths, '/'-separated
  std::vector<platform::FolderEntry> entries;
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::filesystem::path here = relative.empty() ? gitFolder : gitFolder / PathFromUtf8(relative);
    const std::string shown = relative.empty() ? std::string(".git") : ".git/" + relative;
    std::string error;
    if (!platform::ListFolder(here, &entries, &error)) {
      return PlainText(shown) + Text(language, Msg::kGitEntryUnreadable) + Detail(language, error);
    }
    std::sort(entries.begin(), entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    std::vector<std::string> folders;
    for (const platform::FolderEntry& entry : entries) {
      const std::string name = Utf8FromPath(entry.name);
      const std::string path = relative.empty() ? name : relative + "/" + name;
      const std::string what = PlainText(".git/" + path);
      if (IsForeignGitPath(path)) return what;
      switch (entry.kind) {
        case platform::EntryKind::kLink:
          return what + Text(language, Msg::kGitEntryLink);
        case platform::EntryKind::kOther:
          return what + Text(language, Msg::kGitEntrySpecial);
        case platform::EntryKind::kFolder:
          folders.push_back(path);
          break;
        case platform::EntryKind::kFile:
          if (!EqualsIgnoringCase(path.substr(0, 8), "objects/") && platform::NameCount(here / entry.name) > 1) {
            return what + Text(language, Msg::kGitEntryHardLink);
          }
          break;
      }
    }
    // Reversed onto the stack, so the first in name order is walked first.
    pending.insert(pending.end(), folders.rbegin(), folders.rend());
  }
  return std::nullopt;
}

std::vector<std::string> FilterNames(std::string_view listing) {
  std::vector<std::string> names;
  ForEachEntry(listing, [&](std::optional<std::string_view> entry) {
    if (!entry) return;
    const std::string_view key = EntryKey(*entry);
    const std::size_t first = key.find('.');
    const std::size_t last = key.rfind('.');
    if (first == std::string_view::npos || first == last || !EqualsIgnoringCase(key.substr(0, first), "filter")) {
      return;  // filter.<key> without a name defines no filter
    }
    std::string name(key.substr(first + 1, last - first - 1));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  });
  return names;
}

std::string PullFailureReason(std::string_view err, int exitCode, Language language) {
  std::string reason;
  if (Contains(err, "Not possible to fast-forward") || Contains(err, "not possible to fast-forward") ||
      Contains(err, "divergent branches")) {
    reason = Text(language, Msg::kPullNotFastForward);
  } else if (Contains(err, "Could not resolve host") || Contains(err, "unable to access") ||
             Contains(err, "Could not read from remote repository") ||
             Contains(err, "Connection refused") || Contains(err, "Connection timed out") ||
             Contains(err, "Network is unreachable") || Contains(err, "does not appear to be a git repository") ||
             Contains(err, "Could not resolve hostname")) {
    reason = Text(language, Msg::kPullNoRemote);
  } else if (Contains(err, "would be overwritten") || Contains(err, "Your local changes") ||
             Contains(err, "untracked working tree files")) {
    reason = Text(language, Msg::kPullLocalChanges);
  } else if (Contains(err, "There is no tracking information") || Contains(err, "no such ref was fetched")) {
    reason = Text(language, Msg::kPullNoUpstream);
  } else if (Contains(err, "dubious ownership")) {
    reason = Text(language, Msg::kPullOtherOwner);
  } else if (Contains(err, "not a git repository")) {
    reason = Text(language, Msg::kPullNotARepository);
  } else {
    reason = ExitCode(language, exitCode);
  }
  const std::string detail = FirstErrorLine(err);
  if (!detail.empty()) reason += Detail(language, detail);
  return reason;
}

std::vector<std::string> ConfigListArgs(const std::string& folder) {
  return {"-C", folder, "--git-dir=" + folder + "/.git", "--work-tree=" + folder,
          "config", "--local", "--list", "--null"};
}

std::vector<std::string> FilterListArgs(const std::string& folder) {
  return {"-C", folder, "--git-dir=" + folder + "/.git", "--work-tree=" + folder,
          "config", "--null", "--get-regexp", "^filter\\."};
}

std::vector<std::string> PullArgs(const std::string& folder, const std::vector<std::string>& filters) {
  // The repository's own configuration has been checked; these keep what
  // the user's or the system's configuration might add from running
  // anything here: no hooks, no file system monitor, no password prompt,
  // no ext:: transport (a URL that is a command), no submodules (their
  // configuration was not checked), and no filter (an empty command is
  // none; not required, so a file is checked out as it is stored).
  std::vector<std::string> args{"-C", folder, "--git-dir=" + folder + "/.git", "--work-tree=" + folder,
                                "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false",
                                "-c", "core.askPass=", "-c", "protocol.ext.allow=never",
                                "-c", "submodule.recurse=false", "-c", "fetch.recurseSubmodules=false"};
  for (const std::string& name : filters) {
    for (const char* key : {".clean=", ".smudge=", ".process=", ".required=false"}) {
      args.push_back("-c");
      args.push_back("filter." + name + key);
    }
  }
  for (const char* a : {"pull", "--ff-only", "--no-recurse-submodules"}) args.push_back(a);
  return args;
}

std::vector<std::string> GitEnvironment() {
  // No system configuration, no prompt of any kind, and git's messages in
  // the C locale, so that its errors can be told apart. Left out: what
  // would send git to another repository's index, objects or files (set in
  // a shell started from a git hook or alias, say).
  return {"GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=",
          "SSH_ASKPASS=", "SSH_ASKPASS_REQUIRE=never", "LC_ALL=C", "LANGUAGE=",
          "GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
          "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_SHALLOW_FILE", "GIT_GRAFT_FILE",
          "GIT_REPLACE_REF_BASE", "GIT_QUARANTINE_PATH"};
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
  log_.AppendLog(log_.Text(Msg::kFetching));
  if (running_) {
    // Two pulls in one repository would trip over each other's locks.
    log_.AppendLog(log_.Text(Msg::kFetchBusy));
    return;
  }
  // Its own .git folder, not a link and not a file pointing elsewhere: git
  // then never looks further up for an enclosing repository.
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder / ".git", ec)) || ec) {
    log_.AppendLog(log_.Text(Msg::kFetchNotARepository));
    return;
  }
  if (const std::optional<std::string> found = ForeignGitFolderContent(folder / ".git", log_.language())) {
    log_.AppendLog(log_.Text(Msg::kFetchForeignGitHead) + *found + log_.Text(Msg::kFetchForeignKeysTail));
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

void FirmwareFetch::ConfigUnreadable(const ProcessOutcome& outcome) {
  std::string why = !outcome.exited ? StartFailure(log_.language(), outcome) : FirstErrorLine(outcome.errorOutput);
  if (why.empty()) why = ExitCode(log_.language(), outcome.exitCode);
  log_.AppendLog(log_.Text(Msg::kFetchConfigUnreadable) + why);
  End();
}

void FirmwareFetch::OnConfigRead(const ProcessOutcome& outcome) {
  if (!outcome.started || !outcome.exited || outcome.exitCode != 0) {
    ConfigUnreadable(outcome);
    return;
  }
  const std::vector<std::string> foreign = ForeignConfigKeys(outcome.output);
  if (!foreign.empty()) {
    std::string keys;
    for (std::size_t i = 0; i < foreign.size() && i < kKeysNamed; ++i) {
      if (i > 0) keys += log_.Text(Msg::kListSeparator);
      keys += foreign[i];
    }
    if (foreign.size() > kKeysNamed) keys += WithNumber(log_.language(), Msg::kFetchMoreKeys, foreign.size());
    log_.AppendLog(log_.Text(Msg::kFetchForeignKeysHead) + keys + log_.Text(Msg::kFetchForeignKeysTail));
    End();
    return;
  }
  const std::vector<std::string> urls = ForeignRemoteUrls(outcome.output);
  if (!urls.empty()) {
    // One is enough to say why; a second would be another line to read.
    log_.AppendLog(log_.Text(Msg::kFetchForeignUrlHead) + PlainText(urls.front()) + log_.Text(Msg::kFetchForeignKeysTail));
    End();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  launcher_.Start("git", FilterListArgs(Utf8FromPath(folder_)), GitEnvironment(),
                  [this, alive](const ProcessOutcome& o) {
                    if (alive.lock()) OnFiltersRead(o);
                  });
}

void FirmwareFetch::OnFiltersRead(const ProcessOutcome& outcome) {
  // Status 1: no filter is defined anywhere.
  if (!outcome.started || !outcome.exited || (outcome.exitCode != 0 && outcome.exitCode != 1)) {
    ConfigUnreadable(outcome);
    return;
  }
  const std::vector<std::string> filters = FilterNames(outcome.output);
  // A name with '=' cannot be given to -c (git takes the key to end there),
  // so that filter could not be switched off.
  const auto unnamable = std::find_if(filters.begin(), filters.end(),
                                      [](const std::string& n) { return n.find('=') != std::string::npos; });
  if (unnamable != filters.end()) {
    log_.AppendLog(log_.Text(Msg::kFetchFilterHead) + PlainText("filter." + *unnamable) + log_.Text(Msg::kFetchForeignKeysTail));
    End();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  launcher_.Start("git", PullArgs(Utf8FromPath(folder_), filters), GitEnvironment(),
                  [this, alive](const ProcessOutcome& o) {
                    if (alive.lock()) OnPulled(o);
                  });
}

void FirmwareFetch::OnPulled(const ProcessOutcome& outcome) {
  if (!outcome.started || !outcome.exited) {
    log_.AppendLog(log_.Text(Msg::kFetchFailed) + StartFailure(log_.language(), outcome));
  } else if (outcome.exitCode != 0) {
    log_.AppendLog(log_.Text(Msg::kFetchFailed) + PullFailureReason(outcome.errorOutput, outcome.exitCode,
                                                                     log_.language()));
  } else {
    const bool upToDate = Contains(outcome.output, "Already up to date") ||
                          Contains(outcome.output, "Already up-to-date");
    log_.AppendLog(log_.Text(upToDate ? Msg::kFetchUpToDate : Msg::kFetchUpdated));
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
