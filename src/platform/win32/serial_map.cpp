#include "platform/win32/serial_map.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

// Longer names or data than this are no serial port's; such a value is
// passed over.
constexpr std::size_t kMaxUnits = 32768;

}  // namespace

std::vector<SerialMapEntry> ReadSerialMap() {
  std::vector<SerialMapEntry> entries;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return entries;
  }
  DWORD maxName = 0;
  DWORD maxData = 0;
  if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                         &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
    ::RegCloseKey(key);
    return entries;
  }
  // Room for the longest name and data with their terminators, so that no
  // value is cut: every entry is read whole or, if the key changes under
  // the reading, read again at its size.
  std::vector<wchar_t> name(maxName + 1);
  std::vector<wchar_t> data(maxData / sizeof(wchar_t) + 2);
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size());
    DWORD dataBytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
    const LONG r = ::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(data.data()), &dataBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r == ERROR_MORE_DATA && data.size() < kMaxUnits) {
      name.resize(name.size() * 2 + 256);
      data.resize(data.size() * 2 + 256);
      --i;  // the same value again, with room for it
      continue;
    }
    if (r != ERROR_SUCCESS) continue;
    // The data as a string up to its first zero unit, whether or not the
    // registry stored a terminator.
    const std::size_t units = dataBytes / sizeof(wchar_t);
    std::wstring_view text(data.data(), units);
    text = text.substr(0, text.find(L'\0'));
    entries.push_back({Narrow({name.data(), nameLen}), Narrow(text)});
  }
  ::RegCloseKey(key);
  return entries;
}

SerialMapWatch::SerialMapWatch() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) return;
  key_ = key;
  // Manual-reset: a look at it (a waiter's) leaves it set until Arm.
  event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event_ != nullptr) Arm();
}

SerialMapWatch::~SerialMapWatch() {
  if (key_ != nullptr) ::RegCloseKey(static_cast<HKEY>(key_));
  if (event_ != nullptr) ::CloseHandle(static_cast<HANDLE>(event_));
}

void SerialMapWatch::Arm() {
  ::ResetEvent(static_cast<HANDLE>(event_));
  armed_ = ::RegNotifyChangeKeyValue(static_cast<HKEY>(key_), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                     static_cast<HANDLE>(event_), TRUE) == ERROR_SUCCESS;
}

}  // namespace kyt::platform
