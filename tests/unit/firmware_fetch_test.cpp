// The firmware fetch: which repository configurations may run, how git's
// failures read, and the order of what runs, with a launcher that starts
// nothing. Real git runs are in tests/gui/fetch_test.cpp.
#include "firmware/firmware_fetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "support/fake_launcher.h"
#include "support/file_permissions.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

// Each row pairs a configuration key with whether that key alone may stand in the repository's
// configuration. The allowed keys come in three shapes: fixed names under core and extensions,
// remote.<name>.url or .fetch, and branch.<name>.remote or .merge. Values are not judged here;
// addresses are left to IsCloneRemoteUrl.
TEST(IsCloneConfigKey, OnlyWhatACloneWritesAndRunsNothing) {
  // A key is matched whole and not by how it begins: core.filemode passes and core.filemode.x does
  // not. The middle part may itself hold dots, so remote.my.mirror.url reads as remote, my.mirror
  // and url. Keys that lack a part, such as "core." and ".url", are refused.
  const struct {
    const char* key;
    bool allowed;
  } cases[] = {
      {"core.repositoryformatversion", true},
      {"core.filemode", true},
      {"core.bare", true},
      {"core.logallrefupdates", true},
      {"core.ignorecase", true},
      {"core.symlinks", true},
      {"core.precomposeunicode", true},
      {"core.FileMode", true},  // names are case-insensitive
      {"extensions.objectformat", true},
      {"remote.origin.url", true},
      {"remote.origin.fetch", true},
      {"remote.my.mirror.url", true},  // a remote's name may hold dots
      {"branch.main.remote", true},
      {"branch.main.merge", true},
      {"branch.Feature/X.merge", true},
      {"core.fsmonitor", false},
      {"core.hookspath", false},
      {"core.sshcommand", false},
      {"core.gitproxy", false},
      {"core.editor", false},
      {"core.pager", false},
      {"core.askpass", false},
      {"core.worktree", false},  // would point the pull at another folder
      {"core.filemode.x", false},
      {"extensions.worktreeconfig", false},  // reads a file the check did not see
      {"include.path", false},
      {"includeif.gitdir:/x.path", false},
      {"credential.helper", false},
      {"filter.lfs.smudge", false},
      {"diff.x.textconv", false},
      {"merge.x.driver", false},
      {"remote.origin.uploadpack", false},
      {"remote.origin.receivepack", false},
      {"remote.origin.proxy", false},
      {"url.ext::sh.insteadof", false},
      {"http.proxy", false},
      {"branch.main.rebase", false},
      {"pull.rebase", false},
      {"sequence.editor", false},
      {"alias.pull", false},
      {"core", false},
      {"core.", false},
      {".url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCloneConfigKey(c.key), c.allowed) << c.key;
}

// An entry of the listing is a key, a line feed, the value and a NUL; a key without a value has no
// line feed. The key ends at the first line feed and later ones belong to the value, so
// "alias.x\na\ncore.bare=1" is the one key alias.x with a value of two lines.
TEST(ForeignConfigKeys, ReadsTheNulSeparatedListing) {
  // The s suffix applies to the whole joined literal and keeps the NULs inside it; as a plain char
  // pointer the text would end at the first one. An octal escape takes up to three digits, so
  // within one quoted piece "\0" must not be followed directly by a digit from 0 to 7.
  const std::string clone =
      "core.repositoryformatversion\n0\0core.filemode\ntrue\0core.bare\nfalse\0"
      "remote.origin.url\n/srv/firmware.git\0remote.origin.fetch\n+refs/heads/*:refs/remotes/origin/*\0"
      "branch.main.remote\norigin\0branch.main.merge\nrefs/heads/main\0"s;
  EXPECT_TRUE(ForeignConfigKeys(clone).empty());
  // An empty listing has no entry that was cut short, so it gives no keys, unlike the unfinished
  // listing below, which gives "?".
  EXPECT_TRUE(ForeignConfigKeys("").empty());
  // The foreign key comes back without its value, and the allowed entries before it do not hide
  // it.
  EXPECT_EQ(ForeignConfigKeys(clone + "core.fsmonitor\ntouch /tmp/x\0"s),
            std::vector<std::string>{"core.fsmonitor"});
  // A key without a value (true), a value with line breaks that looks like
  // allowed keys, a key given twice: each foreign key once, in order.
  EXPECT_EQ(ForeignConfigKeys("core.bare\0filter.x.clean\0alias.x\na\ncore.bare=1\0filter.x.clean\nb\0"s),
            (std::vector<std::string>{"filter.x.clean", "alias.x"}));
  // A listing that does not end as listings end is never taken as clean.
  EXPECT_EQ(ForeignConfigKeys("core.bare\nfalse"), std::vector<std::string>{"?"});
}

// An address passes as a URL with a known scheme, as the scp-like host:path, or as a plain path or
// name. The other rows are forms in which git would start a helper, or ssh would take the host for
// an option, and addresses that are empty or hold control characters.
TEST(IsCloneRemoteUrl, TheFormsACloneWritesAndNothingElse) {
  // The scheme is compared as written, so https passes and HTTPS does not. A leading '-' is
  // refused for the whole address and for the host, also after "user@". Control characters are
  // refused as raw bytes: "%0A" is three ordinary characters and passes, while a real line feed at
  // the end does not.
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/fw.git", true},
      {"http://example.com:8080/fw.git", true},
      {"ssh://git@example.com:22/fw.git", true},
      {"git://example.com/fw.git", true},
      {"file:///srv/fw.git", true},
      {"git@example.com:team/fw.git", true},  // scp-like
      {"example.com:fw.git", true},
      {"[git@example.com:22]:fw.git", true},
      {"/srv/firmware.git", true},  // plain paths, as a clone from a folder writes them
      {"../firmware.git", true},
      {"./a:b", true},  // a slash before the colon: a path
      {"origin", true},  // branch.<name>.remote holds a remote's name
      {".", true},
      {"C:/firmware", true},
      {"ext::sh -c touch% /tmp/x", false},  // a remote helper that runs a command
      {"fd::3", false},
      {"https::example.com/fw.git", false},
      {"/srv/a::b", false},
      {"ssh://git@[::1]/fw.git", false},  // the rule is "no ::", IPv6 addresses included
      {"foo://example.com/fw.git", false},  // a helper git-remote-foo
      {"HTTPS://example.com/fw.git", false},  // not built in: a helper too
      {"git+ssh://example.com/fw.git", false},
      {"ssh://-oProxyCommand=touch%20x/fw.git", false},  // a host that is an option to ssh
      {"ssh://user@-oProxyCommand=x/fw.git", false},
      {"-oProxyCommand=x:fw.git", false},
      {"git@-oProxyCommand=x:fw.git", false},
      {"--upload-pack=touch x", false},
      {":fw.git", false},
      {"https://example.com/fw.git%0A[core]", true},  // escaped: not a line break
      {"https://example.com/fw.git\n", false},
      {"/srv/fw\t.git", false},
      {"/srv/fw\x7f.git", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCloneRemoteUrl(c.url), c.allowed) << c.url;
}

// The keys in this listing are all of allowed shapes, so ForeignConfigKeys would let them through;
// only the values can give them away. This is why the fetch needs both checks.
TEST(ForeignRemoteUrls, ChecksEveryRemoteAddressAndTheBranchesRemotes) {
  // remote.origin.url stands here twice, first with a plain path and then with a helper address.
  // Git keeps several values for one key, so each entry has to be checked and not just the first
  // or the last.
  const std::string listing =
      "core.bare\nfalse\0remote.origin.url\n/srv/fw.git\0remote.origin.fetch\n+refs/heads/*:refs/remotes/origin/*\0"
      "remote.origin.url\next::sh -c x\0Remote.Mirror.URL\nfoo://m\0branch.main.remote\nfd::0\0"
      "branch.main.merge\nrefs/heads/main\0remote.x.fetch\next::y\0"s;
  // Results are "key=value" in the order of the listing, with the key in its own spelling although
  // Remote.Mirror.URL is matched without regard to case. The value "ext::y" of remote.x.fetch is
  // not reported, because a fetch key holds a refspec and not an address.
  EXPECT_EQ(ForeignRemoteUrls(listing),
            (std::vector<std::string>{"remote.origin.url=ext::sh -c x", "Remote.Mirror.URL=foo://m",
                                      "branch.main.remote=fd::0"}));
  // branch.main.remote may hold a remote's name instead of an address, so "origin" must pass.
  EXPECT_TRUE(ForeignRemoteUrls("remote.origin.url\nhttps://example.com/fw.git\0branch.main.remote\norigin\0"s)
                  .empty());
  // A key without a value is true: no address at all.
  EXPECT_EQ(ForeignRemoteUrls("remote.origin.url\0"s), std::vector<std::string>{"remote.origin.url="});
}

// The reason is a cause in the program's words followed by one line of git's own output in
// brackets. Without a known cause the exit status takes its place, and with no output at all there
// are no brackets either.
TEST(PullFailureReason, SaysWhyInTheProgramsWords) {
  // The quoted line is the one that tells something: in the first row the hint is passed over for
  // the line with "fatal:", and in the third row the first of two fatal lines is taken. The quoted
  // text leaves out git's final line feed.
  const struct {
    const char* err;
    const char* reason;
  } cases[] = {
      {"hint: Diverging branches can't be fast-forwarded\nfatal: Not possible to fast-forward, aborting.\n",
       "不能快进：本地与远程的提交已分叉（fatal: Not possible to fast-forward, aborting.）"},
      {"fatal: unable to access 'https://example.invalid/fw.git/': Could not resolve host: example.invalid\n",
       "无法连接远程仓库（网络不通或仓库地址无效）（fatal: unable to access "
       "'https://example.invalid/fw.git/': Could not resolve host: example.invalid）"},
      {"fatal: '/srv/gone.git' does not appear to be a git repository\nfatal: Could not read from remote "
       "repository.\n",
       "无法连接远程仓库（网络不通或仓库地址无效）（fatal: '/srv/gone.git' does not appear to be a git repository）"},
      {"error: Your local changes to the following files would be overwritten by merge:\n\ta.hex\n",
       "固件文件夹中的改动会被覆盖（error: Your local changes to the following files would be overwritten by "
       "merge:）"},
      {"There is no tracking information for the current branch.\n",
       "当前分支没有对应的远程分支（There is no tracking information for the current branch.）"},
      {"fatal: detected dubious ownership in repository at '/x'\n",
       "固件仓库属于其他用户（fatal: detected dubious ownership in repository at '/x'）"},
      {"", "git退出码128"},
      {"something else\n", "git退出码128（something else）"},
  };
  // Every row uses the status 128, but it shows only in the rows whose text matches no known
  // cause.
  for (const auto& c : cases) EXPECT_EQ(PullFailureReason(c.err, 128), c.reason) << c.err;
}

// A filter's name is what stands between "filter." and the last dot, so filter.my.name.clean gives
// my.name. The names feed PullArgs, which switches each of them off; a name lost here would leave
// that filter's command in force.
TEST(FilterNames, EachNameOnceDotsAndAll) {
  // lfs occurs in three entries and is returned once, at its first place. filter.required has only
  // two parts and so names no filter, and the last entry shows that a key without a value still
  // counts. Tidy keeps its capital, since git compares the middle part of a key with regard to
  // case.
  EXPECT_EQ(FilterNames("filter.lfs.smudge\ngit-lfs smudge\0filter.lfs.clean\nx\0Filter.Tidy.process\ny\0"
                        "filter.my.name.clean\nz\0filter.required\ntrue\0filter.lfs.required\0"s),
            (std::vector<std::string>{"lfs", "Tidy", "my.name"}));
  EXPECT_TRUE(FilterNames("").empty());
}

// Settings given with -c on git's command line win over those in configuration files. The pull
// relies on this to override what the user's own configuration may hold, which the check of the
// repository's configuration does not cover.
TEST(PullArgs, RunNothingFromAnyConfiguration) {
  const std::vector<std::string> args = PullArgs("/w/kyt-firmware");
  // Compares whole arguments, so a setting with anything added to its value is not found.
  const auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  // Exactly the folder's own repository, never one found further up.
  EXPECT_TRUE(has("--git-dir=/w/kyt-firmware/.git"));
  // With --git-dir given, git would take the current directory as the work tree, so the folder has
  // to be named as well.
  EXPECT_TRUE(has("--work-tree=/w/kyt-firmware"));
  // These stop hooks, the file system monitor, an askpass program, the ext transport and recursion
  // into submodules. The last one matters because a submodule brings a configuration of its own.
  for (const char* c : {"core.hooksPath=/dev/null", "core.fsmonitor=false", "core.askPass=",
                        "protocol.ext.allow=never", "submodule.recurse=false"}) {
    EXPECT_TRUE(has(c)) << c;
  }
  // The subcommand and its options come last: git reads -c, --git-dir and --work-tree as its own
  // options only before the subcommand. With --ff-only the pull moves the branch forward or fails,
  // and never makes a merge commit.
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"pull", "--ff-only", "--no-recurse-submodules"}));
  // Each filter named: no command, not required.
  const std::vector<std::string> filtered = PullArgs("/w/kyt-firmware", {"lfs"});
  // Starts from the list without filters, so that the comparison also shows that naming a filter
  // changes nothing else.
  std::vector<std::string> expected = args;
  // The filter settings go in just before the last three arguments, "pull" and its two options.
  // One name adds eight arguments: four pairs of -c and a setting. required=false is needed along
  // with the emptied commands, because git fails on a required filter that has no command.
  expected.insert(expected.end() - 3, {"-c", "filter.lfs.clean=", "-c", "filter.lfs.smudge=", "-c",
                                       "filter.lfs.process=", "-c", "filter.lfs.required=false"});
  EXPECT_EQ(filtered, expected);
  // An entry with '=' sets a variable and a bare name such as GIT_DIR removes it. LC_ALL=C keeps
  // git's messages in English, which PullFailureReason depends on when it looks for known phrases.
  const std::vector<std::string> env = GitEnvironment();
  // Set: no system configuration, no prompt. Left out: what would point the
  // pull at another repository's index or objects.
  for (const char* e : {"GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=", "LC_ALL=C", "GIT_DIR",
                        "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                        "GIT_ALTERNATE_OBJECT_DIRECTORIES"}) {
    EXPECT_NE(std::find(env.begin(), env.end(), e), env.end()) << e;
  }
}

