/*
 * Holds the program's messages in every language and decides which language to use. Two constant
 * tables carry it all: kTexts, indexed by message and then by language, and kLanguages, generated
 * from the shared language list. Both are indexed directly by enum value, so static_asserts check
 * their order when the program is compiled and the lookups need no search. A locale name is first
 * split into language, script and region, then matched against kLanguages; a command line value is
 * compared with the option and id of each entry. Nothing here changes at run time.
 */
#include "base/messages.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace kyt {
namespace {

// One column per language of base/language_list.h, in its order.
struct Texts {
  Msg msg;
  // A row with too few texts still compiles as an initializer, the rest being null pointers, which
  // OneRowPerMessageInOrder rejects. Some texts are printf formats: kNeverAsked takes a count and
  // then an offset, and a translation must keep the same conversions in the same order, because
  // one argument list has to suit whichever column is chosen. The compile-time check does not
  // compare them.
  std::array<const char*, kLanguageCount> text;
};

// The catalogue: one row per Msg, in the enum's order; the columns are
// Simplified Chinese (the program's own), English, Traditional Chinese, one
// text a line.
// clang-format off
constexpr Texts kTexts[] = {
    {Msg::kNoFirmwareChosen,
     {"当前选择无效，没有找到固件文件",
      "Invalid selection: no firmware file found",
      "目前選擇無效，沒有找到韌體檔案"}},
    {Msg::kFetching,
     {"正在获取最新固件......",
      "Fetching the latest firmware......",
      "正在取得最新韌體......"}},
    {Msg::kNoWorkDirFetch,
     {"无法读取当前目录，未获取最新固件",
      "Cannot read the current folder; the latest firmware was not fetched",
      "無法讀取目前的資料夾，未取得最新韌體"}},
    {Msg::kNoWorkDirScan,
     {"无法读取当前目录，未搜索固件文件夹",
      "Cannot read the current folder; the firmware folder was not searched",
      "無法讀取目前的資料夾，未搜尋韌體資料夾"}},
    {Msg::kTooManyFiles,
     {"固件文件超过%zu个，只列出前%zu个",
      "More than %zu firmware files; only the first %zu are listed",
      "韌體檔案超過%zu個，只列出前%zu個"}},
    {Msg::kFileOpenFailed,
     {"文件打开失败",
      "Cannot open the file",
      "檔案開啟失敗"}},
    {Msg::kBaseAddress,
     {"HEX文件的基地址:",
      "Base address of the HEX file:",
      "HEX檔案的基底位址:"}},
    {Msg::kHexParsed,
     {"HEX文件解析完成",
      "HEX file decoded",
      "HEX檔案解析完成"}},
    {Msg::kNoBootVersion,
     {"未找到Bootloader版本",
      "No bootloader version found",
      "未找到Bootloader版本"}},
    {Msg::kNoAppVersion,
     {"未找到APP版本",
      "No APP version found",
      "未找到APP版本"}},
    {Msg::kWrongFirmware,
     {"错误的固件",
      "Wrong firmware",
      "錯誤的韌體"}},
    {Msg::kBinReport,
     {"转换后的BIN文件：",
      "BIN file after conversion: ",
      "轉換後的BIN檔案："}},
    {Msg::kSendConnect,
     {"发送连接KYT设备指令",
      "Sending the connect command to the KYT device",
      "傳送連線KYT裝置指令"}},
    {Msg::kNoDevicePort,
     {"未找到KYT串口设备",
      "No KYT serial device found",
      "未找到KYT序列埠裝置"}},
    {Msg::kOpenOk,
     {"打开KYT串口设备成功",
      "KYT serial device opened",
      "開啟KYT序列埠裝置成功"}},
    {Msg::kOpenFailed,
     {"打开KYT串口设备失败",
      "Cannot open the KYT serial device",
      "開啟KYT序列埠裝置失敗"}},
    {Msg::kStart,
     {"开始启动升级流程",
      "Starting the upgrade",
      "開始啟動升級流程"}},
    {Msg::kConnected,
     {"KYT设备连接成功!!!",
      "KYT device connected!!!",
      "KYT裝置連線成功!!!"}},
    {Msg::kBadParameter,
     {"错误的参数",
      "Wrong parameters",
      "錯誤的參數"}},
    {Msg::kErasing,
     {"KYT设备正在擦除FLASH",
      "The KYT device is erasing its FLASH",
      "KYT裝置正在抹除FLASH"}},
    {Msg::kEraseOk,
     {"擦除FLASH......OK",
      "Erasing FLASH......OK",
      "抹除FLASH......OK"}},
    {Msg::kUpgradeOk,
     {"升级成功",
      "Upgrade successful",
      "升級成功"}},
    // Followed by the version word as text.
    {Msg::kBootVersion,
     {"Boot版本：",
      "Boot version: ",
      "Boot版本："}},
    {Msg::kAppVersion,
     {"APP版本：",
      "APP version: ",
      "APP版本："}},
    // Start upgrade with the link closed: the device would never hear the start
    // frame, so nothing is cleared and the user is told to connect first.
    {Msg::kPortClosed,
     {"KYT串口设备未打开，请先连接设备",
      "The KYT serial device is not open; connect the device first",
      "KYT序列埠裝置未開啟，請先連線裝置"}},
    {Msg::kPortFound,
     {"找到KYT串口设备",
      "KYT serial device found",
      "找到KYT序列埠裝置"}},
    {Msg::kPortGone,
     {"KYT串设备断开",
      "KYT serial device disconnected",
      "KYT序列埠裝置已中斷連線"}},
    {Msg::kPortDataError,
     {"串口信息错误",
      "Serial port information error",
      "序列埠資訊錯誤"}},
    // The fetch (firmware/firmware_fetch.h).
    {Msg::kFetchBusy,
     {"上一次获取最新固件尚未结束",
      "The previous fetch of the latest firmware has not ended yet",
      "上一次取得最新韌體尚未結束"}},
    {Msg::kFetchNotARepository,
     {"固件文件夹不是git仓库，未获取最新固件",
      "The firmware folder is not a git repository; the latest firmware was not fetched",
      "韌體資料夾不是git儲存庫，未取得最新韌體"}},
    // Followed by the folder's path.
    {Msg::kFirmwareFolderMissing,
     {"未找到固件文件夹：",
      "No firmware folder found: ",
      "未找到韌體資料夾："}},
    {Msg::kFetchConfigUnreadable,
     {"无法读取固件仓库的配置，未获取最新固件：",
      "Cannot read the firmware repository's configuration; the latest firmware was not fetched: ",
      "無法讀取韌體儲存庫的設定，未取得最新韌體："}},
    // Around the list of keys that are not allowed.
    {Msg::kFetchForeignKeysHead,
     {"固件仓库的配置含有不允许的设置（",
      "The firmware repository's configuration holds settings that are not allowed (",
      "韌體儲存庫的設定含有不允許的設定值（"}},
    {Msg::kFetchForeignKeysTail,
     {"），未获取最新固件",
      "); the latest firmware was not fetched",
      "），未取得最新韌體"}},
    {Msg::kFetchMoreKeys,
     {"等%zu项",
      ", %zu in all",
      "等%zu項"}},
    // Before kFetchForeignKeysTail: a remote address that a clone does not
    // write, or what the .git folder holds that a clone does not make.
    {Msg::kFetchForeignUrlHead,
     {"固件仓库的远程地址不是克隆所写的形式（",
      "The firmware repository's remote address is not of a form that a clone writes (",
      "韌體儲存庫的遠端位址不是複製時寫入的形式（"}},
    {Msg::kFetchForeignGitHead,
     {"固件仓库的.git文件夹含有克隆不会生成的内容（",
      "The firmware repository's .git folder holds what a clone does not make (",
      "韌體儲存庫的.git資料夾含有複製時不會產生的內容（"}},
    {Msg::kGitEntryLink,
     {"是符号链接",
      " is a symbolic link",
      "是符號連結"}},
    {Msg::kGitEntryHardLink,
     {"是硬链接",
      " is a hard link",
      "是硬連結"}},
    {Msg::kGitEntrySpecial,
     {"不是文件或文件夹",
      " is neither a file nor a folder",
      "不是檔案或資料夾"}},
    {Msg::kGitEntryUnreadable,
     {"无法读取",
      " cannot be read",
      "無法讀取"}},
    {Msg::kFetchFilterHead,
     {"git配置中的过滤器无法关闭（",
      "A filter of the git configuration cannot be switched off (",
      "git設定中的篩選器無法關閉（"}},
    {Msg::kListSeparator,
     {"，",
      ", ",
      "，"}},
    {Msg::kFetchUpdated,
     {"获取最新固件完成：固件已更新",
      "Latest firmware fetched: the firmware was updated",
      "取得最新韌體完成：韌體已更新"}},
    {Msg::kFetchUpToDate,
     {"获取最新固件完成：已是最新",
      "Latest firmware fetched: already up to date",
      "取得最新韌體完成：已是最新"}},
    {Msg::kFetchFailed,
     {"获取最新固件失败：",
      "Fetching the latest firmware failed: ",
      "取得最新韌體失敗："}},
    // Around a detail quoted from elsewhere (git's error, the system's reason).
    {Msg::kDetailHead,
     {"（",
      " (",
      "（"}},
    {Msg::kDetailTail,
     {"）",
      ")",
      "）"}},
    {Msg::kGitNotStarted,
     {"无法运行git",
      "cannot run git",
      "無法執行git"}},
    {Msg::kGitAbnormal,
     {"git异常结束",
      "git ended abnormally",
      "git異常結束"}},
    {Msg::kGitExitCode,
     {"git退出码%zu",
      "git exit status %zu",
      "git結束代碼%zu"}},
    {Msg::kPullNotFastForward,
     {"不能快进：本地与远程的提交已分叉",
      "not a fast-forward: the local and the remote commits have diverged",
      "無法快轉：本機與遠端的提交已分岔"}},
    {Msg::kPullNoRemote,
     {"无法连接远程仓库（网络不通或仓库地址无效）",
      "cannot reach the remote repository (no network, or a wrong address)",
      "無法連線到遠端儲存庫（網路不通或儲存庫位址無效）"}},
    {Msg::kPullLocalChanges,
     {"固件文件夹中的改动会被覆盖",
      "changes in the firmware folder would be overwritten",
      "韌體資料夾中的變更會被覆寫"}},
    {Msg::kPullNoUpstream,
     {"当前分支没有对应的远程分支",
      "the current branch has no remote branch",
      "目前的分支沒有對應的遠端分支"}},
    {Msg::kPullOtherOwner,
     {"固件仓库属于其他用户",
      "the firmware repository belongs to another user",
      "韌體儲存庫屬於其他使用者"}},
    {Msg::kPullNotARepository,
     {"固件文件夹不是git仓库",
      "the firmware folder is not a git repository",
      "韌體資料夾不是git儲存庫"}},
    // The start of a transfer and the watch over it (protocol/host_run.h).
    {Msg::kFirmwareLine,
     {"升级固件APP版本：",
      "Upgrading to APP version: ",
      "升級韌體APP版本："}},
    {Msg::kFirmwareVersionMissing,
     {"未找到",
      "none found",
      "未找到"}},
    {Msg::kFirmwareFile,
     {"，文件：",
      ", file: ",
      "，檔案："}},
    {Msg::kFirmwareFileReloaded,
     {"，文件（已改变，已重新加载）：",
      ", file (changed, loaded again): ",
      "，檔案（已變更，已重新載入）："}},
    // On the line after the file's: the image is not newer than what the
    // device reported; followed by the device's version as text.
    {Msg::kImageSameAsDevice,
     {"所选固件与设备当前的APP版本相同：",
      "The chosen firmware has the application version the device runs now: ",
      "所選韌體與裝置目前的APP版本相同："}},
    {Msg::kImageOlderThanDevice,
     {"所选固件的APP版本比设备当前的旧，设备当前APP版本：",
      "The chosen firmware's application version is older than the device's: ",
      "所選韌體的APP版本比裝置目前的舊，裝置目前APP版本："}},
    {Msg::kDeviceSilent,
     {"KYT设备%zu秒无应答，升级尚未完成",
      "The KYT device has not answered for %zu s; the upgrade is not complete",
      "KYT裝置%zu秒無回應，升級尚未完成"}},
    {Msg::kDeviceAnswersAgain,
     {"KYT设备恢复应答，升级继续",
      "The KYT device answers again; the upgrade goes on",
      "KYT裝置恢復回應，升級繼續"}},
    {Msg::kEraseTooLong,
     {"KYT设备擦除FLASH已超过%zu秒，升级尚未完成",
      "The KYT device has been erasing its flash for more than %zu s; the upgrade is not complete",
      "KYT裝置擦除FLASH已超過%zu秒，升級尚未完成"}},
    {Msg::kDeviceLost,
     {"KYT设备已拔出",
      "The KYT device was unplugged",
      "KYT裝置已拔除"}},
    {Msg::kUpgradeNotCompleted,
     {"升级未完成，设备固件不完整",
      "The upgrade did not complete; the device's firmware is incomplete",
      "升級未完成，裝置韌體不完整"}},
    // The device reported its upgrade done: how many bytes of the image it
    // never asked for, and the offset of the first in the image.
    {Msg::kNeverAsked,
     {"设备报告升级完成，但从未请求固件的%zu字节，第一个位于偏移0x%08zX",
      "The device reported the upgrade done but never asked for %zu bytes of the firmware, the first at offset 0x%08zX",
      "裝置回報升級完成，但從未請求韌體的%zu位元組，第一個位於偏移0x%08zX"}},
    {Msg::kQuitQuestion,
     {"正在升级，退出将使设备固件不完整。确定退出？",
      "An upgrade is running; quitting now leaves the device's firmware incomplete. Quit?",
      "正在升級，結束程式將使裝置韌體不完整。確定結束？"}},
    {Msg::kFileTooLong,
     {"固件文件超过%zuMiB，只读取了前%zuMiB",
      "The firmware file is longer than %zu MiB; only its first %zu MiB were read",
      "韌體檔案超過%zuMiB，只讀取了前%zuMiB"}},
    // The address as the device sees it, then the lines of the two records.
    {Msg::kDifferentBytes,
     {"地址0x%08zX的数据在第%zu行和第%zu行不一致",
      "Address 0x%08zX is given different bytes on lines %zu and %zu",
      "位址0x%08zX的資料在第%zu行和第%zu行不一致"}},
    // The window's own lines (dialog/dialog_logic.h).
    {Msg::kDisconnected,
     {"已断开KYT串口设备",
      "Disconnected from the KYT serial device",
      "已中斷KYT序列埠裝置的連線"}},
    {Msg::kFilesChangedDuringTransfer,
     {"固件文件已更新，升级结束后请刷新固件列表",
      "The firmware files changed; refresh the firmware list when the upgrade has ended",
      "韌體檔案已更新，升級結束後請重新整理韌體清單"}},
    // Followed by the record file's path and the system's reason in detail marks.
    {Msg::kRecordFailed,
     {"无法写入升级记录：",
      "Cannot write the upgrade record: ",
      "無法寫入升級記錄："}},
    // Followed by the reason: both digests, or what is wrong with SHA256SUMS.
    {Msg::kFileCheckFailed,
     {"固件文件校验失败：",
      "The firmware file failed its check: ",
      "韌體檔案校驗失敗："}},
};
// clang-format on
constexpr bool OneRowPerMessageInOrder() {
  // Compared first, so that a missing or surplus row is caught even when the rows present are in
  // order.
  if (std::size(kTexts) != static_cast<std::size_t>(Msg::kCount)) return false;
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    // Text() uses the enum value as the row index, so two swapped rows would silently show the
    // wrong message. With this test they stop the build instead.
    if (kTexts[i].msg != static_cast<Msg>(i)) return false;
    for (const char* text : kTexts[i].text) {
      if (text == nullptr) return false;
    }
  }
  return true;
}
// When adding a message, put its row at the same position as its enumerator in Msg; otherwise this
// fails.
static_assert(OneRowPerMessageInOrder(),
              "kTexts has one row per Msg, in order, with a text in every language");

