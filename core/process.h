// The process's argument list, recorded once by main before a face is chosen,
// so that each face can judge the arguments it accepts itself.
#pragma once

#include <string>
#include <vector>

namespace process {

void set_arguments(int argc, char** argv);
// The arguments as given, the program path first.
const std::vector<std::string>& arguments();

}  // namespace process
