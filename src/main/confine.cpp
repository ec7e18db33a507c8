// The confinement steps of a failed run, each best effort: privileges, then
// no_new_privs (which the next two need without CAP_SYS_ADMIN), then a
// Landlock domain that allows no file access, then a seccomp allowlist.
// The allowlist is a table of this target's __NR_ numbers, compiled into a
// classic BPF program for this target's audit architecture only.
#include "main/confine.h"

#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "base/log.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#if defined(__x86_64__) && !defined(__ILP32__)
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_ARM
#elif defined(__mips__) && _MIPS_SIM == _ABIO32 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_MIPSEL
#elif defined(__mips__) && _MIPS_SIM == _ABI64 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__s390x__)
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_S390X
#elif defined(__riscv) && __riscv_xlen == 64
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_RISCV64
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_PPC64LE
#else
#error "no system-call allowlist for this architecture"
#endif

namespace preflight {

namespace {

// Which arguments a call is allowed with.
enum class Args : uint8_t {
  any,
  inetStream,  // socket: AF_INET or AF_INET6, SOCK_STREAM, TCP
  noExec,      // mmap, mprotect: no PROT_EXEC in arg 2
  ownProcess,  // tgkill: this process only
  socketCall,  // socketcall: the calls of a TCP client
};

struct Allowed {
  long nr;
  Args args = Args::any;
};

// What the rest of a failed run calls: the exchange (a socket and poll),
// the log's writes, memory, clocks, and the fault guard (its signals, its
// alarm, and abort's own signal). A call a target lacks is left out by its
// #ifdef.
constexpr Allowed kRunCalls[] = {
    {__NR_exit},
    {__NR_exit_group},
    {__NR_rt_sigreturn},
#ifdef __NR_sigreturn
    {__NR_sigreturn},
#endif
    {__NR_restart_syscall},
    {__NR_rt_sigaction},
    {__NR_rt_sigprocmask},
    {__NR_sigaltstack},
#ifdef __NR_alarm
    {__NR_alarm},
#endif
    {__NR_setitimer},
    {__NR_getitimer},
    {__NR_getpid},
    {__NR_gettid},
    {__NR_tgkill, Args::ownProcess},
// pthread_once wakes its waiters whether there are any or not: the
// unwinder's first use (an exception, a fault's trace) needs it.
#ifdef __NR_futex
    {__NR_futex},
#endif
#ifdef __NR_futex_time64
    {__NR_futex_time64},
#endif

    {__NR_brk},
// On i386 and s390x __NR_mmap takes its arguments in memory, where no
// filter can read them: i386's C library maps with mmap2 only, s390x's
// with that call, unchecked.
#if defined(__NR_mmap) && !defined(__i386__)
#ifdef __s390x__
    {__NR_mmap},
#else
    {__NR_mmap, Args::noExec},
#endif
#endif
#ifdef __NR_mmap2
    {__NR_mmap2, Args::noExec},
#endif
    {__NR_mprotect, Args::noExec},
    {__NR_munmap},
    {__NR_mremap},
    {__NR_madvise},

    {__NR_read},
    {__NR_write},
    {__NR_writev},  // the C library's last words before an abort (a corrupted heap)
    {__NR_close},
#ifdef __NR_fcntl
    {__NR_fcntl},
#endif
#ifdef __NR_fcntl64
    {__NR_fcntl64},
#endif
#ifdef __NR_poll
    {__NR_poll},
#endif
#ifdef __NR_ppoll
    {__NR_ppoll},
#endif
#ifdef __NR_ppoll_time64
    {__NR_ppoll_time64},
#endif

#ifdef __NR_clock_gettime
    {__NR_clock_gettime},
#endif
#ifdef __NR_clock_gettime64
    {__NR_clock_gettime64},
#endif
#ifdef __NR_gettimeofday
    {__NR_gettimeofday},
#endif
#ifdef __NR_time
    {__NR_time},
#endif

#ifdef __NR_socket
    {__NR_socket, Args::inetStream},
#endif
#ifdef __NR_connect
    {__NR_connect},
    {__NR_getsockname},
    {__NR_setsockopt},
    {__NR_getsockopt},
    {__NR_sendto},
    {__NR_recvfrom},
#endif
#ifdef __NR_send
    {__NR_send},
#endif
#ifdef __NR_recv
    {__NR_recv},
#endif
// Where the C library multiplexes the socket calls (i386, s390x), the
// multiplexer's arguments are in memory: the call is checked, the
// socket's family is not.
#ifdef __NR_socketcall
    {__NR_socketcall, Args::socketCall},
#endif

#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime's spin locks and reports, and the pipe it
    // writes memory into to learn whether it may read it (the vptr check).
    {__NR_sched_yield},
#ifdef __NR_pipe
    {__NR_pipe},
#endif
    {__NR_pipe2},
#endif
};

// What a fuzzing engine calls between and after the inputs it runs: its
// corpus and finding files, its statistics and its timers.
constexpr Allowed kFuzzerCalls[] = {
#ifdef __NR_open
    {__NR_open},
#endif
    {__NR_openat},
#ifdef __NR_stat
    {__NR_stat},
#endif
#ifdef __NR_fstat
    {__NR_fstat},
#endif
#ifdef __NR_newfstatat
    {__NR_newfstatat},
#endif
#ifdef __NR_fstatat64
    {__NR_fstatat64},
#endif
#ifdef __NR_statx
    {__NR_statx},
#endif
    {__NR_lseek},       {__NR_getdents64},
#ifdef __NR_mkdir
    {__NR_mkdir},
#endif
    {__NR_mkdirat},
#ifdef __NR_unlink
    {__NR_unlink},
#endif
    {__NR_unlinkat},
#ifdef __NR_rename
    {__NR_rename},
#endif
    {__NR_renameat},    {__NR_getrusage},  {__NR_clock_nanosleep},
#ifdef __NR_nanosleep
    {__NR_nanosleep},
#endif
    {__NR_sched_yield}, {__NR_kill},       {__NR_prlimit64},       {__NR_readlinkat},
#ifdef __NR_readlink
    {__NR_readlink},
#endif
    {__NR_uname},       {__NR_prctl},
// Its sanitizers probe whether memory is readable by writing it to a pipe
// (clang does not say __SANITIZE_ADDRESS__, so the run's list may lack it).
#ifdef __NR_pipe
    {__NR_pipe},
#endif
    {__NR_pipe2},
// The answer target's stand-in agent: a socket pair per input, its writing
// end shut once the input is in.
#ifdef __NR_socketpair
    {__NR_socketpair},  {__NR_shutdown},
#endif
};

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t kLowWord = 0;
#else
constexpr uint32_t kLowWord = sizeof(uint32_t);
#endif

// The low 32 bits of argument `i`: every argument checked is an int.
constexpr uint32_t argLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args)) + 8 * static_cast<uint32_t>(i) +
         kLowWord;
}