// Drives one FirmwareFetch against a fake launcher: Start records a launch in launcher_.calls, and
// the test then ends that launch by its index with Exit or Finish, which makes the fetch take its
// next step. The members depend on each other in the order they are declared, so the log and the
// launcher are built before fetch_ and destroyed after it.
class FetchTest : public ::testing::Test {
 protected:
  // The folder starts without a .git, so a test that wants the fetch to get past its first check
  // has to create one.
  FetchTest() { fs::create_directories(folder_); }
  // The stream is a temporary that is closed at the end of the statement, so the text is in the
  // file when this returns. An existing file is emptied first.
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // The callback counts the reports of changed firmware files. It holds this, so the fixture must
  // outlive any launch that can still call it.
  void Start() {
    fetch_->Start(folder_, [this] { ++changed_; });
  }

  test::TempDir tmp_;
  // A reference into tmp_, which therefore has to be declared first; folder_ is in turn built from
  // it.
  const fs::path& dir_ = tmp_.path();
  fs::path folder_ = dir_ / "kyt-firmware";
  test::FixedClock clock_;
  test::RecordingLog sink_;
  EventLog log_{clock_, sink_};
  test::FakeLauncher launcher_;
  // Held by pointer so that a test can destroy the fetch while a launch is still pending.
  std::unique_ptr<FirmwareFetch> fetch_ = std::make_unique<FirmwareFetch>(log_, launcher_);
  int changed_ = 0;
};

