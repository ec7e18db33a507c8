/* The floor of a failed run as it is confined: the client of client.c that,
 * after reading its request and before connecting, confines itself as
 * preflight does (privileges dropped to the same user, no_new_privs, a
 * Landlock domain that allows no file access, and a seccomp allowlist of the
 * same calls, checked the same way), so that the failed run's ratio to it
 * shows what is preflight's own. x86_64 only, as the benchmark runs here. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#define ID 2013265919

static void dropPrivileges(void) {
  for (unsigned long cap = 0; cap < 64; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (getuid() == 0 || geteuid() == 0) {
    setgroups(0, NULL);
    setresgid(ID, ID, ID);
    setresuid(ID, ID, ID);
  }
  struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {0};
  syscall(__NR_capset, &head, none);
}

static void shutFileSystem(void) {
  long abi = syscall(__NR_landlock_create_ruleset, NULL, 0, 1);
  if (abi < 1) return;
  int bits = abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
  uint64_t handled = ((uint64_t)1 << bits) - 1;
  long fd = syscall(__NR_landlock_create_ruleset, &handled, sizeof handled, 0);
  if (fd < 0) return;
  syscall(__NR_landlock_restrict_self, fd, 0);
  close((int)fd);
}

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define ALLOW BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
#define DENY BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM)
/* Allows call NUMBER outright. */
#define CALL(number) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1), ALLOW
/* Allows NUMBER when argument ARG has none of the bits in MASK. */
#define CALL_WITHOUT(number, arg, mask)                                        \
  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4), LOAD(args[arg]),         \
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 1, 0), ALLOW, DENY, LOAD(nr)

static void installFilter(void) {
  struct sock_filter code[] = {
      LOAD(arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      DENY,
      LOAD(nr),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),
      DENY,
      CALL(__NR_exit), CALL(__NR_exit_group), CALL(__NR_rt_sigreturn),
      CALL(__NR_restart_syscall), CALL(__NR_rt_sigaction), CALL(__NR_rt_sigprocmask),
      CALL(__NR_sigaltstack), CALL(__NR_alarm), CALL(__NR_setitimer), CALL(__NR_getitimer),
      CALL(__NR_getpid), CALL(__NR_gettid), CALL(__NR_tgkill), CALL(__NR_futex),
      CALL(__NR_brk),
      CALL_WITHOUT(__NR_mmap, 2, PROT_EXEC),
      CALL_WITHOUT(__NR_mprotect, 2, PROT_EXEC),
      CALL(__NR_munmap), CALL(__NR_mremap), CALL(__NR_madvise),
      CALL(__NR_read), CALL(__NR_write), CALL(__NR_writev), CALL(__NR_close),
      CALL(__NR_fcntl), CALL(__NR_poll), CALL(__NR_ppoll),
      CALL(__NR_clock_gettime), CALL(__NR_gettimeofday), CALL(__NR_time),
      /* socket: a TCP socket of either family only, as preflight checks it. */
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 9),
      LOAD(args[0]),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 4),
      LOAD(args[1]),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xf),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOCK_STREAM, 0, 1),
      ALLOW,
      DENY,
      LOAD(nr),
      CALL(__NR_connect), CALL(__NR_getsockname), CALL(__NR_setsockopt),
      CALL(__NR_getsockopt), CALL(__NR_sendto), CALL(__NR_recvfrom),
      DENY,
  };
  struct sock_fprog prog = {sizeof code / sizeof code[0], code};
  syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog);
}

int main(int argc, char** argv) {
  static char request[16384], answer[16384];
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  ssize_t n = read(fd, request, sizeof request);
  close(fd);
  dropPrivileges();
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  shutFileSystem();
  installFilter();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in agent = {.sin_family = AF_INET, .sin_port = htons(12334)};
  agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (n <= 0 || connect(s, (struct sockaddr*)&agent, sizeof agent) != 0) return 1;
  for (ssize_t sent = 0, w; sent < n; sent += w) {
    if ((w = write(s, request + sent, (size_t)(n - sent))) <= 0) return 1;
  }
  while (read(s, answer, sizeof answer) > 0) {
  }
  return 0;
}
