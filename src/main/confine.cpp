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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

namespace preflight {

namespace {

// Which arguments a call is allowed with.
enum class Args : uint8_t {
  any,
  inetStream,  // socket: AF_INET or AF_INET6, SOCK_STREAM, TCP
  noExec,      // mmap, mmap2, mprotect: no PROT_EXEC in arg 2
  ownProcess,  // tgkill, tkill: this process (its main thread) only
  socketCall,  // socketcall: the sub-calls of a TCP client on a socket it has
};

struct Allowed {
  long nr;
  Args args = Args::any;
};

// What a failed run calls once confined, on every path (a report answered
// plainly, chunked, gzipped, redirected, refused or past a limit; a fault,
// an abort, bad_alloc and the guard's alarm), and why. A call this target
// lacks has no row.
constexpr Allowed kRunCalls[] = {
    {__NR_exit_group},       // every end: exit, _exit
    {__NR_restart_syscall},  // a wait stopped and continued goes on
    {__NR_rt_sigaction},     // the guard's alarm; abort's default action
    {__NR_rt_sigprocmask},   // the guard unblocks its alarm; abort, raise
#ifdef __NR_alarm
    {__NR_alarm},  // the bound on a fault's report
#endif
    {__NR_setitimer},                 // alarm where the kernel has no alarm call
    {__NR_getpid},                    // raise, abort
    {__NR_gettid},                    // raise, abort
    {__NR_tgkill, Args::ownProcess},  // raise, abort
    // musl's raise and abort signal the thread alone: the main thread, whose
    // id is the process's.
    {__NR_tkill, Args::ownProcess},
#ifdef __NR_futex
    {__NR_futex},  // pthread_once wakes waiters: the unwinder's first use
#endif
#ifdef __NR_futex_time64
    {__NR_futex_time64},  // the same on a 32-bit target
#endif
    {__NR_brk},  // the heap
// i386's old mmap and s390x's mmap take their arguments in memory, where
// no filter can read them: i386's C library maps with mmap2 only and goes
// without, s390x's maps with that call, its protection unchecked.
#if defined(__s390x__)
    {__NR_mmap},  // the heap's large blocks
#elif defined(__NR_mmap) && !defined(__i386__)
    {__NR_mmap, Args::noExec},  // the heap's large blocks
#endif
#ifdef __NR_mmap2
    {__NR_mmap2, Args::noExec},  // the same on a 32-bit target
#endif
    {__NR_munmap},                  // a large block freed
    {__NR_mprotect, Args::noExec},  // a new arena after a failed allocation (bad_alloc)
    {__NR_write},                   // the log, the guard's lines
    {__NR_writev},                  // a corrupted heap's message before its abort
    {__NR_close},                   // a connection ends
#ifdef __NR_poll
    {__NR_poll},  // every wait of the exchange
#endif
#ifdef __NR_ppoll
    {__NR_ppoll},  // poll where the kernel has no poll call
#endif
#ifdef __NR_ppoll_time64
    {__NR_ppoll_time64},  // the same on a 32-bit target
#endif
#ifdef __NR_clock_gettime
    {__NR_clock_gettime},  // stamps and deadlines, where the vDSO falls back
#endif
#ifdef __NR_clock_gettime64
    {__NR_clock_gettime64},  // the same on a 32-bit target
#endif
#ifdef __NR_socket
    {__NR_socket, Args::inetStream},  // a connection
#endif
#ifdef __NR_connect
    {__NR_connect},  // a connection
#endif
#ifdef __NR_setsockopt
    {__NR_setsockopt},  // its keep-alive
#endif
#ifdef __NR_getsockopt
    {__NR_getsockopt},  // the outcome of a connect that waited
#endif
#ifdef __NR_sendto
    {__NR_sendto},  // the request: send
#endif
#ifdef __NR_recvfrom
    {__NR_recvfrom},  // the answer: recv
#endif
#ifdef __NR_send
    {__NR_send},  // send, where the target has the call
#endif
#ifdef __NR_recv
    {__NR_recv},  // recv, where the target has the call
#endif
// Only i386's and s390x's C library multiplexes the socket calls through
// socketcall, whose arguments are in memory; mipsel's kernel has the call
// too, but its C library calls each directly.
#if defined(__i386__) || defined(__s390x__)
    {__NR_socketcall, Args::socketCall},  // the socket calls on i386 and s390x
#endif
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime's spin locks and reports, the pipe it writes
    // memory into to learn whether it may read it (the vptr check), its
    // allocator's own mappings, and its look at the signal stack before a
    // call that does not return.
    {__NR_sched_yield},
    {__NR_sigaltstack},
#ifdef __NR_pipe
    {__NR_pipe},
#endif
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
  uint32_t values[8];
  size_t count;
};

constexpr uint32_t kWhole = ~uint32_t{0};

// What the program depends on beyond the table: known as the run confines
// itself, and taken both ways at compile time to check the jumps.
struct Host {
  uint32_t pid;
  bool directSocket;  // without it (i386 and s390x before Linux 4.3) sockets
                      // are made through socketcall, unchecked
};

// Up to three tests; `count` of them hold.
struct Tests {
  ArgTest tests[3];
  size_t count;
};

constexpr Tests testsFor(Args args, const Host& host) {
  switch (args) {
    case Args::any:
      return {{}, 0};
    case Args::inetStream:
      return {{{0, kWhole, {AF_INET, AF_INET6}, 2},
               {1, ~static_cast<uint32_t>(SOCK_CLOEXEC | SOCK_NONBLOCK), {SOCK_STREAM}, 1},
               {2, kWhole, {0, IPPROTO_TCP}, 2}},
              3};
    case Args::noExec:
      return {{{2, PROT_EXEC, {0}, 1}}, 1};
    case Args::ownProcess:
      return {{{0, kWhole, {host.pid}, 1}}, 1};
    case Args::socketCall: {
      // The calls on a socket the run already has need no check.
      ArgTest t{0,
                kWhole,
                {SYS_CONNECT, SYS_SETSOCKOPT, SYS_GETSOCKOPT, SYS_SEND, SYS_RECV, SYS_SENDTO,
                 SYS_RECVFROM},
                7};
      if (!host.directSocket) t.values[t.count++] = SYS_SOCKET;
      return {{t}, 1};
    }
  }
  return {{}, 0};
}

// A classic BPF program in a fixed buffer, built the same way at compile
// time and at start-up. A jump is 8 bits: one that does not fit, or a
// program past the buffer, leaves it unusable instead of wrong.
class Program {
 public:
  constexpr void load(uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  constexpr void ret(uint32_t action) { add(BPF_STMT(BPF_RET | BPF_K, action)); }
  constexpr void allow() { ret(SECCOMP_RET_ALLOW); }
  constexpr void deny() { ret(kDenied); }
  constexpr void jump(uint16_t op, uint32_t k, size_t yes, size_t no) {
    if (yes > UINT8_MAX || no > UINT8_MAX) broken_ = true;
    add(BPF_JUMP(BPF_JMP | op | BPF_K, k, static_cast<uint8_t>(yes), static_cast<uint8_t>(no)));
  }

  // The call `nr` is allowed when every test holds and denied otherwise;
  // another call skips the check, with the number still loaded.
  constexpr void rule(long nr, const Tests& tests) {
    size_t skip = size_;
    jump(BPF_JEQ, static_cast<uint32_t>(nr), 0, 0);
    for (size_t i = 0; i < tests.count; ++i) test(tests.tests[i]);
    allow();
    size_t past = size_ - skip - 1;
    if (past > UINT8_MAX) broken_ = true;
    if (skip < kCapacity) code_[skip].jf = static_cast<uint8_t>(past);
  }

  constexpr bool usable() const { return !broken_; }
  std::vector<sock_filter> code() const {
    return usable() ? std::vector<sock_filter>(code_, code_ + size_) : std::vector<sock_filter>{};
  }

 private:
  static constexpr size_t kCapacity = 256;

  constexpr void add(sock_filter f) {
    if (size_ == kCapacity) {
      broken_ = true;
      return;
    }
    code_[size_++] = f;
  }

  // Falls through to what follows when the test holds, denies otherwise.
  constexpr void test(const ArgTest& t) {
    load(argLow(t.arg));
    if (t.mask != kWhole) add(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, t.mask));
    // A match jumps past the values after it and the deny.
    for (size_t i = 0; i < t.count; ++i) jump(BPF_JEQ, t.values[i], t.count - i, 0);
    deny();
  }