// The fields of the language list that are used here; the translation file and the Windows
// language codes are dropped by the macro below. Initialization goes by position, and all fields
// but the first have the same type, so a changed order here must be changed in the macro too: the
// compiler would accept two swapped strings.
struct LanguageEntry {
  Language language;
  std::string_view id;
  std::string_view option;
  std::string_view locale;
  std::string_view script;
  std::string_view regions;
  std::string_view name;
};

// The list is included inside the initializer, each of its lines becoming one element. The macro
// is undefined afterwards so that another use of the list can define its own.
constexpr LanguageEntry kLanguages[] = {
#define KYT_LANGUAGE(enumerator, id, option, locale, script, regions, translation, primary, sub, \
                     name)                                                                       \
  {Language::enumerator, id, option, locale, script, regions, name},
#include "base/language_list.h"
#undef KYT_LANGUAGE
};
// LanguageId() indexes kLanguages by enum value, and Text() uses the same value to pick a column,
// so the entries have to stand in enum order without gaps.
constexpr bool OneEntryPerLanguageInOrder() {
  if (std::size(kLanguages) != kLanguageCount) return false;
  for (std::size_t i = 0; i < std::size(kLanguages); ++i) {
    if (kLanguages[i].language != static_cast<Language>(i)) return false;
  }
  return true;
}
static_assert(OneEntryPerLanguageInOrder());

