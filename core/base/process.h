// The process's argument list, recorded once by main before a face is chosen,
// so that each face can judge the arguments it accepts itself.
#pragma once

#include <string>
#include <vector>

namespace process {

void set_arguments(int argc, char** argv);
// The arguments as given, the program path first.
const std::vector<std::string>& arguments();

// Tells the allocator to keep freed memory in the process rather than hand it
// back to the system after every large answer (a snapshot and its text are
// megabytes), so the next one does not fault fresh pages in one by one. The
// desktop face sets it once at start; the benchmarks measure with it.
void keep_freed_memory();

}  // namespace process
