// A TCG plugin for qemu-user that counts the guest instructions executed from exec to exit:
//
//   qemu-arm -plugin build/bench/libinsn-count.so,out=/tmp/count -L SYSROOT PROGRAM
//
// writes the total, in decimal and a newline, to /tmp/count when the guest exits; without out=
// it goes to qemu's log, which shows it with -d plugin (on standard error, or in the file of -D).
// Errors go to standard error whatever the log shows: a missing count must be explained.
//
// With blocks=FILE as well (arguments are separated by commas) it also writes, for every
// translated block, a line "EXECUTIONS INSTRUCTIONS FILE-OFFSET PATH": how often the block ran,
// its length, and where its first instruction lies in the file it was mapped from, which names
// the function offline through that file's symbol table, whatever address the loader chose. The
// guest's memory is the host's at a fixed distance, and qemu maps a guest's file mapping with
// the host's mmap of the same file, so the host's own /proc/self/maps names each block's file;
// it is read again whenever a block lies outside every mapping known so far (a library that was
// loaded since). A block in no file mapping (generated code, a segment qemu had to copy) gets
// the path "-" and its guest address in place of the offset.
//
// Each translation block gets an inline add of its instruction count, which qemu runs every time
// the block is entered, chained or not, so the sum is exact with no call out of the generated
// code. A block left early (a faulting load in its middle) would be counted whole; a launch that
// exits 0 has no such fault. The counter is not atomic: a launch runs one guest thread.
//
// Debian's qemu-user ships no plugin header, so the few declarations used are spelled out here,
// as qemu documents them for the plugin interface of version 1, the one qemu 7.2 takes.
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
void* qemu_plugin_insn_haddr(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

// qemu refuses a plugin whose version it does not support, before calling anything in it.
PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t executed;
static char* out_path;
static char* blocks_path;

// One translation of a block. A block translated again (its code mapped anew, or qemu's cache
// flushed) gets a record of its own; the reader adds them up.
struct block {
  uint64_t executions;
  uint64_t offset;  // in the file of mapping, else the guest address
  uint32_t instructions;
  int mapping;  // index into mappings, or -1
  struct block* next;
};

struct mapping {
  uintptr_t start;
  uintptr_t end;
  uint64_t offset;
  char* path;
};

static struct block* blocks;
static struct mapping* mappings;
static size_t mapping_count;
static int blocks_failed;

// Reads the host's file mappings afresh; the old entries stay valid for the blocks that name them,
// since a path keeps its index once it has one.
static void read_mappings(void) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == NULL) {
    blocks_failed = 1;
    return;
  }
  char line[4096 + 128];
  while (fgets(line, sizeof line, maps) != NULL) {
    unsigned long start = 0;
    unsigned long end = 0;
    unsigned long long offset = 0;
    int path_at = 0;
    if (sscanf(line, "%lx-%lx %*s %llx %*s %*s %n", &start, &end, &offset, &path_at) < 3 || path_at == 0)
      continue;
    char* path = line + path_at;
    path[strcspn(path, "\n")] = '\0';
    if (path[0] != '/') continue;
    int known = 0;
    for (size_t i = 0; i < mapping_count; ++i) {
      if (mappings[i].start == start && mappings[i].end == end && mappings[i].offset == offset &&
          strcmp(mappings[i].path, path) == 0) {
        known = 1;
        break;
      }
    }
    if (known) continue;
    struct mapping* grown = realloc(mappings, (mapping_count + 1) * sizeof *mappings);
    char* copy = strdup(path);
    if (grown == NULL || copy == NULL) {
      free(copy);
      if (grown != NULL) mappings = grown;
      blocks_failed = 1;
      break;
    }
    mappings = grown;
    mappings[mapping_count++] = (struct mapping){start, end, offset, copy};
  }
  fclose(maps);
}

// The newest mapping that holds address: a range mapped again later replaces the older entry.
static int mapping_of(uintptr_t address) {
  for (size_t i = mapping_count; i-- > 0;)
    if (address >= mappings[i].start && address < mappings[i].end) return (int)i;
  return -1;
}

static void record_block(struct qemu_plugin_tb* tb, size_t instructions) {
  struct block* b = calloc(1, sizeof *b);
  if (b == NULL) {
    blocks_failed = 1;
    return;
  }
  const uintptr_t host = (uintptr_t)qemu_plugin_insn_haddr(qemu_plugin_tb_get_insn(tb, 0));
  int at = mapping_of(host);
  if (at < 0) {
    read_mappings();
    at = mapping_of(host);
  }
  b->instructions = (uint32_t)instructions;
  b->mapping = at;
  b->offset = at >= 0 ? mappings[at].offset + (host - mappings[at].start) : qemu_plugin_tb_vaddr(tb);
  b->next = blocks;
  blocks = b;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &b->executions, 1);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t instructions = qemu_plugin_tb_n_insns(tb);
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, instructions);
  if (blocks_path != NULL) record_block(tb, instructions);
}

// Blocks that never ran (translated ahead of a branch not taken) are left out.
static void write_blocks(void) {
  FILE* out = fopen(blocks_path, "we");
  if (out == NULL) {
    fprintf(stderr, "insn-count: cannot write %s: %s\n", blocks_path, strerror(errno));
    return;
  }
  for (const struct block* b = blocks; b != NULL; b = b->next) {
    if (b->executions == 0) continue;
    fprintf(out, "%" PRIu64 " %" PRIu32 " %" PRIu64 " %s\n", b->executions, b->instructions, b->offset,
            b->mapping >= 0 ? mappings[b->mapping].path : "-");
  }
  // A partial listing must not pass for a whole one.
  if (fclose(out) != 0 || blocks_failed) {
    unlink(blocks_path);
    fprintf(stderr, "insn-count: cannot write the whole of %s\n", blocks_path);
  }
}

static void write_total(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  if (blocks_path != NULL) write_blocks();
  char line[32];
  const int length = snprintf(line, sizeof line, "%" PRIu64 "\n", executed);
  if (out_path == NULL) {
    qemu_plugin_outs(line);
    return;
  }
  // A count that cannot be written must not pass for a count: the reader finds no file, or an
  // empty one, and says so.
  const int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "insn-count: cannot write %s: %s\n", out_path, strerror(errno));
    return;
  }
  const int written = write(fd, line, (size_t)length) == length;
  if (close(fd) != 0 || !written) {
    unlink(out_path);
    fprintf(stderr, "insn-count: cannot write %s\n", out_path);
  }
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "out=", 4) == 0 && argv[i][4] != '\0') {
      // qemu may free its copy of the arguments once the plugin is installed.
      out_path = strdup(argv[i] + 4);
      if (out_path == NULL) {
        return -1;
      }
    } else if (strncmp(argv[i], "blocks=", 7) == 0 && argv[i][7] != '\0') {
      blocks_path = strdup(argv[i] + 7);
      if (blocks_path == NULL) {
        return -1;
      }
    } else {
      fprintf(stderr, "insn-count: unknown argument %s (the arguments are out=FILE and blocks=FILE)\n",
              argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, write_total, NULL);
  return 0;
}
