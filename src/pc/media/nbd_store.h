// Emulators' hard-disk files (VHD, qcow2, VMDK, VDI) as the bytes of an
// image. Their formats are read and written by qemu-nbd, which the program
// starts itself for each such file on a socket in a private directory of its
// own and stops when the image is closed; the bytes go over NBD (libnbd).
// Every write is in the file's own format before it returns, so another
// program (qemu-img check, an emulator) finds the file whole after any DOS
// call, and a kill of the launcher loses nothing that a call had finished.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pc/media/image_store.h"

namespace pc::media {

struct DiskFormat {
    const char* qemu_name;  // qemu's name of the format: qcow2, vpc, vmdk, vdi
    const char* name;       // for messages: qcow2, VHD (dynamic), VHD (fixed), VMDK, VDI
};

// The emulator disk format of the file open on `fd`, known by content: the
// magic bytes at its start, or a VHD footer in its last sector. nullopt for
// anything else (a raw image among it).
std::optional<DiskFormat> detect_disk_format(int fd);

// Why no disk of such a format can be served here (qemu-nbd is missing:
// the message names the package), or empty.
std::string nbd_server_missing();

// Starts qemu-nbd on the file and connects to it. nullptr and the reason in
// `why` when qemu-nbd is missing, refuses the file (another program uses it,
// it is damaged) or does not answer. `writable` false: served read-only.
std::unique_ptr<ImageStore> open_nbd_image(const std::string& path, const DiskFormat& format,
                                           bool writable, std::string& why);

}  // namespace pc::media
