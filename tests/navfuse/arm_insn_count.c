/* Instruction-counting plugin of the user-mode emulator (qemu-arm -plugin):
 * counts every guest instruction executed, and between the markers of
 * bench_sinsmain.cpp (getpid called with the tag 0x6e617666, an operation,
 * 1 start or 2 stop, and a group number below 64) adds the count of each
 * bracketed stretch to its group. At exit it prints, on standard error, one
 * line per group used: "insn-count GROUP STRETCHES TOTAL MAX".
 *
 * Only the few entry points of the emulator's plugin interface used here are
 * declared (interface version 1). */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*tb_trans_cb)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*syscall_cb)(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                           uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8);
typedef void (*udata_cb)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_trans_cb cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op, void *ptr,
                                              uint64_t imm);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, syscall_cb cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, udata_cb cb, void *userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

#define GUEST_GETPID 20 /* 32-bit ARM Linux */
#define TAG 0x6e617666u
#define GROUPS 64

static uint64_t executed;
static uint64_t started[GROUPS], total[GROUPS], stretches[GROUPS], longest[GROUPS];
static int open_[GROUPS];

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                             qemu_plugin_tb_n_insns(tb));
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                       uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    (void)id, (void)vcpu, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num != GUEST_GETPID || (uint32_t)a1 != TAG || (uint32_t)a3 >= GROUPS)
        return;
    const unsigned g = (uint32_t)a3;
    if ((uint32_t)a2 == 1) {
        started[g] = executed;
        open_[g] = 1;
    } else if ((uint32_t)a2 == 2 && open_[g]) {
        const uint64_t n = executed - started[g];
        total[g] += n;
        stretches[g]++;
        if (n > longest[g])
            longest[g] = n;
        open_[g] = 0;
    }
}

static void on_exit_(qemu_plugin_id_t id, void *userdata)
{
    (void)id, (void)userdata;
    for (int g = 0; g < GROUPS; g++)
        if (stretches[g])
            fprintf(stderr, "insn-count %d %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", g, stretches[g], total[g],
                    longest[g]);
    fprintf(stderr, "insn-count all 1 %" PRIu64 " 0\n", executed);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                                               int argc, char **argv)
{
    (void)info, (void)argc, (void)argv;
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, on_exit_, NULL);
    return 0;
}
