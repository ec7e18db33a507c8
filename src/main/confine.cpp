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
#include <span>
#include <vector>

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
#elif defined(__mips__) && _MIPS_SIM == _ABIO32 && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define CONFINE_AUDIT_ARCH AUDIT_ARCH_MIPS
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

// A call this target lacks is -1, which the program leaves out, so that the
// table below lists every call once for every target.
#ifndef __NR_alarm
#define __NR_alarm -1
#endif
#ifndef __NR_sigreturn
#define __NR_sigreturn -1
#endif
#ifndef __NR_futex
#define __NR_futex -1
#endif
#ifndef __NR_futex_time64
#define __NR_futex_time64 -1
#endif
#ifndef __NR_mmap
#define __NR_mmap -1
#endif
#ifndef __NR_mmap2
#define __NR_mmap2 -1
#endif
#ifndef __NR_poll
#define __NR_poll -1
#endif
#ifndef __NR_ppoll
#define __NR_ppoll -1
#endif
#ifndef __NR_ppoll_time64
#define __NR_ppoll_time64 -1
#endif
#ifndef __NR_clock_gettime
#define __NR_clock_gettime -1
#endif
#ifndef __NR_clock_gettime64
#define __NR_clock_gettime64 -1
#endif
#ifndef __NR_socket
#define __NR_socket -1
#endif
#ifndef __NR_connect
#define __NR_connect -1
#endif
#ifndef __NR_setsockopt
#define __NR_setsockopt -1
#endif
#ifndef __NR_getsockopt
#define __NR_getsockopt -1
#endif
#ifndef __NR_sendto
#define __NR_sendto -1
#endif
#ifndef __NR_recvfrom
#define __NR_recvfrom -1
#endif
#ifndef __NR_send
#define __NR_send -1
#endif
#ifndef __NR_recv
#define __NR_recv -1
#endif
#ifndef __NR_pipe
#define __NR_pipe -1
#endif

