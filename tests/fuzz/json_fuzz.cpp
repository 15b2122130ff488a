// The JSON writer: its text parses back to the same value (strings made valid UTF-8), writing
// that again gives the same text, and no "<", ">", "&", U+2028 or U+2029 is left raw.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "harness.h"
#include "report/json.h"

namespace korvel::fuzz {
namespace {

using nlohmann::ordered_json;

constexpr int kMaxDepth = 8;

// Reads a value from the bytes: one byte chooses the kind, then its contents follow.
class ValueReader {
 public:
  explicit ValueReader(std::string_view in) : in_(in) {}

  ordered_json Value(int depth) {
    switch (Byte() % (depth < kMaxDepth ? 6 : 4)) {
      case 0:
        return nullptr;
      case 1:
        return (Byte() & 1) != 0;
      case 2:
        return in_.Integer();
      case 3:
        return String();
      case 4: {
        ordered_json array = ordered_json::array();
        for (unsigned n = Byte() % 6; n > 0; --n) array.push_back(Value(depth + 1));
        return array;
      }
      default: {
        ordered_json object = ordered_json::object();
        for (unsigned n = Byte() % 6; n > 0; --n) {
          const std::string key = String();
          if (object.contains(key)) exact_ = false;  // the later one replaces it
          object[key] = Value(depth + 1);
        }
        return object;
      }
    }
  }

  // Whether the value read is what the text must give back: every string valid UTF-8 and no
  // key given twice.
  bool Exact() const { return exact_; }

 private:
  unsigned Byte() { return in_.Byte(); }

  std::string String() {
    std::string s = in_.String(32);
    if (utf8::Valid(s) != s) exact_ = false;
    return s;
  }

  ByteReader in_;
  bool exact_ = true;
};

void CheckText(const ordered_json& value, bool exact) {
  const std::string text = report::ToJsonText(value);
  Require(utf8::Valid(text) == text, "the text is not valid UTF-8", QuotedLater(text));
  for (const std::string_view raw : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    Require(text.find(raw) == std::string::npos, "a character is left unescaped",
            QuotedLater(text));
  }
  Require(!text.ends_with('\n'), "the text ends with a line feed", QuotedLater(text));
  const ordered_json back = ordered_json::parse(text, nullptr, false);
  Require(!back.is_discarded(), "the text does not parse back", QuotedLater(text));
  if (exact) Require(back == value, "the text parses back to another value", QuotedLater(text));
  Require(report::ToJsonText(back) == text, "writing the value read back changes the text",
          QuotedLater(text));
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  const std::string_view in = AsText(data, size);
  // The input itself when it is a JSON document, and the value that its bytes describe.
  const ordered_json parsed = ordered_json::parse(in, nullptr, false);
  if (!parsed.is_discarded()) CheckText(parsed, true);
  ValueReader reader(in);
  const ordered_json built = reader.Value(0);
  CheckText(built, reader.Exact());
  return 0;
}
