#include "platform/win32/com_port.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

constexpr DWORD kQueueBytes = 10240;
// Longest sleep between two looks at the port while nothing arrives.
constexpr ULONGLONG kEventSliceMs = 10;

HANDLE H(void* p) { return static_cast<HANDLE>(p); }

}  // namespace

std::wstring ComDevicePath(const std::string& portName) {
  if (portName.size() > 3 && portName.compare(0, 3, "COM") == 0 &&
      std::all_of(portName.begin() + 3, portName.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return L"\\\\.\\" + Widen(portName);
  }
  return Widen(portName);
}

ComPort::ComPort()
    : readEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ComPort::~ComPort() {
  Close();
  ::CloseHandle(H(readEvent_));
  ::CloseHandle(H(writeEvent_));
}

bool ComPort::Open(const std::string& portName, std::string* error) {
  Close();
  openError_ = 0;
  notSerial_ = false;
  // No sharing: a port that another program holds cannot be opened, and
  // none can open this one while it is held here.
  const HANDLE h = ::CreateFileW(ComDevicePath(portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    openError_ = ::GetLastError();
    *error = SystemErrorText(openError_);
    return false;
  }
  // Past this point the name opened: a refusal of the settings means it
  // is no serial port.
  const auto fail = [&] {
    openError_ = ::GetLastError();
    notSerial_ = true;
    *error = SystemErrorText(openError_);
    ::CloseHandle(h);
    return false;
  };
  if (::GetFileType(h) != FILE_TYPE_CHAR) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return fail();
  }
  // The queue sizes are a request; a driver may keep its own.
  (void)::SetupComm(h, kQueueBytes, kQueueBytes);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return fail();
  dcb.BaudRate = CBR_115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(h, &dcb)) return fail();
  // A read returns at once with whatever is waiting, even nothing; Read
  // waits for the first byte with a receive event. Writes are bounded by
  // Write itself.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!::SetCommTimeouts(h, &timeouts)) return fail();
  if (!::SetCommMask(h, EV_RXCHAR)) return fail();
  (void)::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  handle_ = h;
  cancelled_.store(false);
  return true;
}

void ComPort::Close() {
  if (handle_ == nullptr) return;
  ::CancelIoEx(H(handle_), nullptr);
  ::CloseHandle(H(handle_));
  handle_ = nullptr;
}

bool ComPort::Write(std::span<const uint8_t> bytes, int timeoutMs, std::string* error) {
  if (handle_ == nullptr) {
    *error = SystemErrorText(ERROR_INVALID_HANDLE);
    return false;
  }
  if (bytes.empty()) return true;
  if (bytes.size() > INT_MAX) {
    *error = SystemErrorText(ERROR_INVALID_PARAMETER);
    return false;
  }
  OVERLAPPED ov{};
  ov.hEvent = H(writeEvent_);
  ::ResetEvent(ov.hEvent);
  DWORD written = 0;
  if (!::WriteFile(H(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &ov)) {
    if (::GetLastError() != ERROR_IO_PENDING) {
      *error = SystemErrorText(::GetLastError());
      return false;
    }
    if (::WaitForSingleObject(ov.hEvent, static_cast<DWORD>(std::max(timeoutMs, 0))) != WAIT_OBJECT_0) {
      // Stuck (nothing drains the line): give up on the frame.
      ::CancelIoEx(H(handle_), &ov);
    }
    if (!::GetOverlappedResult(H(handle_), &ov, &written, TRUE)) {
      const DWORD err = ::GetLastError();
      *error = SystemErrorText(err == ERROR_OPERATION_ABORTED ? WAIT_TIMEOUT : err);
      return false;
    }
  }
  if (written != bytes.size()) {
    *error = SystemErrorText(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

std::ptrdiff_t ComPort::Read(std::span<uint8_t> buffer, int timeoutMs, std::string* error) {
  if (handle_ == nullptr) {
    *error = SystemErrorText(ERROR_INVALID_HANDLE);
    return -1;
  }
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
  const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
  for (;;) {
    if (cancelled_.load()) return 0;
    // Whatever is waiting, at once: the port's read timeouts say so. Some
    // drivers (wine's among them) hold the read until the first byte
    // instead; it is then waited for up to the timeout.
    OVERLAPPED ov{};
    ov.hEvent = H(readEvent_);
    ::ResetEvent(ov.hEvent);
    DWORD got = 0;
    if (!::ReadFile(H(handle_), buffer.data(), want, &got, &ov)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_IO_PENDING) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD wait = static_cast<DWORD>(now < until ? std::min<ULONGLONG>(until - now, INFINITE - 1) : 0);
        if (::WaitForSingleObject(ov.hEvent, wait) != WAIT_OBJECT_0) ::CancelIoEx(H(handle_), &ov);
        // Bytes that came just before the cancel are kept.
        err = ::GetOverlappedResult(H(handle_), &ov, &got, TRUE) ? ERROR_SUCCESS : ::GetLastError();
        if (err == ERROR_OPERATION_ABORTED) return 0;  // timed out or cancelled
      }
      if (err != ERROR_SUCCESS) {
        *error = SystemErrorText(err);
        return -1;
      }
    }
    if (got > 0) return static_cast<std::ptrdiff_t>(got);
    const ULONGLONG now = ::GetTickCount64();
    if (now >= until) return 0;
    // Nothing yet: sleep until a byte arrives. The wait is cut into short
    // slices and the port read again after each, so that a driver whose
    // events come late (or never, as with some emulated ports) costs a
    // few milliseconds, not the whole timeout.
    DWORD events = 0;
    ov = OVERLAPPED{};
    ov.hEvent = H(readEvent_);
    ::ResetEvent(ov.hEvent);
    if (!::WaitCommEvent(H(handle_), &events, &ov)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) {
        *error = SystemErrorText(err);
        return -1;
      }
      const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(until - now, kEventSliceMs));
      if (::WaitForSingleObject(ov.hEvent, slice) != WAIT_OBJECT_0) ::CancelIoEx(H(handle_), &ov);
      DWORD ignored = 0;
      (void)::GetOverlappedResult(H(handle_), &ov, &ignored, TRUE);
    }
  }
}

void ComPort::CancelRead() {
  cancelled_.store(true);
  if (handle_ != nullptr) ::CancelIoEx(H(handle_), nullptr);
}

}  // namespace kyt::platform
