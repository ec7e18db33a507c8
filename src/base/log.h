// The console log: every line the run prints, stamped with the local time
// and written to standard output in one write, unbuffered, so that lines
// appear at once and in order even on a pipe shared with other processes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/zone.h"

namespace preflight {

// Every line the run prints: the stamp, the message, then a line feed. The
// boot gate finds the run's lines by this template and the stamp's shape:
// its copy of both is written from here when it is built.
inline constexpr std::string_view kLineTemplate = "[%v] %v";
// Each run of one letter is a field in decimal, zero-padded to the run's
// length: Y year, M month, D day, h hour, m minute, s second, f the
// milliseconds (cut, not rounded). Every other character stands as it is.
inline constexpr std::string_view kStampShape = "YYYY-MM-DD hh:mm:ss.fff";

// The stamp of `t` in `zone`, in kStampShape.
std::string stamp(const timespec& t, const Zone& zone);

// The whole line for `format` expanded with `args`, stamped with `t` in `zone`.
std::string logLine(const timespec& t, const Zone& zone, std::string_view format,
                    std::initializer_list<Arg> args);

// As logLine, with the first "%v" of `format` taking `bulk`, whose storage
// becomes the line's: a value of megabytes (the agent's answer) is never
// held twice when its storage has room for the rest of the line.
void logLineAround(const timespec& t, const Zone& zone, std::string_view format, std::string& bulk,
                   std::initializer_list<Arg> rest);

// How long, over the whole run, writes may wait for an output that cannot
// take more yet (a non-blocking descriptor whose reader is slow). Once it is
// spent, an output that cannot take a text at once is cut (Output).
inline std::chrono::milliseconds outputWaitBudget{2000};

// A descriptor the run writes its lines to. Once a text cannot go out whole
// (a failed write such as ENOSPC or EPIPE, a short one that cannot be
// completed, the wait budget spent), the output is cut: nothing more is
// written to it, so that what reaches it is always a prefix of what the run
// meant to print. A reader never meets a later line (a verdict, say) whose
// neighbours before it were dropped, nor one glued to the rest of a line
// cut short. Set from signal handlers too, hence the type.
struct Output {
  int fd;
  volatile sig_atomic_t cut = 0;
};

inline Output standardOutput{STDOUT_FILENO};
inline Output standardError{STDERR_FILENO};

// Writes all of `text` to `out` unless it is cut; a failed write cuts it,
// and is never reported.
void writeOut(Output& out, std::string_view text);

// Reads the zone TZ names, once: the first line does so too. A run that
// is about to give up the file system calls it first.
void loadLogZone();

// Stamps in the zone TZ names, read at the first line.
void log(std::string_view format, std::initializer_list<Arg> args = {});

// As log, the line made around `bulk` in its own storage (logLineAround).
void logAround(std::string_view format, std::string&& bulk, std::initializer_list<Arg> rest = {});

}  // namespace preflight
