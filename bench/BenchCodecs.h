#pragma once
// The codec survey: zlib, libdeflate and ISA-L on every file of a tree, in memory, by entry size
// class. It measures what the library's codec choices (level mapping, in-memory threshold,
// inflater and CRC per size) rest on.
#include <string>

namespace bench {

// Runs the survey on the files below tree and prints Markdown tables to stdout. Single
// threaded; pin it to a core (taskset) for steady figures. Returns the exit code.
int codecSurvey(const std::string& tree);

} // namespace bench
