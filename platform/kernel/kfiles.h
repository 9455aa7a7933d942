// What the engine's file routines and its module services share: kernel
// names resolved below the file root, and errno as a kernel status.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/kernel.h"

namespace zkkernel {

// The path below the root a kernel name stands for; nothing when refused.
std::optional<std::string> RelativePath(std::u16string_view name);
// open(2) of a kernel name below the root (O_CLOEXEC added); -1 with errno
// set, EINVAL for a refused name, EXDEV for one leaving the root.
int OpenKernelFile(std::u16string_view name, int flags, mode_t mode);
// The root directory itself (O_PATH).
int OpenKernelRoot();
// Removes the named file if it still is the file given by device and inode.
bool UnlinkKernelFile(std::u16string_view name, dev_t device, ino_t inode);
NTSTATUS StatusOfErrno(int error);

}  // namespace zkkernel