  sock_filter code_[kCapacity]{};
  size_t size_ = 0;
  bool broken_ = false;
};

// The architecture word first: a call of another ABI (x32 on x86_64 too)
// has other numbers, so it is denied whatever its number.
constexpr Program build(const Host& host) {
  Program p;
  p.load(offsetof(seccomp_data, arch));
  p.jump(BPF_JEQ, CONFINE_AUDIT_ARCH, 1, 0);
  p.deny();
  p.load(offsetof(seccomp_data, nr));
#ifdef __x86_64__
  p.jump(BPF_JGE, 0x40000000 /* __X32_SYSCALL_BIT */, 0, 1);
  p.deny();
#endif
  for (const Allowed& call : kRunCalls) p.rule(call.nr, testsFor(call.args, host));
  p.deny();
  return p;
}

// The table makes a usable program whatever the kernel, or the build fails
// here: no jump is ever cut short.
static_assert(build({0, true}).usable() && build({0, false}).usable(),
              "the allowlist does not fit classic BPF's 8-bit jumps or its buffer");

// Whether the kernel has the direct socket call, where the C library uses
// socketcall; elsewhere no rule asks.
bool directSocket() {
#if defined(__i386__) || defined(__s390x__)
  return syscall(__NR_socket, -1, 0, 0) == 0 || errno != ENOSYS;
#else
  return true;
#endif
}

}  // namespace

std::vector<sock_filter> allowlist() {
  return build({static_cast<uint32_t>(getpid()), directSocket()}).code();
}

bool installFilter(std::span<const sock_filter> program) {
  if (program.empty() || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  sock_fprog prog{static_cast<unsigned short>(program.size()),
                  const_cast<sock_filter*>(program.data())};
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

void closeInherited() {
  // By its number: not every C library the run links wraps the call.
  if (syscall(__NR_close_range, 3U, ~0U, 0U) == 0) return;
  // Before Linux 5.9: every descriptor the limit lets a process have.
  rlimit limit{};
  rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = 3; fd < top && fd <= INT_MAX; ++fd) close(static_cast<int>(fd));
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
  c.calls = installFilter(allowlist());
  return c;
}

}  // namespace preflight
