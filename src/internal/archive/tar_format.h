// The layout of a ustar header block, shared by the tar writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::archive::tar {

inline constexpr size_t kBlockSize = 512;

struct Field {
  size_t offset;
  size_t size;
};

inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
inline constexpr Field kChecksum{148, 8};
inline constexpr Field kType{156, 1};
inline constexpr Field kLinkname{157, 100};
inline constexpr Field kMagic{257, 6};
inline constexpr Field kVersion{263, 2};
inline constexpr Field kUname{265, 32};
inline constexpr Field kGname{297, 32};
inline constexpr Field kDevMajor{329, 8};
inline constexpr Field kDevMinor{337, 8};
inline constexpr Field kPrefix{345, 155};

inline constexpr char kTypeRegular = '0';
inline constexpr char kTypeHardLink = '1';
inline constexpr char kTypeSymlink = '2';
inline constexpr char kTypeChar = '3';
inline constexpr char kTypeBlock = '4';
inline constexpr char kTypeFolder = '5';
inline constexpr char kTypeFifo = '6';
inline constexpr char kTypePax = 'x';
inline constexpr char kTypePaxGlobal = 'g';
inline constexpr char kTypeGnuLongName = 'L';
inline constexpr char kTypeGnuLongLink = 'K';

// The header's checksum: the sum of its bytes with the checksum field taken
// as blanks, unsigned (as written) and signed (as some old writers made it).
inline void Checksums(const char* block, int64_t& unsigned_sum, int64_t& signed_sum) {
  // Every byte summed in one plain loop (which the compiler vectorises), the
  // field's own bytes then replaced by blanks.
  uint32_t u = 0;
  int32_t s = 0;
  for (size_t i = 0; i < kBlockSize; ++i) {
    u += static_cast<unsigned char>(block[i]);
    s += static_cast<signed char>(block[i]);
  }
  for (size_t i = kChecksum.offset; i < kChecksum.offset + kChecksum.size; ++i) {
    u += ' ' - static_cast<unsigned char>(block[i]);
    s += ' ' - static_cast<signed char>(block[i]);
  }
  unsigned_sum = u;
  signed_sum = s;
}

}  // namespace quorvel::archive::tar
