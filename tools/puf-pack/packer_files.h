#pragma once
// The packer's file handling: inputs are read only from regular files of bounded size (a FIFO
// would hang the packer, a device never end, a huge sparse file exhaust memory), and outputs are
// replaced atomically through a temporary file of an unguessable name beside them, created
// exclusively so that nothing planted there is followed or written through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest input puf-pack reads: 256 MiB. An image is held in memory several times over while
// it is scrambled, and a firmware image is a few megabytes.
inline constexpr std::uint64_t kMaxPackerInputBytes = std::uint64_t{256} << 20;

// The content of the regular file at `path`, at most `limit` bytes (and never more than
// kMaxPackerInputBytes). False with a message naming the file in `error` otherwise.
bool ReadRegularFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& content,
                     std::string& error);

// Replaces `path` with the bytes: written to a new temporary file beside it, then renamed over
// it, so a failed run leaves neither a half-written output nor a temporary file. The new file
// gets the permissions of a newly created one (0666 less the umask). False with a message.
bool ReplaceFile(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error);
