// SPDX-License-Identifier: MIT
// A rewrite in place that another writer may cross unseen: on a served file
// system (a share, NFS, a FUSE view such as sshfs or bindfs) the lock that
// makes runs take turns may hold in one view or on one machine alone. There
// the page is read back from the server once it is flushed and compared
// with what was written; a page that another writer crossed is written
// again, a few times after pauses of random length, so that a run never
// ends exit 0 unless its whole page is there when it ends.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "descriptor.h"
#include "platform.h"

namespace pagekit::linuxos {

// Where served, the page at path (the file that status describes, open for
// the rewrite) opened for reading it back, before a byte of it is
// overwritten; elsewhere none. A page that cannot be read back there is not
// rewritten: EFCreateError with refusedBy, the directory's refusal.
FileDescriptor OpenToReadBack(const std::string& path, const struct stat& status, bool served,
                              int refusedBy);

// Once the rewrite of written from page is flushed: where readBack is open,
// the page is read back past the client's cache and compared with page
// (asked again for its bytes); one that another writer crossed is written
// through written again, truncated and flushed, up to three times, and
// where it is still crossed EFCreateError (EBUSY) says so. A failed write
// raises EWriteError. Interrupts wait until it returns.
void ConfirmRewrite(int written, const FileDescriptor& readBack, const std::string& path,
                    const platform::PageBytes& page);

// The bytes of the complete file fd of size bytes, as a page's bytes.
platform::PageBytes BytesOfFile(int fd, std::uint64_t size);

}  // namespace pagekit::linuxos
