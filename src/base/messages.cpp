#include "base/messages.h"

#include <atomic>
#include <cstddef>
#include <iterator>

namespace kyt {
namespace {

struct Texts {
  Msg msg;
  const char* chinese;
  const char* english;
};

// One row per Msg, in the enum's order.
constexpr Texts kTexts[] = {
    {Msg::kNoFirmwareChosen, "当前选择无效，没有找到固件文件",
     "Invalid selection: no firmware file found"},
    {Msg::kFetching, "正在获取最新固件......", "Fetching the latest firmware......"},
    {Msg::kNoWorkDirFetch, "无法读取当前目录，未获取最新固件",
     "Cannot read the current folder; the latest firmware was not fetched"},
    {Msg::kNoWorkDirScan, "无法读取当前目录，未搜索固件文件夹",
     "Cannot read the current folder; the firmware folder was not searched"},
    {Msg::kTooManyFiles, "固件文件超过%zu个，只列出前%zu个",
     "More than %zu firmware files; only the first %zu are listed"},
    {Msg::kFileOpenFailed, "文件打开失败", "Cannot open the file"},
    {Msg::kBaseAddress, "HEX文件的基地址:", "Base address of the HEX file:"},
    {Msg::kHexParsed, "HEX文件解析完成", "HEX file decoded"},
    {Msg::kNoBootVersion, "未找到Bootloader版本", "No bootloader version found"},
    {Msg::kNoAppVersion, "未找到APP版本", "No APP version found"},
    {Msg::kWrongFirmware, "错误的固件", "Wrong firmware"},
    {Msg::kBinReport, "转换后的BIN文件：", "BIN file after conversion: "},
    {Msg::kSendConnect, "发送连接KYT设备指令", "Sending the connect command to the KYT device"},
    {Msg::kNoDevicePort, "未找到KYT串口设备", "No KYT serial device found"},
    {Msg::kOpenOk, "打开KYT串口设备成功", "KYT serial device opened"},
    {Msg::kOpenFailed, "打开KYT串口设备失败", "Cannot open the KYT serial device"},
    {Msg::kStart, "开始启动升级流程", "Starting the upgrade"},
    {Msg::kConnected, "KYT设备连接成功!!!", "KYT device connected!!!"},
    {Msg::kBadParameter, "错误的参数", "Wrong parameters"},
    {Msg::kErasing, "KYT设备正在擦除FLASH", "The KYT device is erasing its FLASH"},
    {Msg::kEraseOk, "擦除FLASH......OK", "Erasing FLASH......OK"},
    {Msg::kUpgradeOk, "升级成功", "Upgrade successful"},
    // Followed by the version word as text.
    {Msg::kBootVersion, "Boot版本：", "Boot version: "},
    {Msg::kAppVersion, "APP版本：", "APP version: "},
    // Start upgrade with the link closed: the device would never hear the start
    // frame, so nothing is cleared and the user is told to connect first.
    {Msg::kPortClosed, "KYT串口设备未打开，请先连接设备",
     "The KYT serial device is not open; connect the device first"},
    {Msg::kPortFound, "找到KYT串口设备", "KYT serial device found"},
    {Msg::kPortGone, "KYT串设备断开", "KYT serial device disconnected"},
    {Msg::kPortDataError, "串口信息错误", "Serial port information error"},
    // The fetch (firmware/firmware_fetch.h).
    {Msg::kFetchBusy, "上一次获取最新固件尚未结束", "The previous fetch of the latest firmware has not ended yet"},
    {Msg::kFetchNotARepository, "固件文件夹不是git仓库，未获取最新固件",
     "The firmware folder is not a git repository; the latest firmware was not fetched"},
    {Msg::kFetchConfigUnreadable, "无法读取固件仓库的配置，未获取最新固件：",
     "Cannot read the firmware repository's configuration; the latest firmware was not fetched: "},
    // Around the list of keys that are not allowed.
    {Msg::kFetchForeignKeysHead, "固件仓库的配置含有不允许的设置（",
     "The firmware repository's configuration holds settings that are not allowed ("},
    {Msg::kFetchForeignKeysTail, "），未获取最新固件", "); the latest firmware was not fetched"},
    {Msg::kFetchMoreKeys, "等%zu项", ", %zu in all"},
    // Before kFetchForeignKeysTail: a remote address that a clone does not
    // write, or what the .git folder holds that a clone does not make.
    {Msg::kFetchForeignUrlHead, "固件仓库的远程地址不是克隆所写的形式（",
     "The firmware repository's remote address is not of a form that a clone writes ("},
    {Msg::kFetchForeignGitHead, "固件仓库的.git文件夹含有克隆不会生成的内容（",
     "The firmware repository's .git folder holds what a clone does not make ("},
    {Msg::kGitEntryLink, "是符号链接", " is a symbolic link"},
    {Msg::kGitEntryHardLink, "是硬链接", " is a hard link"},
    {Msg::kGitEntrySpecial, "不是文件或文件夹", " is neither a file nor a folder"},
    {Msg::kGitEntryUnreadable, "无法读取", " cannot be read"},
    {Msg::kFetchFilterHead, "git配置中的过滤器无法关闭（",
     "A filter of the git configuration cannot be switched off ("},
    {Msg::kListSeparator, "，", ", "},
    {Msg::kFetchUpdated, "获取最新固件完成：固件已更新", "Latest firmware fetched: the firmware was updated"},
    {Msg::kFetchUpToDate, "获取最新固件完成：已是最新", "Latest firmware fetched: already up to date"},
    {Msg::kFetchFailed, "获取最新固件失败：", "Fetching the latest firmware failed: "},
    // Around a detail quoted from elsewhere (git's error, the system's reason).
    {Msg::kDetailHead, "（", " ("},
    {Msg::kDetailTail, "）", ")"},
    {Msg::kGitNotStarted, "无法运行git", "cannot run git"},
    {Msg::kGitAbnormal, "git异常结束", "git ended abnormally"},
    {Msg::kGitExitCode, "git退出码%zu", "git exit status %zu"},
    {Msg::kPullNotFastForward, "不能快进：本地与远程的提交已分叉",
     "not a fast-forward: the local and the remote commits have diverged"},
    {Msg::kPullNoRemote, "无法连接远程仓库（网络不通或仓库地址无效）",
     "cannot reach the remote repository (no network, or a wrong address)"},
    {Msg::kPullLocalChanges, "固件文件夹中的改动会被覆盖", "changes in the firmware folder would be overwritten"},
    {Msg::kPullNoUpstream, "当前分支没有对应的远程分支", "the current branch has no remote branch"},
    {Msg::kPullOtherOwner, "固件仓库属于其他用户", "the firmware repository belongs to another user"},
    {Msg::kPullNotARepository, "固件文件夹不是git仓库", "the firmware folder is not a git repository"},
    // The window's watch over a transfer (protocol/host_run.h).
    {Msg::kFirmwareLine, "升级固件APP版本：", "Upgrading to APP version: "},
    {Msg::kFirmwareVersionMissing, "未找到", "none found"},
    {Msg::kFirmwareFile, "，文件：", ", file: "},
    {Msg::kFirmwareFileReloaded, "，文件（已改变，已重新加载）：", ", file (changed, loaded again): "},
    {Msg::kDeviceSilent, "KYT设备%zu秒无应答，升级尚未完成",
     "The KYT device has not answered for %zu s; the upgrade is not complete"},
    {Msg::kDeviceAnswersAgain, "KYT设备恢复应答，升级继续", "The KYT device answers again; the upgrade goes on"},
    {Msg::kDeviceLost, "KYT设备已拔出", "The KYT device was unplugged"},
    {Msg::kUpgradeNotCompleted, "升级未完成，设备固件不完整",
     "The upgrade did not complete; the device's firmware is incomplete"},
    {Msg::kQuitQuestion, "正在升级，退出将使设备固件不完整。确定退出？",
     "An upgrade is running; quitting now leaves the device's firmware incomplete. Quit?"},
    {Msg::kFileTooLong, "固件文件超过%zuMiB，只读取了前%zuMiB",
     "The firmware file is longer than %zu MiB; only its first %zu MiB were read"},
    // The address as the device sees it, then the lines of the two records.
    {Msg::kDifferentBytes, "地址0x%08zX的数据在第%zu行和第%zu行不一致",
     "Address 0x%08zX is given different bytes on lines %zu and %zu"},
    // The window's own lines (dialog/dialog_logic.h).
    {Msg::kDisconnected, "已断开KYT串口设备", "Disconnected from the KYT serial device"},
    {Msg::kFilesChangedDuringTransfer, "固件文件已更新，升级结束后请刷新固件列表",
     "The firmware files changed; refresh the firmware list when the upgrade has ended"},
    // Followed by the record file's path and the system's reason in detail marks.
    {Msg::kRecordFailed, "无法写入升级记录：", "Cannot write the upgrade record: "},
};
constexpr bool OneRowPerMessageInOrder() {
  if (std::size(kTexts) != static_cast<std::size_t>(Msg::kCount)) return false;
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (kTexts[i].msg != static_cast<Msg>(i)) return false;
  }
  return true;
}
static_assert(OneRowPerMessageInOrder(), "kTexts has one row per Msg, in order");

std::atomic<Language> gLanguage{Language::kChinese};

}  // namespace

void SetLanguage(Language language) {
  gLanguage.store(language, std::memory_order_relaxed);
}

Language CurrentLanguage() {
  return gLanguage.load(std::memory_order_relaxed);
}

const char* Text(Msg msg) {
  const Texts& t = kTexts[static_cast<std::size_t>(msg)];
  return CurrentLanguage() == Language::kEnglish ? t.english : t.chinese;
}

Language LanguageForLocale(std::string_view locale) {
  const std::string_view language = locale.substr(0, locale.find_first_of("_-.@"));
  if (language.empty() || language == "C" || language == "POSIX" || language == "zh") {
    return Language::kChinese;
  }
  return Language::kEnglish;
}

}  // namespace kyt
