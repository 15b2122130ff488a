#include "cmd/settings.h"

#include "base/text.h"

namespace korvel::cmd {

Settings& Flags() {
  static Settings settings;
  return settings;
}

bool shouldDebug() {
  return Flags().debugLogs || text::IsRunnerDebug();
}

}  // namespace korvel::cmd