TEST_F(FetchTest, FolderWithoutARepositoryOfItsOwnRunsNothing) {
  // A plain folder (inside whatever repository), a .git file pointing
  // elsewhere, a .git link to another repository: none is the folder's own.
  fs::create_directories(dir_ / "elsewhere" / ".git");
  // The first setup does nothing and stands for a folder without any .git. The other two lead to
  // elsewhere/.git, which does exist, so they are refused for being indirect and not because the
  // target is absent.
  const std::vector<std::function<void()>> setups = {
      [] {},
      [&] { Write(folder_ / ".git", "gitdir: " + (dir_ / "elsewhere" / ".git").string() + "\n"); },
      [&] { fs::create_directory_symlink(dir_ / "elsewhere" / ".git", folder_ / ".git"); },
  };
  for (const auto& setup : setups) {
    // remove_all deletes a symbolic link itself and does not follow it, so elsewhere/.git stays
    // for the later setups. It does nothing when there is no .git.
    fs::remove_all(folder_ / ".git");
    setup();
    sink_.rows.clear();
    Start();
    // Not even the configuration is listed, since that would already run git on the folder. The
    // calls are not cleared between setups, so this holds over all of them.
    EXPECT_TRUE(launcher_.calls.empty());
    EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"正在获取最新固件......",
                                                       "固件文件夹不是git仓库，未获取最新固件"}));
    // A refused fetch must not stay marked as running, or the next Start would be turned away as a
    // second one.
    EXPECT_FALSE(fetch_->running());
  }
}

