// The texts of the log lines and boxes that the core writes, in the program's
// own language (Chinese) and in English. Front ends choose the language once,
// at start-up, before any other work.
#pragma once

#include <string_view>

namespace kyt {

enum class Language { kChinese, kEnglish };

enum class Msg {
  kNoFirmwareChosen,
  kFetching,
  kNoWorkDirFetch,
  kNoWorkDirScan,
  kTooManyFiles,
  kFileOpenFailed,
  kBaseAddress,
  kHexParsed,
  kNoBootVersion,
  kNoAppVersion,
  kWrongFirmware,
  kBinReport,
  kSendConnect,
  kNoDevicePort,
  kOpenOk,
  kOpenFailed,
  kStart,
  kConnected,
  kBadParameter,
  kErasing,
  kEraseOk,
  kUpgradeOk,
  kBootVersion,
  kAppVersion,
  kPortClosed,
  kPortFound,
  kPortGone,
  kPortDataError,
  kFetchBusy,
  kFetchNotARepository,
  kFetchConfigUnreadable,
  kFetchForeignKeysHead,
  kFetchForeignKeysTail,
  kFetchMoreKeys,
  kFetchForeignUrlHead,
  kFetchForeignGitHead,
  kGitEntryLink,
  kGitEntryHardLink,
  kGitEntrySpecial,
  kGitEntryUnreadable,
  kFetchFilterHead,
  kListSeparator,
  kFetchUpdated,
  kFetchUpToDate,
  kFetchFailed,
  kDetailHead,
  kDetailTail,
  kGitNotStarted,
  kGitAbnormal,
  kGitExitCode,
  kPullNotFastForward,
  kPullNoRemote,
  kPullLocalChanges,
  kPullNoUpstream,
  kPullOtherOwner,
  kPullNotARepository,
  kFirmwareLine,
  kFirmwareVersionMissing,
  kFirmwareFile,
  kFirmwareFileReloaded,
  kDeviceSilent,
  kDeviceAnswersAgain,
  kDeviceLost,
  kUpgradeNotCompleted,
  kQuitQuestion,
  kFileTooLong,
  kDifferentBytes,
  kDisconnected,
  kFilesChangedDuringTransfer,
  kRecordFailed,
  kCount,
};

// The language of Text(); Chinese until set.
void SetLanguage(Language language);
[[nodiscard]] Language CurrentLanguage();

// The message in the current language: UTF-8, static, never null. Texts with
// "%zu" (or "%08zX" for an address) are printf formats for the numbers that
// the message names, each a std::size_t.
[[nodiscard]] const char* Text(Msg msg);

// The language for a locale name such as "zh_CN.UTF-8", "en_US" or "C", or
// a Windows one such as "zh-CN": Chinese for Chinese locales and for C/POSIX
// (servers, CI, scripts), English for any other language.
[[nodiscard]] Language LanguageForLocale(std::string_view locale);

}  // namespace kyt
