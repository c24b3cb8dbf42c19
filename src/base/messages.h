// The texts of the log lines and boxes that the core writes, in each of the
// program's languages (base/language_list.h). The language is a value:
// front ends choose it at start-up and give it to what they build (the event
// log carries it to the core's texts).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kyt {

enum class Language {
#define KYT_LANGUAGE(enumerator, ...) enumerator,
#include "base/language_list.h"
#undef KYT_LANGUAGE
};

inline constexpr std::size_t kLanguageCount = 0
#define KYT_LANGUAGE(...) +1
#include "base/language_list.h"
#undef KYT_LANGUAGE
    ;

// The program's own language: its texts are written in it.
inline constexpr Language kOwnLanguage = Language{};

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
  kFirmwareFolderMissing,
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
  kImageSameAsDevice,
  kImageOlderThanDevice,
  kDeviceSilent,
  kDeviceAnswersAgain,
  kEraseTooLong,
  kDeviceLost,
  kUpgradeNotCompleted,
  kNeverAsked,
  kQuitQuestion,
  kFileTooLong,
  kDifferentBytes,
  kDisconnected,
  kFilesChangedDuringTransfer,
  kRecordFailed,
  kFileCheckFailed,
  kCount,
};

// The message in `language`: UTF-8, static, never null. Texts with "%zu" (or
// "%08zX" for an address) are printf formats for the numbers that the
// message names, each a std::size_t.
[[nodiscard]] const char* Text(Language language, Msg msg);

// The language for a locale name such as "zh_CN.UTF-8", "zh_TW", "en_US" or
// "C", or a Windows one such as "zh-CN" or "zh-Hant-TW", by the list's
// locale, script and regions: Simplified Chinese for Chinese locales of the
// mainland and Singapore and for C/POSIX (servers, CI, scripts), Traditional
// Chinese for Taiwan, Hong Kong and Macau or where the locale names the
// script, English for any language the program does not have.
[[nodiscard]] Language LanguageForLocale(std::string_view locale);

// The language kytflash's --lang names: its option value or its id ("zh",
// "en", "zh-Hant"; "zh-Hans"); none for any other.
[[nodiscard]] std::optional<Language> LanguageForOption(std::string_view value);

// The --lang values, in the list's order, joined by `separator`: "zh|en|zh-Hant".
[[nodiscard]] std::string LanguageOptions(std::string_view separator);

// The --lang values with the names of their languages, one a line, each
// indented by two spaces; no line end after the last.
[[nodiscard]] std::string LanguageOptionsHelp();

// The language's id ("zh-Hans", "en", "zh-Hant").
[[nodiscard]] std::string_view LanguageId(Language language);

}  // namespace kyt
