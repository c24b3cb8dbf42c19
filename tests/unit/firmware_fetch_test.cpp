// The firmware fetch: which repository configurations may run, how git's
// failures read, and the order of what runs, with a launcher that starts
// nothing. Real git runs are in tests/gui/fetch_test.cpp.
#include "firmware/firmware_fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_launcher.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

TEST(IsCloneConfigKey, OnlyWhatACloneWritesAndRunsNothing) {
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

TEST(ForeignConfigKeys, ReadsTheNulSeparatedListing) {
  const std::string clone =
      "core.repositoryformatversion\n0\0core.filemode\ntrue\0core.bare\nfalse\0"
      "remote.origin.url\n/srv/firmware.git\0remote.origin.fetch\n+refs/heads/*:refs/remotes/origin/*\0"
      "branch.main.remote\norigin\0branch.main.merge\nrefs/heads/main\0"s;
  EXPECT_TRUE(ForeignConfigKeys(clone).empty());
  EXPECT_TRUE(ForeignConfigKeys("").empty());
  EXPECT_EQ(ForeignConfigKeys(clone + "core.fsmonitor\ntouch /tmp/x\0"s),
            std::vector<std::string>{"core.fsmonitor"});
  // A key without a value (true), a value with line breaks that looks like
  // allowed keys, a key given twice: each foreign key once, in order.
  EXPECT_EQ(ForeignConfigKeys("core.bare\0filter.x.clean\0alias.x\na\ncore.bare=1\0filter.x.clean\nb\0"s),
            (std::vector<std::string>{"filter.x.clean", "alias.x"}));
  // A listing that does not end as listings end is never taken as clean.
  EXPECT_EQ(ForeignConfigKeys("core.bare\nfalse"), std::vector<std::string>{"?"});
}

TEST(PullFailureReason, SaysWhyInTheProgramsWords) {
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
  for (const auto& c : cases) EXPECT_EQ(PullFailureReason(c.err, 128), c.reason) << c.err;
}

TEST(PullArgs, RunNothingFromAnyConfiguration) {
  const std::vector<std::string> args = PullArgs("/w/kyt-firmware");
  const auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  // Exactly the folder's own repository, never one found further up.
  EXPECT_TRUE(has("--git-dir=/w/kyt-firmware/.git"));
  EXPECT_TRUE(has("--work-tree=/w/kyt-firmware"));
  for (const char* c : {"core.hooksPath=/dev/null", "core.fsmonitor=false", "core.askPass=",
                        "protocol.ext.allow=never", "submodule.recurse=false"}) {
    EXPECT_TRUE(has(c)) << c;
  }
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"pull", "--ff-only", "--no-recurse-submodules"}));
  const std::vector<std::string> env = GitEnvironment();
  for (const char* e : {"GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=", "LC_ALL=C"}) {
    EXPECT_NE(std::find(env.begin(), env.end(), e), env.end()) << e;
  }
}

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() { fs::create_directories(folder_); }
  void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  void Start() {
    fetch_->Start(folder_, [this] { ++changed_; });
  }

  test::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
  fs::path folder_ = dir_ / "kyt-firmware";
  test::FixedClock clock_;
  test::RecordingLog sink_;
  EventLog log_{clock_, sink_};
  test::FakeLauncher launcher_;
  std::unique_ptr<FirmwareFetch> fetch_ = std::make_unique<FirmwareFetch>(log_, launcher_);
  int changed_ = 0;
};

TEST_F(FetchTest, FolderWithoutARepositoryOfItsOwnRunsNothing) {
  // A plain folder (inside whatever repository), a .git file pointing
  // elsewhere, a .git link to another repository: none is the folder's own.
  fs::create_directories(dir_ / "elsewhere" / ".git");
  const std::vector<std::function<void()>> setups = {
      [] {},
      [&] { Write(folder_ / ".git", "gitdir: " + (dir_ / "elsewhere" / ".git").string() + "\n"); },
      [&] { fs::create_directory_symlink(dir_ / "elsewhere" / ".git", folder_ / ".git"); },
  };
  for (const auto& setup : setups) {
    fs::remove_all(folder_ / ".git");
    setup();
    sink_.rows.clear();
    Start();
    EXPECT_TRUE(launcher_.calls.empty());
    EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"正在获取最新固件......",
                                                       "固件文件夹不是git仓库，未获取最新固件"}));
    EXPECT_FALSE(fetch_->running());
  }
}

TEST_F(FetchTest, ConfigurationThatCanRunSomethingStopsTheFetch) {
  fs::create_directory(folder_ / ".git");
  Start();
  ASSERT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(launcher_.calls[0].program, "git");
  EXPECT_EQ(launcher_.calls[0].args, ConfigListArgs(folder_.string()));
  EXPECT_EQ(launcher_.calls[0].environment, GitEnvironment());
  EXPECT_TRUE(fetch_->running());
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

TEST_F(FetchTest, UnreadableConfigurationStopsTheFetch) {
  fs::create_directory(folder_ / ".git");
  Start();
  launcher_.Exit(0, 128, "", "fatal: bad config line 3 in file .git/config\n");
  EXPECT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(sink_.Texts().back(),
            "无法读取固件仓库的配置，未获取最新固件：fatal: bad config line 3 in file .git/config");
}

TEST_F(FetchTest, EachEndIsOneLineAndChangedFilesAreReported) {
  fs::create_directory(folder_ / ".git");
  Write(folder_ / "a.hex", "old");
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
    launcher_.calls.clear();
    sink_.rows.clear();
    changed_ = 0;
    Start();
    launcher_.Exit(0, 0, "core.bare\nfalse\0remote.origin.url\n/srv/fw.git\0"s);
    ASSERT_EQ(launcher_.calls.size(), 2u);
    EXPECT_EQ(launcher_.calls[1].args, PullArgs(folder_.string()));
    EXPECT_EQ(launcher_.calls[1].environment, GitEnvironment());
    if (c.touch) Write(folder_ / "new.hex", "new");
    c.end(launcher_, 1);
    EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"正在获取最新固件......", c.line}));
    EXPECT_EQ(changed_, c.touch ? 1 : 0);
    EXPECT_FALSE(fetch_->running());
  }
}

TEST_F(FetchTest, OneFetchAtATime) {
  fs::create_directory(folder_ / ".git");
  Start();
  Start();
  EXPECT_EQ(launcher_.calls.size(), 1u);
  EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"正在获取最新固件......", "正在获取最新固件......",
                                                     "上一次获取最新固件尚未结束"}));
  launcher_.Exit(0, 0, "");
  launcher_.Exit(1, 0, "Already up to date.\n");
  Start();
  EXPECT_EQ(launcher_.calls.size(), 3u);
}

TEST_F(FetchTest, AnEndAfterTheFetchIsGoneReportsNothing) {
  fs::create_directory(folder_ / ".git");
  Start();
  fetch_.reset();
  sink_.rows.clear();
  launcher_.Exit(0, 0, "");
  EXPECT_EQ(launcher_.calls.size(), 1u);
  EXPECT_TRUE(sink_.rows.empty());
}

}  // namespace
}  // namespace kyt
