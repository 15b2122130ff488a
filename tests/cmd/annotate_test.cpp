#include "cmd/annotate.h"

#include <gtest/gtest.h>

namespace korvel::cmd {
namespace {

TEST(PlaceOf, TakesLineAndColumnFromTheRightOnlyWhenBothAreNumbers) {
  // Reading from the right lets a path hold "|" itself. Both numbers must be plain digits above
  // zero; a sign, a 0 or an empty part leaves the entire text as the file name.
  const struct {
    const char* ref;
    const char* file;
    std::int64_t line;
    std::int64_t column;
  } cases[] = {
      {"docs/a.md|3|7", "docs/a.md", 3, 7},
      {"a|b.md|12|1", "a|b.md", 12, 1},
      {"docs/readme.md", "docs/readme.md", 0, 0},  // a file root
      {"a|b", "a|b", 0, 0},
      {"a|x|7", "a|x|7", 0, 0},
      {"a|3|", "a|3|", 0, 0},
      {"a|0|1", "a|0|1", 0, 0},
      {"a|+3|1", "a|+3|1", 0, 0},
      {"|3|7", "", 3, 7},
  };
  for (const auto& c : cases) {
    const out::AnnotationPlace p = PlaceOf(c.ref);
    EXPECT_EQ(p.file, c.file) << c.ref;
    EXPECT_EQ(p.line, c.line) << c.ref;
    EXPECT_EQ(p.column, c.column) << c.ref;
  }
}

web::Result Failed(std::string url, std::int64_t status, std::string err,
                   std::optional<std::vector<std::string>> sources) {
  web::Result r;
  r.URL = std::move(url);
  r.Status = status;
  r.ErrMsg = std::move(err);
  r.Sources = std::move(sources);
  return r;
}

TEST(AnnotationLines, OneErrorPerReferenceInUrlOrderThenTheCap) {
  const std::vector<web::Result> failures = {
      Failed("http://127.0.0.1/b", 404, "", std::vector<std::string>{"z.md|2|1", "a.md|9|4"}),
      Failed("http://127.0.0.1/a", 503, "connection refused",
             std::vector<std::string>{"docs/r.md"}),
      Failed("http://127.0.0.1/c", 500, "", std::nullopt),  // no reference, no annotation
  };
  const UrlMap none;
  EXPECT_EQ(AnnotationLines(failures, none),
            "::error file=docs/r.md,title=Broken link::http://127.0.0.1/a: connection refused\n"
            "::error file=a.md,line=9,col=4,title=Broken link::404 http://127.0.0.1/b\n"
            "::error file=z.md,line=2,col=1,title=Broken link::404 http://127.0.0.1/b\n");
  EXPECT_EQ(AnnotationLines(failures, none, 1),
            "::error file=docs/r.md,title=Broken link::http://127.0.0.1/a: connection refused\n"
            "::warning:: 2 more failing link references were not annotated (the first 1 were)\n");
  EXPECT_EQ(AnnotationLines({}, none), "");
}

TEST(AnnotationLines, AFileRootsPathStandsForEachPlaceOfTheUrlInThatFile) {
  UrlMap places;
  places.paths = {"r.md", "other.md"};
  places.urls["http://127.0.0.1/a"] = {{0, 12, 3}, {0, 2, 5}, {1, 1, 1}};
  places.urls["http://127.0.0.1/b"] = {{1, 4, 4}};
  const std::vector<web::Result> failures = {
      // r.md is a file root; "r.md|2|5" also came from a directory root: annotated once.
      Failed("http://127.0.0.1/a", 404, "", std::vector<std::string>{"r.md", "r.md|2|5"}),
      // other.md holds b, but this failure's file root is s.md, whose places are unknown.
      Failed("http://127.0.0.1/b", 404, "", std::vector<std::string>{"s.md"}),
  };
  EXPECT_EQ(AnnotationLines(failures, places),
            "::error file=r.md,line=12,col=3,title=Broken link::404 http://127.0.0.1/a\n"
            "::error file=r.md,line=2,col=5,title=Broken link::404 http://127.0.0.1/a\n"
            "::error file=s.md,title=Broken link::404 http://127.0.0.1/b\n");
  EXPECT_EQ(AnnotationLines(failures, places, 1),
            "::error file=r.md,line=12,col=3,title=Broken link::404 http://127.0.0.1/a\n"
            "::warning:: 2 more failing link references were not annotated (the first 1 were)\n");
}

}  // namespace
}  // namespace korvel::cmd
