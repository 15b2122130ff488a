#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/model.h"
#include "web/result.h"

// The result files written at the end of every check run of the interactive mode.
namespace korvel::tui {

// The failed results of the run, in arrival order.
std::vector<web::Result> FailuresOf(const model& m);

// jsonOut when it is not blank, else a name made from the root's last element.
std::string JsonFilePath(const model& m);

// The resolved paths of the JSON file and the report that a check run writes, whether they
// exist yet or not: a scan leaves them out and a watcher ignores writes to them.
std::vector<std::string> ResultFilePaths(const model& m);

// Whether `path` names one of `resultFiles` (as ResultFilePaths gives them), or the new file
// that is being written to take one's place.
bool IsResultFile(const std::vector<std::string>& resultFiles, std::string_view path);

// Writes the JSON file of the failures; records its path once the file was written whole.
void writeJSON(model& m);

// Has the report writer write the Markdown report; records its path on success.
void writeMarkdown(model& m);

}  // namespace korvel::tui
