/*
 * Holds the user-visible messages in Chinese and English and picks one by the current language.
 * Text uses the Msg value directly as an index into the table, which a compile-time check keeps in
 * the enum's order. The language is one setting for the whole process, Chinese until SetLanguage
 * is called.
 */
#include "common/messages.h"

#include <atomic>
#include <cstddef>
#include <iterator>

namespace kyt {
namespace {

// Both texts of a row need the same printf conversions in the same order, as the two %zu of
// kTooManyFiles show, because the caller does not know which one it gets.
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
};
constexpr bool OneRowPerMessageInOrder() {
  // The loop alone would accept a table that lacks its last rows, and Text would then read past
  // the end.
  if (std::size(kTexts) != static_cast<std::size_t>(Msg::kCount)) return false;
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (kTexts[i].msg != static_cast<Msg>(i)) return false;
  }
  return true;
}
static_assert(OneRowPerMessageInOrder(), "kTexts has one row per Msg, in order");

// Atomic so that one thread may set it while others read. Relaxed order is enough because no other
// data is published with it; the texts are constants.
std::atomic<Language> gLanguage{Language::kChinese};

}  // namespace

void SetLanguage(Language language) {
  gLanguage.store(language, std::memory_order_relaxed);
}

Language CurrentLanguage() {
  return gLanguage.load(std::memory_order_relaxed);
}

// Msg::kCount has no row and must not be passed. The result is a string literal, so it stays valid
// after the language changes.
const char* Text(Msg msg) {
  const Texts& t = kTexts[static_cast<std::size_t>(msg)];
  return CurrentLanguage() == Language::kEnglish ? t.english : t.chinese;
}

Language LanguageForLocale(std::string_view locale) {
  // Keeps the part before territory, encoding or modifier: "zh_CN.UTF-8" gives "zh", "C.UTF-8"
  // gives "C" and "en_US" gives "en". Without a separator the whole name is kept.
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  // A locale that names no language counts as Chinese, the same as the default; any other language
  // gets English.
  if (language.empty() || language == "C" || language == "POSIX" || language == "zh") {
    return Language::kChinese;
  }
  return Language::kEnglish;
}

}  // namespace kyt