// The parts of a locale name: "zh_TW.UTF-8" is zh, region TW; "zh-Hant-TW"
// is zh, script Hant, region TW; "sr_RS@latin" is sr, region RS, modifier
// latin (a modifier of four letters is taken as the script).
struct LocaleParts {
  // The three parts are views into the string given to SplitLocale and are valid only as long as
  // it is. A part the name does not give stays empty.
  std::string_view language;
  std::string_view script;
  std::string_view region;
};

// ASCII letters only, whatever the process locale. An empty string passes, so the callers check
// the length as well.
bool IsLetters(std::string_view s) {
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Equality that ignores the case of ASCII letters, so "zh-hant-tw" matches as "zh-Hant-TW" does.
// Two empty strings are equal; a caller for whom an empty part means "not given" has to test for
// that first.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Works from the outside in: the modifier after '@' is cut off, then the character set after '.',
// and what is left is split at '_' or '-'. The modifier has to go first, because in
// "sr_RS.UTF-8@latin" it follows the character set and would be lost with it.
LocaleParts SplitLocale(std::string_view locale) {
  LocaleParts parts;
  std::string_view modifier;
  if (const std::size_t at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));  // the character set
  std::size_t start = 0;
  for (int field = 0; start <= locale.size(); ++field) {
    // A last field has no separator after it, and the search then gives npos; limiting it to the
    // size ends the loop, since start becomes size + 1. Without the limit, end + 1 would wrap to 0
    // and the loop would start over for ever.
    const std::size_t end = std::min(locale.find_first_of("_-", start), locale.size());
    const std::string_view part = locale.substr(start, end - start);
    if (field == 0) {
      parts.language = part;
    } else if (part.size() == 4 && IsLetters(part) && parts.script.empty() &&
               parts.region.empty()) {
      // Four letters count as a script only before a region has been seen. Four digits, as in
      // "de-1996", fail IsLetters and are taken as the region, which then matches no listed one.
      parts.script = part;
    } else if (parts.region.empty()) {
      parts.region = part;
    }
    start = end + 1;
  }
  // A script within the name wins over the modifier. "zh_CN@Hant" gets the script Hant this way,
  // while "latin" has five letters and is ignored.
  if (parts.script.empty() && modifier.size() == 4 && IsLetters(modifier)) parts.script = modifier;
  return parts;
}

