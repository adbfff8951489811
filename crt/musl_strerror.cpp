// strerror in glibc's wording, for the musl build: the launcher's messages carry the text of an
// error number ("failed to open: Too many levels of symbolic links."), and musl words many of
// them differently ("Symbolic link loop"). The numbers are the kernel's, the same for glibc and
// musl on every architecture we build for; a number glibc has no text for reads as it does there,
// "Unknown error N". The launcher never changes the locale, so glibc's texts are the C locale's.

#include <cstddef>

#define HIDDEN __attribute__((visibility("hidden")))

namespace {

#define ERROR_TEXTS(X)                                       \
  X(0, "Success")                                            \
  X(1, "Operation not permitted")                            \
  X(2, "No such file or directory")                          \
  X(3, "No such process")                                    \
  X(4, "Interrupted system call")                            \
  X(5, "Input/output error")                                 \
  X(6, "No such device or address")                          \
  X(7, "Argument list too long")                             \
  X(8, "Exec format error")                                  \
  X(9, "Bad file descriptor")                                \
  X(10, "No child processes")                                \
  X(11, "Resource temporarily unavailable")                  \
  X(12, "Cannot allocate memory")                            \
  X(13, "Permission denied")                                 \
  X(14, "Bad address")                                       \
  X(15, "Block device required")                             \
  X(16, "Device or resource busy")                           \
  X(17, "File exists")                                       \
  X(18, "Invalid cross-device link")                         \
  X(19, "No such device")                                    \
  X(20, "Not a directory")                                   \
  X(21, "Is a directory")                                    \
  X(22, "Invalid argument")                                  \
  X(23, "Too many open files in system")                     \
  X(24, "Too many open files")                               \
  X(25, "Inappropriate ioctl for device")                    \
  X(26, "Text file busy")                                    \
  X(27, "File too large")                                    \
  X(28, "No space left on device")                           \
  X(29, "Illegal seek")                                      \
  X(30, "Read-only file system")                             \
  X(31, "Too many links")                                    \
  X(32, "Broken pipe")                                       \
  X(33, "Numerical argument out of domain")                  \
  X(34, "Numerical result out of range")                     \
  X(35, "Resource deadlock avoided")                         \
  X(36, "File name too long")                                \
  X(37, "No locks available")                                \
  X(38, "Function not implemented")                          \
  X(39, "Directory not empty")                               \
  X(40, "Too many levels of symbolic links")                 \
  X(42, "No message of desired type")                        \
  X(43, "Identifier removed")                                \
  X(44, "Channel number out of range")                       \
  X(45, "Level 2 not synchronized")                          \
  X(46, "Level 3 halted")                                    \
  X(47, "Level 3 reset")                                     \
  X(48, "Link number out of range")                          \
  X(49, "Protocol driver not attached")                      \
  X(50, "No CSI structure available")                        \
  X(51, "Level 2 halted")                                    \
  X(52, "Invalid exchange")                                  \
  X(53, "Invalid request descriptor")                        \
  X(54, "Exchange full")                                     \
  X(55, "No anode")                                          \
  X(56, "Invalid request code")                              \
  X(57, "Invalid slot")                                      \
  X(59, "Bad font file format")                              \
  X(60, "Device not a stream")                               \
  X(61, "No data available")                                 \
  X(62, "Timer expired")                                     \
  X(63, "Out of streams resources")                          \
  X(64, "Machine is not on the network")                     \
  X(65, "Package not installed")                             \
  X(66, "Object is remote")                                  \
  X(67, "Link has been severed")                             \
  X(68, "Advertise error")                                   \
  X(69, "Srmount error")                                     \
  X(70, "Communication error on send")                       \
  X(71, "Protocol error")                                    \
  X(72, "Multihop attempted")                                \
  X(73, "RFS specific error")                                \
  X(74, "Bad message")                                       \
  X(75, "Value too large for defined data type")             \
  X(76, "Name not unique on network")                        \
  X(77, "File descriptor in bad state")                      \
  X(78, "Remote address changed")                            \
  X(79, "Can not access a needed shared library")            \
  X(80, "Accessing a corrupted shared library")              \
  X(81, ".lib section in a.out corrupted")                   \
  X(82, "Attempting to link in too many shared libraries")   \
  X(83, "Cannot exec a shared library directly")             \
  X(84, "Invalid or incomplete multibyte or wide character") \
  X(85, "Interrupted system call should be restarted")       \
  X(86, "Streams pipe error")                                \
  X(87, "Too many users")                                    \
  X(88, "Socket operation on non-socket")                    \
  X(89, "Destination address required")                      \
  X(90, "Message too long")                                  \
  X(91, "Protocol wrong type for socket")                    \
  X(92, "Protocol not available")                            \
  X(93, "Protocol not supported")                            \
  X(94, "Socket type not supported")                         \
  X(95, "Operation not supported")                           \
  X(96, "Protocol family not supported")                     \
  X(97, "Address family not supported by protocol")          \
  X(98, "Address already in use")                            \
  X(99, "Cannot assign requested address")                   \
  X(100, "Network is down")                                  \
  X(101, "Network is unreachable")                           \
  X(102, "Network dropped connection on reset")              \
  X(103, "Software caused connection abort")                 \
  X(104, "Connection reset by peer")                         \
  X(105, "No buffer space available")                        \
  X(106, "Transport endpoint is already connected")          \
  X(107, "Transport endpoint is not connected")              \
  X(108, "Cannot send after transport endpoint shutdown")    \
  X(109, "Too many references: cannot splice")               \
  X(110, "Connection timed out")                             \
  X(111, "Connection refused")                               \
  X(112, "Host is down")                                     \
  X(113, "No route to host")                                 \
  X(114, "Operation already in progress")                    \
  X(115, "Operation now in progress")                        \
  X(116, "Stale file handle")                                \
  X(117, "Structure needs cleaning")                         \
  X(118, "Not a XENIX named type file")                      \
  X(119, "No XENIX semaphores available")                    \
  X(120, "Is a named type file")                             \
  X(121, "Remote I/O error")                                 \
  X(122, "Disk quota exceeded")                              \
  X(123, "No medium found")                                  \
  X(124, "Wrong medium type")                                \
  X(125, "Operation canceled")                               \
  X(126, "Required key not available")                       \
  X(127, "Key has expired")                                  \
  X(128, "Key has been revoked")                             \
  X(129, "Key was rejected by service")                      \
  X(130, "Owner died")                                       \
  X(131, "State not recoverable")                            \
  X(132, "Operation not possible due to RF-kill")            \
  X(133, "Memory page has hardware error")

struct numbered_text {
  int number;
  const char* text;
};

constexpr numbered_text error_texts[] = {
#define X(number, text) {number, text},
    ERROR_TEXTS(X)
#undef X
};

// The texts are some 3 KiB, a tenth of a template, for a line that only a failure prints. So they
// are kept packed, at no cost to a launch that prints none: every text, NUL-terminated, in the
// order of the numbers (an empty one for a number without a text), the most frequent pair of
// adjacent symbols then replaced by a new symbol, and again, as long as a pair is frequent enough
// to pay for its entry; a symbol of 128 or more stands for the pair in its entry of the table, the
// others are characters. Packed here by the compiler, which keeps the texts above readable and
// the only ones to edit: it takes the 3,113 bytes of texts to some 1,850, table included.
constexpr std::size_t first_pair = 128;
constexpr std::size_t pair_limit = 256 - first_pair;
constexpr std::size_t room = 4096;

struct packing {
  unsigned char pairs[pair_limit][2] = {};
  std::size_t pair_count = 0;
  unsigned char data[room] = {};
  std::size_t size = 0;
  std::size_t longest = 0;  // the longest text, in characters
};

constexpr packing pack() {
  packing p;
  unsigned char data[room] = {};
  std::size_t size = 0;
  int number = 0;
  for (const numbered_text& entry : error_texts) {
    for (; number < entry.number; ++number) data[size++] = 0;
    std::size_t length = 0;
    for (const char* c = entry.text; *c != '\0'; ++c, ++length) data[size++] = static_cast<unsigned char>(*c);
    data[size++] = 0;
    if (length > p.longest) p.longest = length;
    ++number;
  }
  // Each round replaces the pairs the last one chose and counts the pairs of what it leaves, then
  // chooses the most frequent few that share no symbol, so that their replacements cannot meet.
  // (One pair a round would pack some 20 bytes better, at four times the compiler's work.) A count
  // is kept with the round it is of, so that none is ever cleared.
  constexpr std::size_t pairs_a_round = 4;
  unsigned counts[256 * 256] = {};
  unsigned seen[room] = {};
  std::size_t chosen = 0;
  for (unsigned round = 1;; ++round) {
    bool starts_pair[256] = {};
    for (std::size_t k = p.pair_count - chosen; k < p.pair_count; ++k) starts_pair[p.pairs[k][0]] = true;
    std::size_t seen_count = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
      unsigned char c = data[i];
      if (starts_pair[c] && i + 1 < size) {
        for (std::size_t k = p.pair_count - chosen; k < p.pair_count; ++k) {
          if (p.pairs[k][0] == c && p.pairs[k][1] == data[i + 1]) {
            c = static_cast<unsigned char>(first_pair + k);
            ++i;
            break;
          }
        }
      }
      data[kept++] = c;
      if (kept < 2 || c == 0 || data[kept - 2] == 0) continue;
      const unsigned key = data[kept - 2] * 256u + c;
      if (counts[key] / 65536 != round) {
        counts[key] = round * 65536;
        seen[seen_count++] = key;
      }
      ++counts[key];
    }
    size = kept;
    bool taken[256] = {};
    chosen = 0;
    for (; chosen < pairs_a_round && p.pair_count < pair_limit; ++chosen, ++p.pair_count) {
      unsigned best = 0;
      unsigned best_count = 0;
      for (std::size_t k = 0; k < seen_count; ++k) {
        const unsigned key = seen[k];
        const unsigned count = counts[key] % 65536;
        if (count > best_count && !taken[key / 256] && !taken[key % 256]) {
          best = key;
          best_count = count;
        }
      }
      // An entry of the table takes two bytes, so a pair must stand in three places to save any.
      if (best_count < 3) break;
      taken[best / 256] = taken[best % 256] = true;
      p.pairs[p.pair_count][0] = static_cast<unsigned char>(best / 256);
      p.pairs[p.pair_count][1] = static_cast<unsigned char>(best % 256);
    }
    if (chosen == 0) break;
  }
  for (std::size_t i = 0; i < size; ++i) p.data[i] = data[i];
  p.size = size;
  return p;
}