TEST_F(FetchTest, ConfigurationThatCanRunSomethingStopsTheFetch) {
  // An empty .git directory is enough to pass the folder check, which looks for what should not be
  // there and does not ask for what a repository needs.
  fs::create_directory(folder_ / ".git");
  Start();
  // Stops the test here if nothing was launched, because the next lines read calls[0].
  ASSERT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(launcher_.calls[0].program, "git");
  EXPECT_EQ(launcher_.calls[0].args, ConfigListArgs(folder_.string()));
  EXPECT_EQ(launcher_.calls[0].environment, GitEnvironment());
  // The fetch counts as running from the first launch on, not only during the pull.
  EXPECT_TRUE(fetch_->running());
  // The arguments are the index of the launch, the exit status and the output. Of the five keys
  // core.bare is allowed and four are foreign; the message names the first three and gives the
  // total, 4.
  launcher_.Exit(0, 0,
                 "core.bare\nfalse\0core.fsmonitor\ntouch m\0filter.a.smudge\nx\0credential.helper\ny\0"
                 "core.sshcommand\nz\0"s);
  EXPECT_EQ(launcher_.calls.size(), 1u);  // no pull
  EXPECT_EQ(sink_.Texts(),
            (std::vector<std::string>{
                "正在获取最新固件......",
                "固件仓库的配置含有不允许的设置（core.fsmonitor，filter.a.smudge，credential.helper等4项），未获取最新固件"}));
  EXPECT_FALSE(fetch_->running());
  EXPECT_EQ(changed_, 0);
}

