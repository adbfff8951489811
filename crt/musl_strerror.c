/* strerror in glibc's wording, for the musl build: the launcher's messages carry the text of an
   error number ("failed to open: Too many levels of symbolic links."), and musl words many of
   them differently ("Symbolic link loop"). The numbers are the kernel's, the same for glibc and
   musl on every architecture we build for; a number glibc has no text for reads as it does there,
   "Unknown error N". The launcher never changes the locale, so glibc's texts are the C locale's. */

#include <stddef.h>
#include <stdint.h>

/* Turns an error number into text by table lookup, with a formatted fallback. One macro list is
   expanded three times: into a struct with a char array for each text, into the initializer that
   fills those arrays, and into an array of offsets indexed by error number. strerror reads the
   offset for its argument and returns an address inside the struct, or calls unknown_text when the
   number is outside the array or its entry is 0. The fallback writes into one static buffer, so
   its result lasts only until the next number without a text, while pointers to listed texts stay
   valid. */
#define HIDDEN __attribute__((visibility("hidden")))

/* Every text in one block of read-only characters, found through 16-bit offsets: a table of
   pointers would cost each text a relocation at load time, and on 64-bit machines 32 bytes. */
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

/* The layout of the block: a char array for each listed text, one after another in list order.
   Char arrays need no alignment, so no padding comes between them. "Success" takes 8 bytes with
   its NUL, so text_1 begins at offset 8, and its 24 bytes put text_2 at offset 32. The whole block
   must stay below 64 KiB, because starts keeps its offsets in 16 bits. */
struct error_texts {
/* sizeof a string literal counts the terminating NUL, so each array holds its text as a complete C
   string. Pasting the number into the member's name gives the offset table something to refer to,
   and makes a number listed twice a compile error. */
#define X(number, text) char text_##number[sizeof text];
  ERROR_TEXTS(X)
#undef X
};

/* The initializer is positional: the first text goes to the first member, and so on. It fits
   because both come from the same list in the same order; a text added to the list reaches the
   struct, this object and the offsets together. */
static const struct error_texts texts = {
#define X(number, text) text,
    ERROR_TEXTS(X)
#undef X
};

/* One past each text's offset, so that 0 marks a number without a text. */
static const uint16_t starts[] = {
#define X(number, text) [number] = offsetof(struct error_texts, text_##number) + 1,
    ERROR_TEXTS(X)
#undef X
};

/* Room for "Unknown error -2147483648". The launcher prints one text before it asks for the next,
   on one thread, which is all that strerror promises anyway. */
static char unknown[32];

/* Builds the text for a number that has none, in the shared buffer: the prefix, a minus sign if
   needed, then the digits. For -41 the digits are collected as '1', '4' and written out in
   reverse, giving "Unknown error -41". There is no failure path and nothing for the caller to
   free. */
static const char* unknown_text(int number) {
  static const char prefix[] = "Unknown error ";
  /* Digits wait here least significant first, without a NUL. A 32-bit magnitude has at most ten
     digits, so twelve places suffice. */
  char digits[12];
  size_t count = 0;
  /* The negation is done in unsigned arithmetic, where it wraps, because negating the lowest int
     would overflow. For -2147483648 the conversion gives 2147483648, and 0u minus that is
     2147483648 again, the right magnitude. */
  unsigned magnitude = number < 0 ? 0u - (unsigned)number : (unsigned)number;
  /* The test comes after the body so that a magnitude of 0 would still yield one digit. */
  do {
    digits[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  /* From here at is the next free place in the buffer. The longest result is 14 characters of
     prefix, a sign, ten digits and the NUL, 26 bytes in all, so no bounds check is needed within
     the 32. */
  size_t at = 0;
  for (; prefix[at] != '\0'; ++at) unknown[at] = prefix[at];
  if (number < 0) unknown[at++] = '-';
  while (count > 0) unknown[at++] = digits[--count];
  /* The buffer may still hold the tail of a longer earlier result, so the end has to be marked
     each time. */
  unknown[at] = '\0';
  return unknown;
}

/* Hidden visibility keeps this definition from being exported by the linked module, while calls
   inside that module can bind to it directly. */
HIDDEN char* strerror(int number) {
  /* The range test comes before the lookup, so neither a negative number nor one past the highest
     listed is used as an index. The array ends at 133, so 134 gives 0 here without a read; 41 and
     58 are in range but not listed, and their entries are 0 because C zeroes elements without an
     initializer. For 1 the entry is 9, and taking 1 off again below leads to offset 8, "Operation
     not permitted". Number 0 has the entry 1, which keeps "Success" distinct from a gap. */
  size_t start = number >= 0 && (size_t)number < sizeof starts / sizeof starts[0] ? starts[number] : 0;
  /* The C signature hands back a writable pointer into read-only data. */
  return (char*)(uintptr_t)(start != 0 ? (const char*)&texts + start - 1 : unknown_text(number));
}
