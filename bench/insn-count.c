// A TCG plugin for qemu-user that counts the guest instructions executed from exec to exit:
//
//   qemu-arm -plugin build/bench/libinsn-count.so,out=/tmp/count -L SYSROOT PROGRAM
//
// writes the total, in decimal and a newline, to /tmp/count when the guest exits; without out=
// it goes to qemu's log, which shows it with -d plugin (on standard error, or in the file of -D).
// Errors go to standard error whatever the log shows: a missing count must be explained.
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

enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

// qemu refuses a plugin whose version it does not support, before calling anything in it.
PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t executed;
static char* out_path;

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                           qemu_plugin_tb_n_insns(tb));
}

static void write_total(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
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
    } else {
      fprintf(stderr, "insn-count: unknown argument %s (the one argument is out=FILE)\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, write_total, NULL);
  return 0;
}