class Program {
 public:
  explicit Program(uint32_t deny) : deny_(deny) {}

  void load(uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void ret(uint32_t action) { add(BPF_STMT(BPF_RET | BPF_K, action)); }
  void allow() { ret(SECCOMP_RET_ALLOW); }
  void deny() { ret(deny_); }
  void jump(uint16_t op, uint32_t k, uint8_t yes, uint8_t no) {
    add(BPF_JUMP(BPF_JMP | op | BPF_K, k, yes, no));
  }

  // Allows the call when argument `arg` is one of `values`, denies it
  // otherwise.
  void oneOf(int arg, std::initializer_list<uint32_t> values) {
    load(argLow(arg));
    auto n = static_cast<uint8_t>(values.size());
    uint8_t i = 0;
    for (uint32_t v : values) jump(BPF_JEQ, v, static_cast<uint8_t>(n - i++), 0);
    deny();
    allow();
  }

  void rule(const Allowed& call) {
    auto nr = static_cast<uint32_t>(call.nr);
    if (call.args == Args::any) {
      jump(BPF_JEQ, nr, 0, 1);
      allow();
      return;
    }
    // Another call skips the check, which ends in a return, with the
    // number still loaded.
    size_t skip = code_.size();
    jump(BPF_JEQ, nr, 0, 0);
    check(call.args);
    code_[skip].jf = static_cast<uint8_t>(code_.size() - skip - 1);
  }

  sock_fprog fprog() { return {static_cast<unsigned short>(code_.size()), code_.data()}; }

 private:
  void add(sock_filter f) { code_.push_back(f); }

  void check(Args args) {
    switch (args) {
      case Args::any:
        allow();
        break;
      case Args::inetStream:
        load(argLow(0));
        jump(BPF_JEQ, AF_INET, 1, 0);
        jump(BPF_JEQ, AF_INET6, 0, 7);
        load(argLow(1));
        add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K,
                     ~static_cast<uint32_t>(SOCK_CLOEXEC | SOCK_NONBLOCK)));
        jump(BPF_JEQ, SOCK_STREAM, 0, 4);
        load(argLow(2));
        jump(BPF_JEQ, 0, 1, 0);
        jump(BPF_JEQ, IPPROTO_TCP, 0, 1);
        allow();
        deny();
        break;
      case Args::noExec:
        load(argLow(2));
        jump(BPF_JSET, PROT_EXEC, 0, 1);
        deny();
        allow();
        break;
      case Args::ownProcess:
        oneOf(0, {static_cast<uint32_t>(getpid())});
        break;
      case Args::socketCall:
        oneOf(0, {SYS_SOCKET, SYS_CONNECT, SYS_GETSOCKNAME, SYS_SEND, SYS_RECV, SYS_SENDTO,
                  SYS_RECVFROM, SYS_SETSOCKOPT, SYS_GETSOCKOPT});
        break;
    }
  }

  uint32_t deny_;
  std::vector<sock_filter> code_;
};