constexpr packing packing_done = pack();

// What the template carries: the table and the packed texts, nothing of the room around them.
struct packed_texts {
  unsigned char pairs[packing_done.pair_count][2];
  unsigned char data[packing_done.size];
};

constexpr packed_texts trim() {
  packed_texts t{};
  for (std::size_t i = 0; i < packing_done.pair_count; ++i) {
    t.pairs[i][0] = packing_done.pairs[i][0];
    t.pairs[i][1] = packing_done.pairs[i][1];
  }
  for (std::size_t i = 0; i < packing_done.size; ++i) t.data[i] = packing_done.data[i];
  return t;
}

constexpr packed_texts texts = trim();

// Room for the longest text and for "Unknown error -2147483648". The launcher prints one text
// before it asks for the next, on one thread, which is all that strerror promises anyway.
char text[64];
static_assert(packing_done.longest < sizeof text);

// Writes what symbol stands for at out, and returns the end. A pair's first half is unpacked by
// recursion, as deep as pairs are nested (a few levels), its second in the loop.
char* unpack(unsigned symbol, char* out) {
  while (symbol >= first_pair) {
    const unsigned char* const pair = texts.pairs[symbol - first_pair];
    out = unpack(pair[0], out);
    symbol = pair[1];
  }
  *out = static_cast<char>(symbol);
  return out + 1;
}

// Written from its end back, so that each digit goes where it stays.
char* unknown_text(int number) {
  static constexpr char prefix[] = "Unknown error ";
  char* at = text + sizeof text - 1;
  *at = '\0';
  unsigned magnitude = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
  do {
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) *--at = '-';
  for (std::size_t i = sizeof prefix - 1; i-- > 0;) *--at = prefix[i];
  return at;
}

}  // namespace

extern "C" HIDDEN char* strerror(int number) {
  if (number < 0) return unknown_text(number);
  const unsigned char* at = texts.data;
  const unsigned char* const end = texts.data + sizeof texts.data;
  for (int skipped = 0; skipped < number; ++skipped) {
    while (*at != 0) ++at;
    if (++at == end) return unknown_text(number);
  }
  if (*at == 0) return unknown_text(number);
  char* out = text;
  for (; *at != 0; ++at) out = unpack(*at, out);
  *out = '\0';
  return text;
}
