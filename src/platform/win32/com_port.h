// A Windows COM port, as the device needs it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kyt::platform {

// "\\.\COM<n>" for "COM<n>", the form that also opens COM10 and above;
// any other name is passed on unchanged.
[[nodiscard]] std::wstring ComDevicePath(const std::string& portName);

// One COM port, opened exclusively at 115200 baud, 8 data bits, no parity,
// 1 stop bit, binary, no flow control, DTR on, with driver queues of 10,240
// bytes each way. Reads and writes are overlapped, so one thread may wait
// in Read while another writes; Open and Close belong to one thread.
class ComPort {
 public:
  ComPort();
  ~ComPort();
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  // Opens `portName` ("COM3"), closing any port open before. On failure
  // returns false with the system's reason in *error.
  [[nodiscard]] bool Open(const std::string& portName, std::string* error);
  void Close();
  [[nodiscard]] bool IsOpen() const { return handle_ != nullptr; }
  // Of the last Open that failed: the system's error code (a GetLastError
  // value), and whether the name opened but is no serial port (a file, NUL)
  // that refused the line settings.
  [[nodiscard]] unsigned long lastOpenError() const { return openError_; }
  [[nodiscard]] bool lastOpenNotSerial() const { return notSerial_; }

  // Writes all of `bytes`, waiting at most `timeoutMs` for them to leave.
  // False, with the reason, when they did not all go out.
  [[nodiscard]] bool Write(std::span<const uint8_t> bytes, int timeoutMs, std::string* error);

  // Waits up to `timeoutMs` for bytes and returns as soon as any arrived:
  // how many were read, 0 when none came (or CancelRead ended the wait),
  // -1 when the port failed, which means the device is gone (reason in
  // *error).
  [[nodiscard]] std::ptrdiff_t Read(std::span<uint8_t> buffer, int timeoutMs, std::string* error);

  // Ends a Read waiting in another thread at once, and every Read after
  // it until the port is opened again.
  void CancelRead();
  [[nodiscard]] bool cancelRequested() const { return cancelled_.load(); }

 private:
  void* handle_ = nullptr;      // HANDLE of the port
  void* readEvent_ = nullptr;   // manual-reset events of the overlapped reads
  void* writeEvent_ = nullptr;  // and writes
  std::atomic<bool> cancelled_{false};
  unsigned long openError_ = 0;
  bool notSerial_ = false;
};

}  // namespace kyt::platform
