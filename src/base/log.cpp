#include "base/log.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace preflight {

namespace {

// Writes `value` over the run of `letter` in `out`, its last digit last.
void putField(std::string& out, char letter, int64_t value) {
  for (size_t i = out.rfind(letter); i != std::string::npos && out[i] == letter; --i, value /= 10)
    out[i] = static_cast<char>('0' + value % 10);
}

// The message comes last, so that a line can be made around it (logLineAround).
static_assert(kLineTemplate.ends_with("%v"));
constexpr std::string_view kBeforeStamp = kLineTemplate.substr(0, kLineTemplate.find("%v"));
constexpr std::string_view kAfterStamp = kLineTemplate.substr(
    kBeforeStamp.size() + 2, kLineTemplate.size() - 2 - (kBeforeStamp.size() + 2));

}  // namespace

std::string stamp(const timespec& t, const Zone& zone) {
  CivilTime local = zone.civil(t.tv_sec);
  // By hand rather than with printf: a boot-time tool should not page in
  // the whole formatting machinery for six numbers.
  std::string out(kStampShape);
  putField(out, 'Y', local.year);
  putField(out, 'M', local.month);
  putField(out, 'D', local.day);
  putField(out, 'h', local.hour);
  putField(out, 'm', local.minute);
  putField(out, 's', local.second);
  putField(out, 'f', t.tv_nsec / 1000000);
  return out;
}

std::string logLine(const timespec& t, const Zone& zone, std::string_view format,
                    std::initializer_list<Arg> args) {
  std::string line = expand(kLineTemplate, {stamp(t, zone), expand(format, args)});
  line += '\n';
  return line;
}

void logLineAround(const timespec& t, const Zone& zone, std::string_view format, std::string& bulk,
                   std::initializer_list<Arg> rest) {
  size_t verb = std::min(format.find("%v"), format.size());
  std::string head(kBeforeStamp);
  head += stamp(t, zone);
  head += kAfterStamp;
  head.append(format.substr(0, verb));
  std::string tail = expand(format.substr(std::min(verb + 2, format.size())), rest) + "\n";
  // Moved up within the storage it has: a string that must grow would copy
  // itself into a new one twice its size.
  bulk.reserve(head.size() + bulk.size() + tail.size());
  bulk.insert(0, head);
  bulk.append(tail);
}

namespace {

// EAGAIN means "not yet": waits until `fd` takes more, from what is left of
// outputWaitBudget. False once the budget is spent or the wait fails.
bool waitWritable(int fd) {
  using namespace std::chrono;
  while (outputWaitBudget > milliseconds::zero()) {
    pollfd p{fd, POLLOUT, 0};
    auto start = steady_clock::now();
    int n = poll(&p, 1, static_cast<int>(outputWaitBudget.count()));
    auto spent =
        n == 0 ? outputWaitBudget : duration_cast<milliseconds>(steady_clock::now() - start);
    outputWaitBudget -= std::min(spent, outputWaitBudget);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

void writeOut(Output& out, std::string_view text) {
  while (!out.cut && !text.empty()) {
    ssize_t n = write(out.fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(out.fd)) continue;
    if (n <= 0) out.cut = 1;
    if (n > 0) text.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

const Zone& logZone() {
  static const Zone zone = zoneFor(getenv("TZ"));
  return zone;
}

}  // namespace

void loadLogZone() {
  logZone();
}

void log(std::string_view format, std::initializer_list<Arg> args) {
  timespec t = now();
  writeOut(standardOutput, logLine(t, logZone(), format, args));
}

void logAround(std::string_view format, std::string&& bulk, std::initializer_list<Arg> rest) {
  timespec t = now();
  std::string line = std::move(bulk);
  logLineAround(t, logZone(), format, line, rest);
  writeOut(standardOutput, line);
}

}  // namespace preflight
