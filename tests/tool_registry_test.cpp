// nebtool registry: the rows a registry holds, from a registry file or a
// recording's embedded registry, filtered by type and key, and the reasons
// a registry is refused.
#include <gtest/gtest.h>

#include "fixture.h"
#include "pdd.h"

using namespace fixture;

namespace {

// The test rows_of() searches for this whole line, so a change to a column's name, its place or
// the line end makes each row comparison fail. A row fills the same 17 columns, and a column that
// does not apply to its type stays empty but keeps its comma.
const char ROWS_HEADER[] =
    "type,type_code,func,inst,chan,param,row,buffer,rate_group,byte_offset,mask,shift,scale,bias,length,"
    "encoding,status_param\n";

// The rows of robust_registry() (Func 1, Inst 2), in listing order.
const char ROBUST_ROWS[] =
    "Status,6,1,2,1,10,0,0,0,0,0x00000003,0,,,,1,\n"
    "Status,6,1,2,2,11,1,1,1,4,0x0000000C,2,,,,2,\n"
    "Binary,2,1,2,1,24,0,0,0,8,,,,,8,,0\n"
    "Bitfield,8,1,2,2,25,0,1,1,0,,,,,4,,1\n"
    "Enumerated,7,1,2,3,23,0,2,0,0,0x0000FF00,8,,,,,1\n"
    "Float,1,1,2,1,20,0,0,0,4,0xFFFFFFFF,0,0.5,1.5,,,0\n"
    "Int,3,1,2,2,21,0,1,1,8,0x0000FFFF,4,,-3,,,1\n"
    "Text,4,1,2,3,26,0,2,0,16,,,,,12,,0\n"
    "Unsigned Int,5,1,2,3,22,0,2,0,12,0xFFFFFFFF,0,,7,,,0\n";

// The program runs inside the temporary directory, which lets the tests pass bare names such as
// registry.bin and expect those same bare names in the messages.
ProgramRun nebtool(const TempDir& tmp, const std::vector<std::string>& args) {
  return run_program(NEBTOOL_EXE, tmp.path, args);
}

// The listing after the '#' header lines.
std::string rows_of(const std::string& out) {
  // The fallback text equals no expected listing, not even the empty one, so a missing header
  // cannot pass as a filter that matched nothing.
  size_t at = out.find(ROWS_HEADER);
  return at == std::string::npos ? "(no header line)" : out.substr(at + strlen(ROWS_HEADER));
}

TEST(ToolRegistry, ListsEveryRowOfTheFileAndOfTheEmbeddedRegistry) {
  TempDir tmp;
  Bytes registry = build_registry(robust_registry());
  write_file(tmp.file("registry.bin"), registry);
  // The recording embeds the very bytes written to registry.bin, which is why one expected listing
  // serves both runs.
  write_segment(tmp.file("REC.01"), dataset_prefix(0, registry), numbered_frames(0x6200, {1}));

  ProgramRun file = nebtool(tmp, {"registry", "registry.bin"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(rows_of(file.out), ROBUST_ROWS);
  EXPECT_NE(file.out.find("# registry_size: " + std::to_string(registry.size()) + "\n"), std::string::npos);
  EXPECT_NE(file.out.find("# project_name: TEST PROJECT\n"), std::string::npos);
  // The four bytes of the word, from the top, give the four parts in brackets: 01 the pilot side,
  // 03 the host, 05 the user slot, 07 the UIC buffer.
  EXPECT_NE(
      file.out.find("# module_location: 0x01030507 (bus side pilot, host 3, user slot 5, UIC buffer 7)\n"),
      std::string::npos);
  EXPECT_NE(file.out.find("# buffers: 3\n"), std::string::npos);

  ProgramRun embedded = nebtool(tmp, {"registry", "--dataset", "REC.01"});
  ASSERT_EQ(embedded.status, 0) << embedded.err;
  EXPECT_EQ(rows_of(embedded.out), ROBUST_ROWS);
  EXPECT_NE(embedded.out.find("# registry: REC.01\n"), std::string::npos);
}

TEST(ToolRegistry, FiltersByTypeAndKeyParts) {
  TempDir tmp;
  write_file(tmp.file("registry.bin"), build_registry(robust_registry()));
  struct Case {
    std::vector<std::string> filters;
    std::string rows;
  };
  // A type is given by name in either case or by code, and a number may be hexadecimal: 0x17 is
  // param 23. Several filters must all hold: Status alone has two rows, and chan 2 leaves only
  // param 11. No match is still a success, with a header and no rows.
  const Case cases[] = {
      {{"--type", "int"}, "Int,3,1,2,2,21,0,1,1,8,0x0000FFFF,4,,-3,,,1\n"},
      {{"--type", "5"}, "Unsigned Int,5,1,2,3,22,0,2,0,12,0xFFFFFFFF,0,,7,,,0\n"},
      {{"--chan", "3", "--param", "0x17"}, "Enumerated,7,1,2,3,23,0,2,0,0,0x0000FF00,8,,,,,1\n"},
      {{"--type", "Status", "--chan", "2"}, "Status,6,1,2,2,11,1,1,1,4,0x0000000C,2,,,,2,\n"},
      {{"--func", "1", "--inst", "3"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"registry", "registry.bin"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    ProgramRun run = nebtool(tmp, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(rows_of(run.out), c.rows) << c.filters[0];
  }
}

TEST(ToolRegistry, RefusedRegistriesAndBadCommandLines) {
  TempDir tmp;
  Bytes good = build_registry(robust_registry());
  Bytes endian = good;
  // Only the first word of the copy is spoiled, so the refusal has to come from the check on that
  // word.
  put_u32(endian, 0, 0x12345678);
  write_file(tmp.file("endian.bin"), endian);
  // Row 1, column 2 of the rate group table is the field that the expected message names as
  // divisor in row 1.
  RegistrySpec zero = robust_registry();
  zero.tables[TABLE_RATE_GROUPS][1][2] = 0;  // divisor
  write_file(tmp.file("divisor.bin"), build_registry(zero));
  write_file(tmp.file("registry.bin"), good);
  // With an empty prefix the file is one bare frame of 0x6200 bytes, the 25088 that the message
  // reports.
  write_segment(tmp.file("SHORT.01"), {}, numbered_frames(0x6200, {1}));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 is for an input that cannot be used, 1 for a bad command line. REC.02 is not created
  // here, so its refusal must come from the name and not from the content.
  const Case cases[] = {
      {{"registry", "endian.bin"}, 2, "endian.bin: registry refused: not a registry: its first word is not"},
      {{"registry", "divisor.bin"}, 2, "divisor.bin: registry refused: Rate Groups Table Row 1 Field divisor Zero"},
      {{"registry", "missing.bin"}, 2, "missing.bin: No such file or directory"},
      {{"registry", "--dataset", "SHORT.01"}, 2, "SHORT.01: 25088 bytes, shorter than the dataset header"},
      {{"registry", "--dataset", "REC.02"},
       2,
       "REC.02: a registry is embedded only in a recording's first segment"},
      {{"registry"}, 1, "give a registry FILE or --dataset REC.01"},
      {{"registry", "registry.bin", "--dataset", "REC.01"}, 1, "give a registry FILE or --dataset REC.01"},
      {{"registry", "registry.bin", "--type", "Double"}, 1, "--type 'Double' names no parameter type"},
      {{"registry", "registry.bin", "--chan", "256"}, 1, "--chan: '256' is not a number from 0 to 255"},
      {{"registry", "registry.bin", "--func"}, 1, "option --func needs a value"},
      {{"registry", "registry.bin", "--verbose"}, 1, "unknown option '--verbose'"},
      {{"registry", "registry.bin", "other.bin"}, 1, "unexpected argument 'other.bin'"},
      {{"regsitry"}, 1, "unknown command 'regsitry'"},
  };
  for (const Case& c : cases) {
    ProgramRun run = nebtool(tmp, c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
    // A refused registry must leave standard output empty, so that no partial listing is taken for
    // a real one.
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << c.args.back();
    }
  }
  // A listing that cannot be written is a failure of its own.
  ProgramRun full = run_program("/bin/sh", tmp.path,
                                {"-c", std::string(NEBTOOL_EXE) + " registry registry.bin >/dev/full"});
  // Writes to /dev/full fail with "no space left", and the shell passes on the tool's exit status,
  // which must differ from the 1 and 2 above.
  EXPECT_EQ(full.status, 3);
  EXPECT_NE(full.err.find("nebtool: standard output: No space left on device"), std::string::npos)
      << full.err;

  // Help succeeds without a FILE, although the bare command is an error of status 1.
  ProgramRun help = nebtool(tmp, {"registry", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: nebtool registry FILE"), std::string::npos);
}

}  // namespace