// The architecture word first: a call of another ABI (x32 on x86_64 too)
// has other numbers, so it is denied whatever its number.
bool installFilter(uint32_t deny, std::initializer_list<std::span<const Allowed>> lists) {
  Program p(deny);
  p.load(offsetof(seccomp_data, arch));
  p.jump(BPF_JEQ, CONFINE_AUDIT_ARCH, 1, 0);
  p.deny();
  p.load(offsetof(seccomp_data, nr));
#ifdef __x86_64__
  p.jump(BPF_JGE, 0x40000000 /* __X32_SYSCALL_BIT */, 0, 1);
  p.deny();
#endif
  for (auto calls : lists) {
    for (const Allowed& call : calls) p.rule(call);
  }
  p.deny();
  sock_fprog prog = p.fprog();
  // seccomp(2) where the kernel has it, the older prctl otherwise.
  if (syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0) return true;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
}

bool clearCapabilities() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(__NR_capset, &head, none) == 0;
}

bool dropPrivileges() {
  bool root = getuid() == 0 || geteuid() == 0;
  // The bounding set first: dropping from it takes CAP_SETPCAP, which the
  // change of user clears. EINVAL past the kernel's last capability.
  for (unsigned long cap = 0; cap < 64; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  bool left = true;
  if (root) {
    // Each on its own: a group change that fails still leaves the user
    // change worth making. Open descriptors (the output) stay usable.
    bool groups = setgroups(0, nullptr) == 0;
    bool group = setresgid(confineId, confineId, confineId) == 0;
    bool user = setresuid(confineId, confineId, confineId) == 0;
    left = groups && group && user;
  }
  return clearCapabilities() && left;
}

// Landlock's file-system access rights by ABI version: 13 in the first,
// then one more each in 2 (refer), 3 (truncate) and 5 (ioctl on devices).
constexpr uint64_t landlockRights(long abi) {
  int bits = abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
  return (uint64_t{1} << bits) - 1;
}

bool shutFileSystem() {
#ifdef __NR_landlock_create_ruleset
  constexpr unsigned kVersion = 1;  // LANDLOCK_CREATE_RULESET_VERSION
  long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, kVersion);
  if (abi < 1) return false;
  struct {
    uint64_t handledAccessFs;
  } attr{landlockRights(abi)};
  long fd = syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (fd < 0) return false;
  bool done = syscall(__NR_landlock_restrict_self, fd, 0) == 0;
  close(static_cast<int>(fd));
  return done;
#else
  return false;
#endif
}

void onForbiddenCall(int, siginfo_t* info, void*) {
  char line[64] = "forbidden system call ";
  size_t n = sizeof "forbidden system call " - 1;
  char digits[12];
  size_t d = 0;
  auto nr = static_cast<unsigned>(info->si_syscall);
  do digits[d++] = static_cast<char>('0' + nr % 10);
  while (nr /= 10);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  writeOut(STDERR_FILENO, {line, n});
  abort();
}

}  // namespace

Confinement confine() {
#ifdef __SANITIZE_ADDRESS__
  // The leak check at exit stops the world with clone and ptrace and reads
  // /proc, none of which is left: it runs here instead.
  __lsan_do_leak_check();
#endif
  Confinement c;
  c.privileges = dropPrivileges();
  c.noNewPrivs = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
  c.fileSystem = shutFileSystem();
  c.calls = installFilter(SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA), {kRunCalls});
  return c;
}

bool confineForFuzzing() {
  struct sigaction sa {};
  sa.sa_sigaction = onForbiddenCall;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSYS, &sa, nullptr);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return installFilter(SECCOMP_RET_TRAP, {kRunCalls, kFuzzerCalls});
}

}  // namespace preflight