TEST_F(FetchTest, RemoteAddressThatACloneDoesNotWriteStopsTheFetch) {
  fs::create_directory(folder_ / ".git");
  Start();
  // The value starts after the first line feed and runs to the NUL, so the second line feed and
  // "more" are part of the address. All keys are allowed ones, so it is the check of the addresses
  // that stops the fetch.
  launcher_.Exit(0, 0,
                 "core.bare\nfalse\0remote.origin.url\next::sh -c 'touch x'\nmore\0"
                 "branch.main.remote\norigin\0"s);
  EXPECT_EQ(launcher_.calls.size(), 1u);  // no pull
  // The address is shown as text: its line break cannot start a log line.
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{
                               "正在获取最新固件......",
                               "固件仓库的远程地址不是克隆所写的形式（remote.origin.url=ext::sh -c 'touch "
                               "x'\\nmore），未获取最新固件"}));
  EXPECT_FALSE(fetch_->running());
}

// A .git folder laid out as a clone lays it out, with objects that a clone
// from a local path links to the source's.
class GitFolderTest : public FetchTest {
 protected:
  // git_ is initialised before this body runs, and folder_ by the base class before that, so Build
  // can use both.
  GitFolderTest() { Build(); }
  // Lays the folder out afresh.
  void Build() {
    // Planted links are removed without being followed, so "outside" and "other" survive. Deleting
    // a hard link likewise takes away only that name.
    fs::remove_all(git_);
    fs::remove(dir_ / "source-object");
    for (const char* d : {"hooks", "info", "logs/refs/heads", "objects/info", "objects/pack", "objects/ab",
                          "refs/heads", "refs/tags", "refs/remotes/origin"}) {
      fs::create_directories(git_ / d);
    }
    // The contents are a mere "x", which is enough because ForeignGitFolderContent goes by names,
    // file types and link counts here; git never reads these files.
    for (const char* f : {"HEAD", "config", "description", "index", "packed-refs", "FETCH_HEAD", "ORIG_HEAD",
                          "hooks/pre-commit.sample", "info/exclude", "logs/HEAD", "logs/refs/heads/main",
                          "refs/heads/main", "refs/remotes/origin/HEAD", "objects/info/packs",
                          "objects/pack/pack-1.pack"}) {
      Write(git_ / f, "x\n");
    }
    Write(dir_ / "source-object", "x");
    // This object has a link count of two and must still be accepted, as git hard-links objects
    // when it clones from a local path. Outside objects a second link is refused, as the
    // FETCH_HEAD case below shows.
    fs::create_hard_link(dir_ / "source-object", git_ / "objects/ab/cdef");
    // The file and the folder that the cases link to. They lie beside the firmware folder, so a
    // link to them leads out of it.
    Write(dir_ / "outside", "mine\n");
    fs::create_directories(dir_ / "other");
  }
  fs::path git_ = folder_ / ".git";
};

TEST_F(GitFolderTest, OnlyWhatACloneMakesLetsTheFetchRun) {
  EXPECT_EQ(ForeignGitFolderContent(git_), std::nullopt);
  // Names a clone makes elsewhere than where they would send git.
  fs::create_directories(git_ / "refs/heads/modules");
  Write(git_ / "refs/heads/commondir", "x\n");
  Write(git_ / "logs/refs/heads/commondir", "x\n");
  EXPECT_EQ(ForeignGitFolderContent(git_), std::nullopt);
  Start();
  // The one launch is the listing of the configuration, so the fetch got past the folder check.
  EXPECT_EQ(launcher_.calls.size(), 1u);
}

