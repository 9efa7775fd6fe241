// SPDX-License-Identifier: MIT
// The room that Linux's own block quotas (ext4, XFS and the others with
// quotactl) leave a file: its owner's, its group's and its project's.
#pragma once

#include <cstdint>

namespace pagekit::linuxos {

// Whether the quotas over the file that fd has open let it hold size bytes,
// all in blocks of its own (written whole from its start), beside the blocks
// it holds already. True where no quota limits this run, and where one
// cannot be read (no quotas there, another's quota, a kernel without
// quotactl_fd): only a page sure not to fit is refused.
bool QuotasTake(int fd, std::uint64_t size);

}  // namespace pagekit::linuxos
