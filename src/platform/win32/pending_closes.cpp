// On Windows no close is pending: the COM stream cancels what is under way
// and the port's handle closes at once (com_stream.cpp), so the program's
// end has nothing to wait for.
#include "platform/pending_closes.h"

namespace kyt::platform {

struct PendingCloses::State {};

PendingCloses::PendingCloses() = default;

PendingCloses::~PendingCloses() = default;

}  // namespace kyt::platform