TEST_F(GitFolderTest, WhatACloneDoesNotMakeIsNamedAndNothingRuns) {
  // plant alters a freshly built .git, and found is the text that the check must return, which is
  // also the part in brackets in the log line. The path in it starts at .git and not at the root
  // of the file system.
  const struct {
    const char* name;
    std::function<void(const fs::path& git, const fs::path& dir)> plant;
    const char* found;
  } cases[] = {
      {"FETCH_HEAD linked out",
       [](const fs::path& g, const fs::path& d) {
         // The name has to be free first, since create_symlink fails on one that exists.
         fs::remove(g / "FETCH_HEAD");
         fs::create_symlink(d / "outside", g / "FETCH_HEAD");
       },
       ".git/FETCH_HEAD是符号链接"},
      {"a link that leads nowhere", [](const fs::path& g, const fs::path&) { fs::create_symlink("gone", g / "x"); },
       ".git/x是符号链接"},
      {"logs/HEAD linked out",
       [](const fs::path& g, const fs::path& d) {
         fs::remove(g / "logs/HEAD");
         fs::create_symlink(d / "outside", g / "logs/HEAD");
       },
       ".git/logs/HEAD是符号链接"},
      {"the index linked out",
       [](const fs::path& g, const fs::path& d) {
         fs::remove(g / "index");
         fs::create_symlink(d / "outside", g / "index");
       },
       ".git/index是符号链接"},
      {"a folder linked out",
       [](const fs::path& g, const fs::path& d) { fs::create_directory_symlink(d / "other", g / "refs/tags/v1"); },
       ".git/refs/tags/v1是符号链接"},
      {"objects linked to another repository's",
       [](const fs::path& g, const fs::path& d) {
         // The whole tree has to go before a link can take its place. The check must see the link
         // itself: followed, it would look like an ordinary folder.
         fs::remove_all(g / "objects");
         fs::create_directory_symlink(d / "other", g / "objects");
       },
       ".git/objects是符号链接"},
      {"a hook linked out",
       [](const fs::path& g, const fs::path& d) { fs::create_symlink(d / "outside", g / "hooks/post-merge"); },
       ".git/hooks/post-merge是符号链接"},
      {"a link deep in objects",
       [](const fs::path& g, const fs::path& d) { fs::create_symlink(d / "outside", g / "objects/ab/0123"); },
       ".git/objects/ab/0123是符号链接"},
      {"FETCH_HEAD a hard link to a file outside",
       [](const fs::path& g, const fs::path& d) {
         fs::remove(g / "FETCH_HEAD");
         // A hard link looks like a regular file and only its link count of two shows it. Writing
         // to FETCH_HEAD in place would change "outside" as well.
         fs::create_hard_link(d / "outside", g / "FETCH_HEAD");
       },
       ".git/FETCH_HEAD是硬链接"},
      {"logs/HEAD a hard link",
       [](const fs::path& g, const fs::path& d) {
         fs::remove(g / "logs/HEAD");
         fs::create_hard_link(d / "outside", g / "logs/HEAD");
       },
       ".git/logs/HEAD是硬链接"},
      {"a FIFO that a pull would wait on",
       [](const fs::path& g, const fs::path&) {
         fs::remove(g / "FETCH_HEAD");
         // Opening a FIFO blocks until its other end is opened, so the check must tell its type
         // without opening it. A failed ASSERT leaves only this lambda, and the loop goes on with
         // the case.
         ASSERT_EQ(::mkfifo((g / "FETCH_HEAD").c_str(), 0600), 0);
       },
       ".git/FETCH_HEAD不是文件或文件夹"},
      {"commondir", [](const fs::path& g, const fs::path&) { Write(g / "commondir", "../../.git\n"); },
       ".git/commondir"},
      {"gitdir", [](const fs::path& g, const fs::path&) { Write(g / "gitdir", "/x/.git\n"); }, ".git/gitdir"},
      {"worktrees", [](const fs::path& g, const fs::path&) { fs::create_directory(g / "worktrees"); },
       ".git/worktrees"},
      {"modules", [](const fs::path& g, const fs::path&) { fs::create_directories(g / "modules/a"); },
       ".git/modules"},
      {"a name in another case",
       [](const fs::path& g, const fs::path&) { Write(g / "CommonDir", "../../.git\n"); }, ".git/CommonDir"},
      {"info/attributes", [](const fs::path& g, const fs::path&) { Write(g / "info/attributes", "*.hex filter=x\n"); },
       ".git/info/attributes"},
      {"alternates",
       [](const fs::path& g, const fs::path&) { Write(g / "objects/info/alternates", "/home/u/elsewhere/.git/objects\n"); },
       ".git/objects/info/alternates"},
      {"http-alternates",
       [](const fs::path& g, const fs::path&) { Write(g / "objects/info/http-alternates", "https://x/\n"); },
       ".git/objects/info/http-alternates"},
      {"a name that forges a line",
       [](const fs::path& g, const fs::path& d) { fs::create_symlink(d / "outside", g / "refs/heads/a\nb"); },
       ".git/refs/heads/a\\nb是符号链接"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a clean layout; otherwise what an earlier one planted could be found
    // first.
    Build();
    c.plant(git_, dir_);
    EXPECT_EQ(ForeignGitFolderContent(git_), std::optional<std::string>(c.found));
    launcher_.calls.clear();
    sink_.rows.clear();
    Start();
    EXPECT_TRUE(launcher_.calls.empty());
    // The log line wraps the same text that the check returned, with the line feed in the last
    // case already written as a backslash and an n, so one finding stays one row.
    EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"正在获取最新固件......",
                                                       "固件仓库的.git文件夹含有克隆不会生成的内容（"s + c.found +
                                                           "），未获取最新固件"}));
    EXPECT_FALSE(fetch_->running());
  }
}

