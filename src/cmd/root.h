#pragma once

namespace korvel::cmd {

// Runs the command tree on the process arguments and returns the process's exit status:
// 0 on success, 1 after presenting an error on standard error.
int Execute(int argc, char** argv);

}  // namespace korvel::cmd
