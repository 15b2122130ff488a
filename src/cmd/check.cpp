#include "cmd/check.h"

#include "cmd/targets.h"

namespace korvel::cmd {

Status CheckAction(const std::vector<std::string>& args) {
  ResolveCheckTargets(args);
  return {};
}

}  // namespace korvel::cmd
