/* The floor of a pass run: a static C program that makes the system calls
 * a pass run needs and nothing else: it reads the device's two identity
 * files and its zone file (open, fstat, read to the end, close), looks for
 * the orchestration flag, tries the plug-in's two version files and writes
 * six lines. What preflight costs beyond it is its own code and data. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static char buf[16384];

static void readWhole(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat st;
  fstat(fd, &st);
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

int main(void) {
  static const char line[] =
      "[2026-01-01 00:00:00.000] a line of about the length preflight writes\n";
  struct stat st;
  readWhole("/etc/vantu/.efuse_sn");
  readWhole("/etc/vantu/.efuse_rkey");
  readWhole("/etc/localtime");
  if (write(1, line, sizeof line - 1) < 0) return 0;
  stat("/etc/vantu/enable_k8s", &st);
  if (write(1, line, sizeof line - 1) < 0) return 0;
  readWhole("/vantu/system/tobra.plugin-setlocalhost.ipk/version");
  if (write(1, line, sizeof line - 1) < 0) return 0;
  readWhole("/app/system/tobra.plugin-setlocalhost.ipk/version");
  for (int i = 0; i < 3; ++i) {
    if (write(1, line, sizeof line - 1) < 0) return 0;
  }
  return 0;
}
