// The parsers of the registry, the selection file and the parameter list
// take the file's bytes: fed bytes alone, with no file anywhere, they
// accept good bytes and refuse cut ones and those of another kind, and
// write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fixture.h"
#include "output.h"
#include "inputs.h"
#include "pdd.h"

using namespace fixture;

namespace {

enum Parser { REGISTRY, SELECTION, LIST };

// The parser's result: the pdd_init status, the selection's count or
// SELECTION_ result, or 1 / 0 for a list accepted / refused.
struct Parsed {
  int result = 0;
  SelectionLoad load;      // SELECTION
  ParamListError error{};  // LIST
};

Parsed parse(Parser parser, const Bytes& bytes) {
  Parsed p;
  auto image = std::make_unique<RegistryImage>();  // all zero, as a run starts it
  Pdd pdd;
  pdd.image = image.get();
  if (parser == REGISTRY) {
    p.result = pdd_init(pdd, bytes.data(), bytes.size());
  } else if (parser == SELECTION) {
    const Bytes registry = build_registry(robust_registry());
    EXPECT_EQ(pdd_init(pdd, registry.data(), registry.size()), PDD_OK);
    auto table = std::make_unique<SelectionTable>();
    p.result = load_consume_config(bytes.data(), bytes.size(), pdd, *table, p.load);
  } else {
    std::vector<ParamListEntry> entries;
    p.result = parse_param_list(bytes.data(), bytes.size(), entries, p.error) ? 1 : 0;
  }
  pdd_release(pdd);
  return p;
}

Bytes cut(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + long(length)); }

Bytes text(const char* t) { return Bytes(t, t + strlen(t)); }

}  // namespace

TEST(ByteParsers, GoodCutAndOtherKindsOfBytes) {
  TempDir dir;
  std::string old_cwd = std::filesystem::current_path().string();
  ASSERT_TRUE(enter_directory(dir.path));

  const Bytes registry = build_registry(robust_registry());
  const Bytes selection = build_selection(robust_selection());
  const int32_t records = int32_t(robust_selection().size());
  SelectionRecord unknown;
  unknown.func = 7;
  unknown.name = "NOWHERE";
  const Bytes list = text("Func,Inst,Chan,Param,name\n1,2,1,24,BIN\n1,2,3,26,TEXT\n");

  struct Case {
    const char* what;
    Parser parser;
    Bytes bytes;
    int result;
  };
  const Case cases[] = {
      {"registry", REGISTRY, registry, PDD_OK},
      {"registry cut in half", REGISTRY, cut(registry, registry.size() / 2), PDD_BAD_TERMINATOR},
      // The partial size word is not stored: a size of 0.
      {"registry cut inside its size word", REGISTRY, cut(registry, 6), PDD_BAD_TERMINATOR},
      {"registry filling the image", REGISTRY, Bytes(REGISTRY_BYTES, 0), PDD_TOO_MANY_ENTRIES},
      {"selection as registry", REGISTRY, selection, PDD_BAD_ENDIAN},
      {"list as registry", REGISTRY, list, PDD_BAD_ENDIAN},
      {"selection", SELECTION, selection, records},
      {"selection with a key not in the registry", SELECTION, build_selection({unknown}), 1},
      {"selection cut in its last record", SELECTION, cut(selection, selection.size() - 10),
       SELECTION_TRUNCATED},
      {"selection cut in its count", SELECTION, cut(selection, 3), SELECTION_TRUNCATED},
      {"registry as selection", SELECTION, registry, SELECTION_TOO_MANY},  // the endian marker as count
      {"list as selection", SELECTION, list, SELECTION_TOO_MANY},
      {"list", LIST, list, 1},
      {"list cut in its last line", LIST, cut(list, list.size() - 9), 0},
      {"selection as list", LIST, selection, 0},
      {"registry as list", LIST, registry, 0},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.parser, c.bytes);
    EXPECT_EQ(p.result, c.result) << c.what;
    if (c.parser == SELECTION) {
      EXPECT_EQ(p.load.status, p.result) << c.what;
    }
    if (c.parser == LIST && c.result == 0) {
      EXPECT_GE(p.error.line, 1) << c.what;
    }
  }

  // What the selection results tell the program's messages.
  Parsed cut_last = parse(SELECTION, cut(selection, selection.size() - 10));
  EXPECT_TRUE(cut_last.load.count_read);
  EXPECT_EQ(cut_last.load.count, uint32_t(records));
  EXPECT_EQ(cut_last.load.read, uint32_t(records - 1));
  EXPECT_FALSE(parse(SELECTION, cut(selection, 3)).load.count_read);
  Parsed missing = parse(SELECTION, build_selection({unknown}));
  ASSERT_EQ(missing.load.issues.size(), 1u);
  EXPECT_EQ(missing.load.issues[0].problem, ENTRY_NOT_FOUND);
  EXPECT_STREQ(missing.load.issues[0].name, "NOWHERE");
  EXPECT_NE(missing.load.listing.find("Failure: NOWHERE Not Found in Oxbrim Registry"), std::string::npos);

  // No parser wrote a file (no listing, no run log).
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  ASSERT_TRUE(enter_directory(old_cwd));
}
