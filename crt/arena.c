/* malloc, realloc and free for the launcher's own code in the musl build, so that they bind
   inside the program: musl's are three more symbols to look up at every start, and their first
   use sets up more than a launch ever allocates. Hidden, so that musl's own calls (dlopen, the
   resolver's) keep musl's allocator; nothing allocated by one is ever freed by the other, since
   the launcher frees only what it allocated itself.

   A launch is short and allocates little: paths, a few lines, the names of one directory. Blocks
   come in power-of-two sizes from 16 bytes to 32 KiB, each with a 16-byte header that holds its
   size, cut from 64 KiB chunks (the first one in .bss, which costs the file nothing); a freed
   block goes on the free list of its size and is handed out again. Larger blocks get a mapping
   of their own, returned to the kernel when freed. A spin lock keeps the lists whole: a resolver
   thread may write through the launcher's error writer while another does. */

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#define HIDDEN __attribute__((visibility("hidden")))

enum {
  header_size = 16,
  smallest = 16,
  size_classes = 12, /* 16 bytes to 32 KiB */
  chunk_size = 64 * 1024,
};
#define LARGEST ((size_t)smallest << (size_classes - 1))

/* 32-bit ARM's kernel takes the offset in pages, through the call of its own number. */
#ifdef SYS_mmap2
#define MAP_CALL SYS_mmap2
#else
#define MAP_CALL SYS_mmap
#endif

struct block {
  size_t size; /* what the caller may use */
  struct block* next_free;
};

static _Alignas(16) unsigned char first_chunk[chunk_size];
static unsigned char* chunk_next = first_chunk;
static unsigned char* chunk_end = first_chunk + chunk_size;
static struct block* free_lists[size_classes];
static volatile char busy;

static void lock(void) {
  while (__atomic_test_and_set(&busy, __ATOMIC_ACQUIRE)) {
  }
}

static void unlock(void) { __atomic_clear(&busy, __ATOMIC_RELEASE); }

static void* map(size_t size) {
  long got = syscall(MAP_CALL, 0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if ((unsigned long)got > -4096ul) {
    errno = ENOMEM;
    return NULL;
  }
  return (void*)got;
}

static void* payload(struct block* b) { return (unsigned char*)b + header_size; }

enum { word_bits = (int)sizeof(unsigned long) * 8, smallest_bits = 4 /* 16 bytes */ };

/* The size class that holds size bytes, 1 to LARGEST: 16 => 0, 17 => 1, 32 => 1, 33 => 2. */
static int class_of(size_t size) {
  if (size <= smallest) return 0;
#ifdef TARVIN_NO_CLZ
  /* Without an instruction for it, counting the leading zeros is a call of libgcc's routine, which
     looks them up in a table; doubling from the second class up is fewer steps for the sizes of a
     launch, a few hundred bytes at most. */
  int index = 1;
  for (size_t capacity = 2 * smallest; capacity < size; capacity *= 2) ++index;
  return index;
#else
  return word_bits - __builtin_clzl((unsigned long)(size - 1)) - smallest_bits;
#endif
}

static struct block* block_of(void* p) { return (struct block*)((unsigned char*)p - header_size); }

HIDDEN void* malloc(size_t size) {
  if (size > LARGEST) {
    if (size > (size_t)-1 / 2) {
      errno = ENOMEM;
      return NULL;
    }
    const size_t page = 4096;
    size_t mapped = (size + header_size + page - 1) & ~(page - 1);
    struct block* b = map(mapped);
    if (b == NULL) return NULL;
    b->size = mapped - header_size;
    return payload(b);
  }
  const int index = class_of(size);
  const size_t capacity = (size_t)smallest << index;
  lock();
  struct block* b = free_lists[index];
  if (b != NULL) {
    free_lists[index] = b->next_free;
  } else {
    if ((size_t)(chunk_end - chunk_next) < header_size + capacity) {
      unsigned char* chunk = map(chunk_size);
      if (chunk == NULL) {
        unlock();
        return NULL;
      }
      chunk_next = chunk;
      chunk_end = chunk + chunk_size;
    }
    b = (struct block*)chunk_next;
    chunk_next += header_size + capacity;
    b->size = capacity;
  }
  unlock();
  return payload(b);
}

HIDDEN void free(void* p) {
  if (p == NULL) return;
  struct block* b = block_of(p);
  if (b->size > LARGEST) {
    syscall(SYS_munmap, b, b->size + header_size);
    return;
  }
  const int index = class_of(b->size);
  lock();
  b->next_free = free_lists[index];
  free_lists[index] = b;
  unlock();
}

HIDDEN void* realloc(void* p, size_t size) {
  if (p == NULL) return malloc(size);
  const size_t old_size = block_of(p)->size;
  if (size <= old_size) return p;
  void* grown = malloc(size);
  if (grown == NULL) return NULL;
  memcpy(grown, p, old_size);
  free(p);
  return grown;
}