TEST_F(GitFolderTest, SaysWhatItFoundInEnglishToo) {
  fs::create_symlink(dir_ / "outside", git_ / "hooks/post-merge");
  // Writes to the same sink as log_, but in English. It needs a fetch of its own, because the
  // fixture's fetch is bound to log_.
  EventLog english{clock_, sink_, Language::kEnglish};
  FirmwareFetch fetch(english, launcher_);
  fetch.Start(folder_, [] {});
  // Only the last row is compared; the message that the fetch has started comes before it.
  EXPECT_EQ(sink_.Texts().back(),
            "The firmware repository's .git folder holds what a clone does not make (.git/hooks/post-merge is a "
            "symbolic link); the latest firmware was not fetched");
}

TEST_F(GitFolderTest, AFolderThatCannotBeReadIsNotTrusted) {
  // Without any permission the folder's entries cannot be listed, so the check cannot know what is
  // inside and has to report the folder itself.
  fs::permissions(git_ / "refs/tags", fs::perms::none);
  std::optional<std::string> found;
  // Also where the tests run as root, which reads every folder.
  const bool ran = test::RunAsPermissionsSay([&] { found = ForeignGitFolderContent(git_); });
  // Restored before the assertions, because a failed ASSERT leaves the test at once and the
  // temporary folder could then not be cleared away.
  fs::permissions(git_ / "refs/tags", fs::perms::owner_all);
  // If the check did not run under the permissions, found says nothing, so it is not compared.
  ASSERT_TRUE(ran) << "could not give up the capabilities that override file permissions";
  EXPECT_EQ(found, std::optional<std::string>(".git/refs/tags无法读取（Permission denied）"));
}

TEST_F(FetchTest, UnreadableConfigurationStopsTheFetch) {
  fs::create_directory(folder_ / ".git");
  Start();
  // A listing that fails stops the fetch even though its output is empty; an empty listing with
  // status 0 would have passed.
  launcher_.Exit(0, 128, "", "fatal: bad config line 3 in file .git/config\n");
  EXPECT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(sink_.Texts().back(),
            "无法读取固件仓库的配置，未获取最新固件：fatal: bad config line 3 in file .git/config");
}

TEST_F(FetchTest, EachEndIsOneLineAndChangedFilesAreReported) {
  fs::create_directory(folder_ / ".git");
  // There is a firmware file before the fetch, so the change to be noticed is an addition to a
  // folder that was not empty.
  Write(folder_ / "a.hex", "old");
  // end finishes the pull in one of the ways it can end, and line is the single row that must
  // follow the starting one.
  const struct {
    const char* name;
    std::function<void(test::FakeLauncher&, std::size_t)> end;
    bool touch;  // the "pull" changes a firmware file
    const char* line;
  } cases[] = {
      {"updated", [](test::FakeLauncher& l, std::size_t i) { l.Exit(i, 0, "Updating 1..2\nFast-forward\n"); },
       true, "获取最新固件完成：固件已更新"},
      {"up to date", [](test::FakeLauncher& l, std::size_t i) { l.Exit(i, 0, "Already up to date.\n"); }, false,
       "获取最新固件完成：已是最新"},
      {"not a fast-forward",
       [](test::FakeLauncher& l, std::size_t i) {
         l.Exit(i, 128, "", "fatal: Not possible to fast-forward, aborting.\n");
       },
       false, "获取最新固件失败：不能快进：本地与远程的提交已分叉（fatal: Not possible to fast-forward, aborting.）"},
      {"git missing",
       [](test::FakeLauncher& l, std::size_t i) {
         // started is left as it is by default, which reads as git never having run. The next case
         // sets it and has an error too, which reads as git having run and ended abnormally.
         ProcessOutcome o;
         o.error = "No such file or directory";
         l.Finish(i, o);
       },
       false, "获取最新固件失败：无法运行git（No such file or directory）"},
      {"killed",
       [](test::FakeLauncher& l, std::size_t i) {
         ProcessOutcome o;
         o.started = true;
         o.error = "crashed or killed";
         l.Finish(i, o);
       },
       false, "获取最新固件失败：git异常结束（crashed or killed）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the calls makes the indices start at 0 again: 0 is the configuration listing, 1 the
    // filter listing and 2 the pull.
    launcher_.calls.clear();
    sink_.rows.clear();
    changed_ = 0;
    Start();
    launcher_.Exit(0, 0, "core.bare\nfalse\0remote.origin.url\n/srv/fw.git\0"s);
    ASSERT_EQ(launcher_.calls.size(), 2u);
    EXPECT_EQ(launcher_.calls[1].args, FilterListArgs(folder_.string()));
    EXPECT_EQ(launcher_.calls[1].environment, GitEnvironment());
    // The first 1 is the index of the launch and the second the exit status. git config ends with
    // 1 when no key matches, so here this status means no filters and not a failure.
    launcher_.Exit(1, 1);  // no filter defined anywhere
    ASSERT_EQ(launcher_.calls.size(), 3u);
    EXPECT_EQ(launcher_.calls[2].args, PullArgs(folder_.string()));
    EXPECT_EQ(launcher_.calls[2].environment, GitEnvironment());
    // Written after the pull was launched and before it ends, as a real pull would do it. The file
    // stays for the later cases, where it is there before the fetch starts and so is no change.
    if (c.touch) Write(folder_ / "new.hex", "new");
    c.end(launcher_, 2);
    EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"正在获取最新固件......", c.line}));
    // The callback runs once for a fetch that changed files and not at all otherwise, however the
    // fetch ended.
    EXPECT_EQ(changed_, c.touch ? 1 : 0);
    EXPECT_FALSE(fetch_->running());
  }
}

