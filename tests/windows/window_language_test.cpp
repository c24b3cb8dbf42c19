// The window's languages: its strings and dialog templates looked up in
// each, and the choice by the user's interface language, which
// window_language_test.sh sets through wine and names in KYT_UI_LANGUAGE
// ("zh" for Simplified Chinese, "zh-Hant" for Traditional, "en" for English).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "base/messages.h"
#include "platform/win32/wide_text.h"
#include "win/resource.h"
#include "win/window_language.h"

namespace kyt {
namespace {

using platform::Narrow;

const LANGID kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const LANGID kTraditional = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);

LocalResources In(LANGID language) { return LocalResources(::GetModuleHandleW(nullptr), language); }

TEST(LocalResourcesTest, StringsComeInTheLanguageAsked) {
  const struct {
    LANGID language;
    UINT id;
    const char* text;
  } cases[] = {
      {kChinese, IDS_ABOUTBOX, "关于 kyt-duvazevude(&A)..."},
      {kChinese, IDS_FIRMWARE_PLACEHOLDER, "<可用的固件版本列表>"},
      {kEnglish, IDS_ABOUTBOX, "&About kyt-duvazevude..."},
      {kEnglish, IDS_FIRMWARE_PLACEHOLDER, "<Available firmware versions>"},
      {kTraditional, IDS_ABOUTBOX, "關於 kyt-duvazevude(&A)..."},
      {kTraditional, IDS_FIRMWARE_PLACEHOLDER, "<可用的韌體版本清單>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Narrow(In(c.language).String(c.id)), c.text);
  }
}

TEST(LocalResourcesTest, MissingStringIsEmpty) {
  // A free place in a block that has strings, and a block that has none.
  EXPECT_EQ(In(kEnglish).String(IDS_FIRMWARE_PLACEHOLDER + 1), L"");
  EXPECT_EQ(In(kEnglish).String(IDS_ABOUTBOX - 1), L"");
  EXPECT_EQ(In(kChinese).String(4000), L"");
}

TEST(LocalResourcesTest, LanguageNotCarriedFallsBackToOneThatIs) {
  const std::wstring about = In(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)).String(IDS_ABOUTBOX);
  EXPECT_TRUE(about == In(kChinese).String(IDS_ABOUTBOX) || about == In(kEnglish).String(IDS_ABOUTBOX) ||
              about == In(kTraditional).String(IDS_ABOUTBOX))
      << Narrow(about);
}

// What the About box shows when it opens, read from inside it.
struct Shown {
  std::string caption;
  std::string button;
};

INT_PTR CALLBACK ReadAndClose(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_INITDIALOG) return FALSE;
  auto* shown = reinterpret_cast<Shown*>(lParam);
  wchar_t text[64] = {};
  ::GetWindowTextW(hwnd, text, 64);
  shown->caption = Narrow(text);
  ::GetDlgItemTextW(hwnd, IDOK, text, 64);
  shown->button = Narrow(text);
  ::EndDialog(hwnd, 7);
  return TRUE;
}

TEST(LocalResourcesTest, DialogsRunFromTheLanguagesTemplate) {
  const struct {
    LANGID language;
    Shown want;
  } cases[] = {
      {kChinese, {"关于 kyt-duvazevude", "确定"}},
      {kEnglish, {"About kyt-duvazevude", "OK"}},
      {kTraditional, {"關於 kyt-duvazevude", "確定"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.caption);
    Shown shown;
    EXPECT_EQ(In(c.language).RunDialog(IDD_ABOUTBOX, nullptr, ReadAndClose, reinterpret_cast<LPARAM>(&shown)), 7);
    EXPECT_EQ(shown.caption, c.want.caption);
    EXPECT_EQ(shown.button, c.want.button);
  }
  EXPECT_EQ(In(kEnglish).RunDialog(4000, nullptr, ReadAndClose, 0), -1);  // no such template
}

TEST(WindowLanguageTest, UserInterfaceLanguageChoosesTheWindowsLanguage) {
  const char* expected = std::getenv("KYT_UI_LANGUAGE");
  ASSERT_NE(expected, nullptr) << "run through window_language_test.sh";
  const struct {
    const char* name;
    Language language;
    LANGID resources;
    const char* upgradeOk;
  } languages[] = {
      {"zh", Language::kSimplifiedChinese, kChinese, "升级成功"},
      {"zh-Hant", Language::kTraditionalChinese, kTraditional, "升級成功"},
      {"en", Language::kEnglish, kEnglish, "Upgrade successful"},
  };
  const auto* want = std::find_if(std::begin(languages), std::end(languages),
                                  [&](const auto& l) { return std::string(l.name) == expected; });
  ASSERT_NE(want, std::end(languages)) << expected;
  EXPECT_EQ(UseUserInterfaceLanguage(), want->language);
  EXPECT_EQ(ResourceLanguage(want->language), want->resources);
  EXPECT_STREQ(Text(want->language, Msg::kUpgradeOk), want->upgradeOk);
}

}  // namespace
}  // namespace kyt
