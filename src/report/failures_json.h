#pragma once

#include <string>
#include <vector>

#include "report/text_sink.h"
#include "web/result.h"

// The JSON documents of a run's failures, one per mode. Both are an array of one object per
// failure, or null for none, in the house style of report/json.h, ending in a line feed.
// Each is written to a sink piece by piece, one failure at a time, so that a large run's file
// costs little more memory than its results; or made as one text.
namespace korvel::report {

// check's --json-out file: a smaller record under lower-case names of its own (the message as
// "error", no error value, depth or cache flag), the summary a CI step reads.
void WriteCheckFailuresJson(const std::vector<web::Result>& failures, const TextSink& out);
std::string CheckFailuresJson(const std::vector<web::Result>& failures);

// The terminal mode's file: a dump of the result records, every field under its own name and
// the error value as its text or its parts, for a person looking into a run.
void WriteRunFailuresJson(const std::vector<web::Result>& failures, const TextSink& out);
std::string RunFailuresJson(const std::vector<web::Result>& failures);

}  // namespace korvel::report