TEST_F(FetchTest, OneFetchAtATime) {
  fs::create_directory(folder_ / ".git");
  Start();
  // The second Start comes while the configuration listing is still pending. It writes its own
  // starting line and the refusal, but launches nothing.
  Start();
  EXPECT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"正在获取最新固件......", "正在获取最新固件......",
                                                     "上一次获取最新固件尚未结束"}));
  // An empty configuration listing has nothing foreign in it, so the fetch goes on to the filters.
  launcher_.Exit(0, 0, "");
  launcher_.Exit(1, 1);
  EXPECT_TRUE(fetch_->running());
  launcher_.Exit(2, 0, "Already up to date.\n");
  EXPECT_FALSE(fetch_->running());
  Start();
  // The fourth launch is the configuration listing of a new fetch: nothing from the finished one
  // is reused.
  EXPECT_EQ(launcher_.calls.size(), 4u);
}

TEST_F(FetchTest, EveryFilterThatAConfigurationDefinesIsSwitchedOff) {
  fs::create_directory(folder_ / ".git");
  Start();
  launcher_.Exit(0, 0, "core.bare\nfalse\0"s);
  // These filters may come from the user's configuration, where git-lfs puts its own, so finding
  // them is no reason to stop. They are named to PullArgs, each once, and the pull runs with them
  // switched off.
  launcher_.Exit(1, 0,
                 "filter.lfs.smudge\ngit-lfs smudge -- %f\0filter.lfs.required\ntrue\0"
                 "filter.a.b.clean\ntidy\0"s);
  ASSERT_EQ(launcher_.calls.size(), 3u);
  EXPECT_EQ(launcher_.calls[2].args, PullArgs(folder_.string(), {"lfs", "a.b"}));
}

TEST_F(FetchTest, FiltersThatCannotBeListedOrSwitchedOffStopTheFetch) {
  // A status other than 0 and 1 means that the filters are unknown, so no pull may run. A name
  // with '=' cannot be switched off either: git splits a -c argument at its first '=', so
  // "filter.a=b.smudge=" would set filter.a and leave the filter as it was.
  const struct {
    int status;
    std::string output;
    const char* error;
    const char* line;
  } cases[] = {
      {3, "", "error: could not lock config file /home/u/.gitconfig\n",
       "无法读取固件仓库的配置，未获取最新固件：error: could not lock config file /home/u/.gitconfig"},
      {0, "filter.a=b.smudge\nx\0"s, "", "git配置中的过滤器无法关闭（filter.a=b），未获取最新固件"},
  };
  fs::create_directory(folder_ / ".git");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    launcher_.calls.clear();
    sink_.rows.clear();
    Start();
    launcher_.Exit(0, 0, "core.bare\nfalse\0"s);
    launcher_.Exit(1, c.status, c.output, c.error);
    EXPECT_EQ(launcher_.calls.size(), 2u);  // no pull
    EXPECT_EQ(sink_.Texts().back(), c.line);
    // Both ends leave the fetch ready for another Start, which the second case needs.
    EXPECT_FALSE(fetch_->running());
  }
}

TEST_F(FetchTest, AnEndAfterTheFetchIsGoneReportsNothing) {
  fs::create_directory(folder_ / ".git");
  Start();
  // The launch is still pending when the fetch is destroyed, and its end arrives afterwards.
  fetch_.reset();
  sink_.rows.clear();
  // The end must not reach into the destroyed fetch. A fetch still alive would have launched the
  // filter listing here, which would make two calls.
  launcher_.Exit(0, 0, "");
  EXPECT_EQ(launcher_.calls.size(), 1u);
  EXPECT_TRUE(sink_.rows.empty());
}

}  // namespace
}  // namespace kyt
