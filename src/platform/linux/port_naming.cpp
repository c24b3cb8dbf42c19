// How Linux names the device's ports: ttyACM<n> under /dev (cdc_acm).
#include "platform/port_naming.h"

namespace kyt::platform {

const char* const kDevicePortPattern = "ttyACM<n>";
const char* const kPortExample = "/dev/ttyACM0 or ttyACM0";

}  // namespace kyt::platform
