/*
 * Reads the local wall clock once, so the four fields belong together.
 */
#include "platform/local_time.h"

#include <windows.h>

namespace kyt::platform {

LocalTime LocalTimeNow() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return {t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace kyt::platform
