#include "cmd/run.h"

namespace korvel::cmd {

Status RunAction(const std::vector<std::string>&) {
  return Fail("the interactive mode is not built yet");
}

}  // namespace korvel::cmd
