// The console log: every line the run prints, stamped with the local time
// and written to standard output in one write, unbuffered, so that lines
// appear at once and in order even on a pipe shared with other processes.
#pragma once

#include <chrono>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/zone.h"

namespace preflight {

// "YYYY-MM-DD hh:mm:ss.mmm" in `zone`, milliseconds cut.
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
// spent, what does not fit at once is dropped.
inline std::chrono::milliseconds outputWaitBudget{2000};

// Writes all of `text` to `fd`; a failed write is dropped, never reported.
void writeOut(int fd, std::string_view text);

// Reads the zone TZ names, once: the first line does so too. A run that
// is about to give up the file system calls it first.
void loadLogZone();

// Stamps in the zone TZ names, read at the first line.
void log(std::string_view format, std::initializer_list<Arg> args = {});

// As log, the line made around `bulk` in its own storage (logLineAround).
void logAround(std::string_view format, std::string&& bulk, std::initializer_list<Arg> rest = {});

}  // namespace preflight
