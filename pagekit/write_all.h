// SPDX-License-Identifier: MIT
// Writing a whole text to a descriptor.
#pragma once

#include <string_view>

namespace pagekit {

// Writes all of bytes, looping over partial writes and retrying interrupted
// ones, in pieces the system takes at once. Returns 0, or the system error
// that stopped it (EIO for a write that stored nothing).
int WriteAll(int fd, std::string_view bytes);

}  // namespace pagekit
