/* The byte and string routines that the string class and the compiler call, for the build with
   a static C++ runtime. Every symbol the launcher imports is bound when it is loaded, each one a
   lookup through the libraries' symbol tables at every start; these few are cheaper to carry.
   The texts they see are paths and environment values, so plain loops serve. Compiled without
   the optimisation that would turn such loops back into calls of these very functions. */

#include <stddef.h>
#include <stdint.h>

#define HIDDEN __attribute__((visibility("hidden")))

/* A machine word that may sit at any address and alias anything. */
typedef size_t __attribute__((may_alias, aligned(1))) unaligned_word;

#ifdef TARVIN_ALIGNED_WORDS
/* The target's baseline promises no fast access to a word at an unaligned address: the compiler
   builds each such access from single bytes, and hardware that has no unaligned access at all
   traps to have it emulated. So memcpy, which does nearly all of a launch's copying (memmove
   hands it every pair of ranges that do not overlap), moves words only where they are aligned:
   the destination is brought to a word boundary byte by byte, and a source that is then still
   unaligned is read as the aligned words that hold it, whose bytes are shifted into place. Every
   word read holds at least one byte of the source, so no read reaches a page the source does not
   touch. */
typedef size_t __attribute__((may_alias)) aligned_word;

HIDDEN void* memcpy(void* destination, const void* source, size_t size) {
  unsigned char* to = destination;
  const unsigned char* from = source;
  const size_t word = sizeof(size_t);
  if (size >= 2 * word) {
    for (; (uintptr_t)to % word != 0; --size) *to++ = *from++;
    const size_t offset = (uintptr_t)from % word;
    if (offset == 0) {
      for (; size >= word; size -= word, to += word, from += word)
        *(aligned_word*)to = *(const aligned_word*)from;
    } else {
      const unsigned first_bits = 8 * (unsigned)offset, second_bits = 8 * (unsigned)(word - offset);
      const aligned_word* in = (const aligned_word*)(from - offset);
      size_t first = *in++;
      for (; size >= word; size -= word, to += word, from += word) {
        const size_t second = *in++;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        *(aligned_word*)to = first >> first_bits | second << second_bits;
#else
        *(aligned_word*)to = first << first_bits | second >> second_bits;
#endif
        first = second;
      }
    }
  }
  while (size-- > 0) *to++ = *from++;
  return destination;
}
#else
HIDDEN void* memcpy(void* destination, const void* source, size_t size) {
  unsigned char* to = destination;
  const unsigned char* from = source;
  if (size >= sizeof(size_t)) {
    /* Whole words, and then the range's last word, which may cover bytes copied already: the
       ranges of memcpy never overlap, so those get the same values again. */
    const size_t last = size - sizeof(size_t);
    for (size_t at = 0; at < last; at += sizeof(size_t))
      *(unaligned_word*)(to + at) = *(const unaligned_word*)(from + at);
    *(unaligned_word*)(to + last) = *(const unaligned_word*)(from + last);
    return destination;
  }
  while (size-- > 0) *to++ = *from++;
  return destination;
}
#endif

HIDDEN void* memmove(void* destination, const void* source, size_t size) {
  unsigned char* to = destination;
  const unsigned char* from = source;
  if (to >= from + size || from >= to + size) return memcpy(destination, source, size);
  /* Overlapping: word by word only while a word's store cannot reach the bytes still to be read,
     which takes the ranges a word apart; the rest byte by byte, in the direction that reads each
     byte before it is overwritten. */
  const size_t word = sizeof(size_t);
  if (to < from) {
    size_t at = 0;
    if ((size_t)(from - to) >= word)
      for (; at + word <= size; at += word) *(unaligned_word*)(to + at) = *(const unaligned_word*)(from + at);
    for (; at < size; ++at) to[at] = from[at];
  } else {
    if ((size_t)(to - from) >= word)
      for (; size >= word; size -= word)
        *(unaligned_word*)(to + size - word) = *(const unaligned_word*)(from + size - word);
    while (size-- > 0) to[size] = from[size];
  }
  return destination;
}

HIDDEN void* memset(void* destination, int value, size_t size) {
  unsigned char* to = destination;
  while (size-- > 0) *to++ = (unsigned char)value;
  return destination;
}

HIDDEN int memcmp(const void* left, const void* right, size_t size) {
  const unsigned char* a = left;
  const unsigned char* b = right;
  /* Equal words are passed over whole; the first difference is then found byte by byte. */
  for (; size >= sizeof(size_t); size -= sizeof(size_t), a += sizeof(size_t), b += sizeof(size_t))
    if (*(const unaligned_word*)a != *(const unaligned_word*)b) break;
  for (; size > 0; --size, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

HIDDEN void* memchr(const void* data, int value, size_t size) {
  /* The C signature hands back a writable pointer into what may be read-only data. */
  for (size_t i = 0; i < size; ++i)
    if (((const unsigned char*)data)[i] == (unsigned char)value) return (char*)(uintptr_t)data + i;
  return NULL;
}

HIDDEN size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

HIDDEN int strcmp(const char* left, const char* right) {
  const unsigned char* a = (const unsigned char*)left;
  const unsigned char* b = (const unsigned char*)right;
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}