namespace preflight {

namespace {

// Which arguments a call is allowed with.
enum class Args : uint8_t {
  any,
  inetStream,  // socket: AF_INET or AF_INET6, SOCK_STREAM, TCP
  noExec,      // mmap, mmap2, mprotect: no PROT_EXEC in arg 2
  ownProcess,  // tgkill: this process only
  socketCall,  // socketcall: the sub-calls of a TCP client on a socket it has
};

struct Allowed {
  long nr;
  Args args = Args::any;
};

// Only i386's and s390x's C library multiplexes the socket calls through
// socketcall, whose arguments are in memory; mipsel's kernel has the call
// too, but its C library calls each directly.
#if defined(__i386__) || defined(__s390x__)
constexpr long kSocketcall = __NR_socketcall;
#else
constexpr long kSocketcall = -1;
#endif

// i386's old mmap and s390x's mmap take their arguments in memory, where
// no filter can read them: i386's C library maps with mmap2 only and goes
// without, s390x's maps with that call, its protection unchecked.
#if defined(__i386__)
constexpr Allowed kMmap{-1};
#elif defined(__s390x__)
constexpr Allowed kMmap{__NR_mmap};
#else
constexpr Allowed kMmap{__NR_mmap, Args::noExec};
#endif

// What a failed run calls once confined, on every path (a report answered
// plainly, chunked, gzipped, redirected, refused or past a limit; a fault,
// an abort, bad_alloc and the guard's alarm), and why.
constexpr Allowed kRunCalls[] = {
    {__NR_exit_group},                // every end: exit, _exit
    {__NR_restart_syscall},           // a wait stopped and continued goes on
    {__NR_rt_sigaction},              // the guard's alarm and end; abort's default action
    {__NR_rt_sigprocmask},            // the guard unblocks its alarm; abort, raise
    {__NR_sigaltstack},               // the guard gives back the signal stack as it ends
    {__NR_alarm},                     // the bound on a fault's report
    {__NR_setitimer},                 // alarm where the kernel has no alarm call
    {__NR_getpid},                    // raise, abort
    {__NR_gettid},                    // raise, abort
    {__NR_tgkill, Args::ownProcess},  // raise, abort
    {__NR_futex},                     // pthread_once wakes waiters: the unwinder's first use
    {__NR_futex_time64},              // the same on a 32-bit target
    {__NR_brk},                       // the heap
    kMmap,                            // the heap's large blocks
    {__NR_mmap2, Args::noExec},       // the same on a 32-bit target
    {__NR_munmap},                    // a large block freed
    {__NR_mprotect, Args::noExec},    // a new arena after a failed allocation (bad_alloc)
    {__NR_write},                     // the log, the guard's lines
    {__NR_writev},                    // a corrupted heap's message before its abort
    {__NR_close},                     // a connection ends
    {__NR_poll},                      // every wait of the exchange
    {__NR_ppoll},                     // poll where the kernel has no poll call
    {__NR_ppoll_time64},              // the same on a 32-bit target
    {__NR_clock_gettime},             // stamps and deadlines, where the vDSO falls back
    {__NR_clock_gettime64},           // the same on a 32-bit target
    {__NR_socket, Args::inetStream},  // a connection
    {__NR_connect},                   // a connection
    {__NR_setsockopt},                // its keep-alive
    {__NR_getsockopt},                // the outcome of a connect that waited
    {__NR_sendto},                    // the request: send
    {__NR_recvfrom},                  // the answer: recv
    {__NR_send},                      // send, where the target has the call
    {__NR_recv},                      // recv, where the target has the call
    {kSocketcall, Args::socketCall},  // the socket calls on i386 and s390x
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime's spin locks and reports, the pipe it writes
    // memory into to learn whether it may read it (the vptr check), and its
    // allocator's own mappings.
    {__NR_sched_yield},
    {__NR_pipe},
    {__NR_pipe2},
    {__NR_madvise},
    {__NR_mremap},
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

// One condition on an argument: its low word, masked, is one of `values`.
struct ArgTest {
  int arg;
  uint32_t mask;
  std::vector<uint32_t> values;
};

constexpr uint32_t kWhole = ~uint32_t{0};

// Whether the kernel has the direct socket call: without it (i386 and
// s390x before Linux 4.3) sockets are made through socketcall, unchecked.
bool directSocket() {
  return __NR_socket >= 0 && (syscall(__NR_socket, -1, 0, 0) == 0 || errno != ENOSYS);
}

std::vector<ArgTest> testsFor(Args args) {
  switch (args) {
    case Args::any:
      return {};
    case Args::inetStream:
      return {{0, kWhole, {AF_INET, AF_INET6}},
              {1, ~static_cast<uint32_t>(SOCK_CLOEXEC | SOCK_NONBLOCK), {SOCK_STREAM}},
              {2, kWhole, {0, IPPROTO_TCP}}};
    case Args::noExec:
      return {{2, PROT_EXEC, {0}}};
    case Args::ownProcess:
      return {{0, kWhole, {static_cast<uint32_t>(getpid())}}};
    case Args::socketCall: {
      // The calls on a socket the run already has need no check.
      ArgTest t{0,
                kWhole,
                {SYS_CONNECT, SYS_SETSOCKOPT, SYS_GETSOCKOPT, SYS_SEND, SYS_RECV, SYS_SENDTO,
                 SYS_RECVFROM}};
      if (!directSocket()) t.values.push_back(SYS_SOCKET);
      return {t};
    }
  }
  return {};
}

class Program {
 public:
  explicit Program(uint32_t deny) : deny_(deny) {}

  void load(uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void ret(uint32_t action) { add(BPF_STMT(BPF_RET | BPF_K, action)); }
  void allow() { ret(SECCOMP_RET_ALLOW); }
  void deny() { ret(deny_); }
  void jump(uint16_t op, uint32_t k, size_t yes, size_t no) {
    add(BPF_JUMP(BPF_JMP | op | BPF_K, k, static_cast<uint8_t>(yes), static_cast<uint8_t>(no)));
  }

  // The call `nr` is allowed when every test holds and denied otherwise;
  // another call skips the check, with the number still loaded.
  void rule(long nr, const std::vector<ArgTest>& tests) {
    size_t skip = code_.size();
    jump(BPF_JEQ, static_cast<uint32_t>(nr), 0, 0);
    for (const ArgTest& t : tests) test(t);
    allow();
    code_[skip].jf = static_cast<uint8_t>(code_.size() - skip - 1);
  }

  sock_fprog fprog() { return {static_cast<unsigned short>(code_.size()), code_.data()}; }

 private:
  void add(sock_filter f) { code_.push_back(f); }

  // Falls through to what follows when the test holds, denies otherwise.
  void test(const ArgTest& t) {
    load(argLow(t.arg));
    if (t.mask != kWhole) add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, t.mask));
    size_t n = t.values.size();
    // A match jumps past the values after it and the deny.
    for (size_t i = 0; i < n; ++i) jump(BPF_JEQ, t.values[i], n - i, 0);
    deny();
  }

  uint32_t deny_;
  std::vector<sock_filter> code_;
};

}  // namespace

// The architecture word first: a call of another ABI (x32 on x86_64 too)
// has other numbers, so it is denied whatever its number.
bool installAllowlist(std::span<const long> extra, uint32_t deny) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  Program p(deny);
  p.load(offsetof(seccomp_data, arch));
  p.jump(BPF_JEQ, CONFINE_AUDIT_ARCH, 1, 0);
  p.deny();
  p.load(offsetof(seccomp_data, nr));
#ifdef __x86_64__
  p.jump(BPF_JGE, 0x40000000 /* __X32_SYSCALL_BIT */, 0, 1);
  p.deny();
#endif
  for (const Allowed& call : kRunCalls) {
    if (call.nr >= 0) p.rule(call.nr, testsFor(call.args));
  }
  for (long nr : extra) {
    if (nr >= 0) p.rule(nr, {});
  }
  p.deny();
  sock_fprog prog = p.fprog();
  // seccomp(2) where the kernel has it, the older prctl otherwise.
  if (syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0) return true;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0) == 0;
}