// Compares whole words of the space-separated list. For "TW HK MO" and "HK", the first pass
// compares "TW" and removes three characters, and the second finds "HK". An empty list or an empty
// region gives false.
bool HasRegion(std::string_view regions, std::string_view region) {
  while (!regions.empty()) {
    const std::size_t end = std::min(regions.find(' '), regions.size());
    if (!region.empty() && SameLetters(regions.substr(0, end), region)) return true;
    // The last word has no space after it, so the removal is limited to what is left;
    // remove_prefix must not be given more than the size.
    regions.remove_prefix(std::min(end + 1, regions.size()));
  }
  return false;
}

}  // namespace

// Neither index is checked: msg must be below Msg::kCount and language one of the list's. The
// pointer is to a string literal, so it stays valid and must not be freed.
const char* Text(Language language, Msg msg) {
  return kTexts[static_cast<std::size_t>(msg)].text[static_cast<std::size_t>(language)];
}

// Walks the table once, returning at once on a matching script and otherwise remembering the first
// entry that fits by region and the first that lists no regions. "zh_TW.UTF-8" names no script:
// the Simplified entry is kept as plain, the Traditional one as byRegion, and byRegion wins.
// "zh_CN" matches no region and gets the plain entry, Simplified.
Language LanguageForLocale(std::string_view locale) {
  const LocaleParts parts = SplitLocale(locale);
  // The character set is already gone here, so "C.UTF-8" is caught as "C". This has to come before
  // the search, which would find no entry for these names and end with English.
  if (parts.language.empty() || parts.language == "C" || parts.language == "POSIX")
    return kOwnLanguage;
  // A script named picks the entry for it; else a region listed; else the
  // language's entry that lists no regions.
  const LanguageEntry* byRegion = nullptr;
  const LanguageEntry* plain = nullptr;
  for (const LanguageEntry& entry : kLanguages) {
    if (!SameLetters(entry.locale, parts.language)) continue;
    // The script outranks the region, so "zh-Hans-HK" gets Simplified Chinese although HK is
    // listed for Traditional. The test for an empty script is needed because the English entry has
    // "" there, which would otherwise equal a script that was not given.
    if (!parts.script.empty() && SameLetters(entry.script, parts.script)) return entry.language;
    if (byRegion == nullptr && HasRegion(entry.regions, parts.region)) byRegion = &entry;
    // A script that no entry names does not end the search: "en-Latn" still reaches the English
    // entry here.
    if (plain == nullptr && entry.regions.empty()) plain = &entry;
  }
  if (byRegion != nullptr) return byRegion->language;
  if (plain != nullptr) return plain->language;
  // The locale names a language that is not in the list, such as "fr_FR": English is used, not the
  // program's own language.
  return Language::kEnglish;
}

