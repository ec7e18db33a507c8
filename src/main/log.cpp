/*
 * Takes the time, formats the complete line in memory and hands it to write, repeating for
 * whatever a short write left over. The clock is read before the zone is loaded, so loading it
 * does not shift the first stamp. The zone must be in place before stamp runs, since localtime_r
 * converts by it.
 */
#include "main/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "main/zone.h"

namespace preflight {

std::string stamp(const timespec& t) {
  struct tm local {};
  localtime_r(&t.tv_sec, &local);
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                   t.tv_nsec / 1000000);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string logLine(const timespec& t, std::string_view format, std::initializer_list<Arg> args) {
  // The message is expanded first and passed as a value, so a "%v" inside it stays as text.
  return expand("[%v] %v\n", {stamp(t), expand(format, args)});
}

void writeOut(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void log(std::string_view format, std::initializer_list<Arg> args) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  static const bool zoneReady = (useZone(zoneFileFor(getenv("TZ"))), true);
  (void)zoneReady;
  writeOut(STDOUT_FILENO, logLine(now, format, args));
}

}  // namespace preflight
