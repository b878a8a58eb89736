// The DOS facts shared by the kernel and the media below it: error codes,
// attribute bits, the formats of removable media and the kinds of drive.
#pragma once

#include <cstdint>

namespace pc {

// DOS error codes as INT 21h returns them in AX with the carry flag set.
namespace dos_error {
constexpr std::uint16_t INVALID_FUNCTION = 1;
constexpr std::uint16_t FILE_NOT_FOUND = 2;
constexpr std::uint16_t PATH_NOT_FOUND = 3;
constexpr std::uint16_t TOO_MANY_OPEN_FILES = 4;
constexpr std::uint16_t ACCESS_DENIED = 5;
constexpr std::uint16_t INVALID_HANDLE = 6;
constexpr std::uint16_t INVALID_ACCESS = 12;
constexpr std::uint16_t INVALID_DRIVE = 15;
constexpr std::uint16_t NOT_SAME_DEVICE = 17;
constexpr std::uint16_t NO_MORE_FILES = 18;
constexpr std::uint16_t WRITE_PROTECTED = 19;
constexpr std::uint16_t NOT_READY = 21;
constexpr std::uint16_t FILE_EXISTS = 80;
}  // namespace dos_error

// DOS file attribute bits.
namespace dos_attr {
constexpr std::uint8_t READ_ONLY = 0x01;
constexpr std::uint8_t HIDDEN = 0x02;
constexpr std::uint8_t SYSTEM = 0x04;
constexpr std::uint8_t VOLUME_LABEL = 0x08;
constexpr std::uint8_t DIRECTORY = 0x10;
constexpr std::uint8_t ARCHIVE = 0x20;
}  // namespace dos_attr

// What a removable medium holds: usable data bytes, cluster size, root entries
// (0: no limit on root entries).
struct MediumFormat {
    std::uint64_t data_bytes;
    std::uint32_t cluster_bytes;
    std::uint32_t root_entries;
};
constexpr MediumFormat FORMAT_360K{362496, 1024, 112};
constexpr MediumFormat FORMAT_720K{730112, 1024, 112};
constexpr MediumFormat FORMAT_1200K{1213952, 512, 224};
constexpr MediumFormat FORMAT_1440K{1457664, 512, 224};
// As mformat lays them out: 80 tracks of 21 sectors (the distribution
// format), and of 36 (2.88M drives).
constexpr MediumFormat FORMAT_1680K{1702400, 512, 224};
constexpr MediumFormat FORMAT_2880K{2931712, 1024, 240};
// A fixed disk given a byte capacity counts in clusters of this size, without a root limit.
constexpr std::uint32_t HDD_CLUSTER_BYTES = 512;

enum class DriveKind { floppy, hdd, net };

}  // namespace pc