namespace {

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
// then one more each in 2 (refer), 3 (truncate) and 5 (ioctl on devices);
// 4 adds network rights, 6 scopes, 7 logging flags, none a file right.
constexpr uint64_t landlockRights(long abi) {
  int bits = abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
  return (uint64_t{1} << bits) - 1;
}

// The ruleset's attributes as of ABI 6; an older kernel takes the larger
// struct as long as what it does not know is zero.
struct RulesetAttr {
  uint64_t handledAccessFs = 0;
  uint64_t handledAccessNet = 0;
  uint64_t scoped = 0;
};
constexpr uint64_t kNetBindTcp = 1;         // LANDLOCK_ACCESS_NET_BIND_TCP
constexpr uint64_t kScopeAbstractUnix = 1;  // LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
constexpr uint64_t kScopeSignal = 2;        // LANDLOCK_SCOPE_SIGNAL

// No file access; from ABI 4 no TCP port bound (the run binds none; its
// connections stay allowed, as it must connect); from ABI 6 no signal to a
// process outside the domain and no abstract Unix socket outside it.
RulesetAttr rulesetFor(long abi) {
  RulesetAttr attr;
  attr.handledAccessFs = landlockRights(abi);
  if (abi >= 4) attr.handledAccessNet = kNetBindTcp;
  if (abi >= 6) attr.scoped = kScopeAbstractUnix | kScopeSignal;
  return attr;
}

}  // namespace

bool shutFileSystem() {
#ifdef __NR_landlock_create_ruleset
  constexpr unsigned kVersion = 1;  // LANDLOCK_CREATE_RULESET_VERSION
  long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, kVersion);
  if (abi < 1) return false;
  RulesetAttr attr = rulesetFor(abi);
  long fd = syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (fd < 0) return false;
  bool done = syscall(__NR_landlock_restrict_self, fd, 0) == 0;
  close(static_cast<int>(fd));
  return done;
#else
  return false;
#endif
}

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
  c.calls = installAllowlist({}, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
  return c;
}

}  // namespace preflight
