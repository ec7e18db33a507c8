// The console log: every line the run prints, stamped with the local time
// and written to standard output in one write, unbuffered, so that lines
// appear at once and in order even on a pipe shared with other processes.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include "main/text.h"

namespace preflight {

// "YYYY-MM-DD hh:mm:ss.mmm" in the current local zone, milliseconds cut.
std::string stamp(const timespec& t);

// The whole line for `format` expanded with `args`, stamped with `t`.
std::string logLine(const timespec& t, std::string_view format, std::initializer_list<Arg> args);

// Writes all of `text` to `fd`; a failed write is dropped, never reported.
void writeOut(int fd, std::string_view text);

void log(std::string_view format, std::initializer_list<Arg> args = {});

}  // namespace preflight