// The match is exact, including case: "zh" and "zh-Hans" both give Simplified Chinese, but "EN"
// gives nullopt, which leaves it to the caller to handle an unknown value.
std::optional<Language> LanguageForOption(std::string_view value) {
  for (const LanguageEntry& entry : kLanguages) {
    if (value == entry.option || value == entry.id) return entry.language;
  }
  return std::nullopt;
}

// Joins the option values in table order, with the separator only between them: with "|" the
// result is "zh|en|zh-Hant". The ids that LanguageForOption also takes are not listed.
std::string LanguageOptions(std::string_view separator) {
  std::string options;
  for (const LanguageEntry& entry : kLanguages) {
    if (!options.empty()) options += separator;
    options += entry.option;
  }
  return options;
}

// One indented line per language, with ",\n" between them and no line break after the last, so the
// caller decides what follows.
std::string LanguageOptionsHelp() {
  std::string help;
  for (const LanguageEntry& entry : kLanguages) {
    help += help.empty() ? "  " : ",\n  ";
    help += entry.option;
    // Pads the option to ten columns so that the names line up: "zh" gets 8 spaces and "zh-Hant"
    // 3. The limit of 9 leaves at least one space after a longer option and keeps the unsigned
    // subtraction from wrapping.
    help.append(10 - std::min<std::size_t>(entry.option.size(), 9), ' ');
    help += entry.name;
    if (entry.language == kOwnLanguage) help += " (the default)";
  }
  return help;
}

// Indexes without a check, relying on the order asserted for kLanguages.
std::string_view LanguageId(Language language) {
  return kLanguages[static_cast<std::size_t>(language)].id;
}

}  // namespace kyt
