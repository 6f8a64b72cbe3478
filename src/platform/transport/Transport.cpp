#include "platform/transport/Transport.h"

namespace transport {

// Out of line: the one place the class's vtable is emitted.
Transport::~Transport() = default;

} // namespace transport
