#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The Markdown report cut into pieces small enough to be posted as comments.
namespace korvel::report {

// The largest comment chunk, in bytes, that the packing aims for.
inline constexpr std::size_t kChunkLimit = 65000;

// Cuts the report into comment-sized chunks at the boundaries of its per-URL entries; the
// first chunk carries everything up to the kFailuresHeading line. A report without that
// heading is one chunk. Never empty. No chunk with an entry passes kChunkLimit: an entry too
// large for the room it has keeps its first lines and ends in a line counting the rest.
std::vector<std::string> chunkMarkdownByURL(std::string_view report);

}  // namespace korvel::report
