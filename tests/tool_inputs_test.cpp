// Inputs of the wrong kind: the first bytes of recordings, registries,
// selection files and parameter lists are recognised, and every nebtool
// input that is given a file of another kind names both kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "tool.h"

using namespace fixture;

namespace {

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The smallest recording that carries its own registry: the dataset prefix, then two numbered
// frames. It is what --dataset and --registry DATASET can read from.
Bytes first_segment() {
  Bytes rec = dataset_prefix(0, build_registry(robust_registry()));
  for (const Bytes& f : numbered_frames(0x6200, {1, 2})) rec.insert(rec.end(), f.begin(), f.end());
  return rec;
}

// One header and one keyed line, the least that is recognised as a parameter list. The commas
// matter: text without one is not taken for a list.
const char LIST[] = "Func,Inst,Chan,Param,name\n1,2,1,20,F\n";

// Passes at most the first INPUT_PROBE_BYTES but the size of the whole file, as the classifier has
// to judge from these two alone. The result is a set of bits, one per kind, and 0 when nothing
// fits.
unsigned kinds_of(const Bytes& file) {
  size_t count = std::min(file.size(), INPUT_PROBE_BYTES);
  return classify_input(file.data(), count, file.size());
}

TEST(InputKinds, FirstBytesAndSizeNameTheKind) {
  // Each kind is the bit at its enum value. The cases compare for equality, so a file that also
  // matched a second kind would fail.
  const unsigned RECORDING = 1u << INPUT_RECORDING, REGISTRY = 1u << INPUT_REGISTRY,
                 SELECTION = 1u << INPUT_SELECTION, LIST_KIND = 1u << INPUT_PARAM_LIST;
  Bytes registry = build_registry(robust_registry());
  Bytes no_terminator = registry;
  // Zeroes the last four bytes and leaves the size as it was, so only the terminator can give the
  // file away. The next variant does the opposite and takes those four bytes off.
  put_u32(no_terminator, no_terminator.size() - 4, 0);
  Bytes cut_registry(registry.begin(), registry.end() - 4);
  Bytes later_segment;
  // Frames alone, without the prefix and registry in front, as in segments after the first. The
  // kind must then be seen from the frames themselves.
  for (const Bytes& f : numbered_frames(0x6000, {7, 8}))
    later_segment.insert(later_segment.end(), f.begin(), f.end());
  Bytes prefix_only = dataset_prefix(0, registry);
  Bytes selection = build_selection(robust_selection());
  // A selection file is a 4-byte count and 96 bytes for each record, so its size must fit exactly:
  // with one record 100 bytes are right and 101 are not.
  Bytes selection_tail = selection;
  selection_tail.push_back(0);
  Bytes too_many = build_selection({}, 16385);
  // The file is grown to 4 + 96 * 16385 = 1572964 bytes, the size that its count calls for. The
  // size check therefore passes, and only the limit on the count can refuse the file.
  too_many.resize(4 + size_t(96) * 16385);
  // Near misses stand beside the valid files, so a loosened check shows up as a kind where 0 is
  // expected. In the UTF-8 case the literal is split before the "e", because "\x9Fe" would be read
  // as one hex escape.
  struct Case {
    const char* what;
    Bytes file;
    unsigned kinds;
  } cases[] = {
      {"registry file", registry, REGISTRY},
      {"registry without its terminator", no_terminator, 0},
      {"registry cut before its size", cut_registry, 0},
      {"first segment", first_segment(), RECORDING},
      {"dataset prefix without frames", prefix_only, RECORDING},
      {"segment after the first", later_segment, RECORDING},
      {"one frame's marker, file too short for the frame",
       Bytes(later_segment.begin(), later_segment.begin() + 100), 0},
      {"zeros", Bytes(5000, 0), 0},
      {"selection file", selection, SELECTION},
      {"empty selection file", build_selection({}), SELECTION},
      {"selection file with a byte after its records", selection_tail, 0},
      {"selection count above the limit", too_many, 0},
      {"parameter list", text_bytes(LIST), LIST_KIND},
      {"list with CRLF, tabs and UTF-8",
       text_bytes("1,\t2, 1, 20, Gr\xC3\xBC\xC3\x9F"
                  "e\r\n"),
       LIST_KIND},
      {"text without a comma", text_bytes("hello\n"), 0},
      {"text with a control byte", text_bytes("1,2,1,20,F\x01\n"), 0},
      {"empty file", Bytes{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds_of(c.file), c.kinds) << c.what;
}

// Every option (and first argument) that takes a file, given a file of each
// other kind: the message names both kinds and where such a file goes.
TEST(InputKinds, EveryInputRefusesAFileOfAnotherKind) {
  TempDir tmp;
  // One valid file of each kind. They are good files in the wrong place, so the refusal can come
  // only from the kind and not from damage.
  write_file(tmp.file("REC.01"), first_segment());
  write_file(tmp.file("registry.bin"), build_registry(robust_registry()));
  write_file(tmp.file("sel.cfg"), build_selection(robust_selection()));
  write_file(tmp.file("list.csv"), text_bytes(LIST));
  // Every expected message starts with the file and the kind it looks like. The case then adds the
  // kind that was wanted and a hint.
  const std::string rec = "REC.01 looks like a recording, ", reg = "registry.bin looks like a registry, ",
                    sel = "sel.cfg looks like a selection file, ",
                    list = "list.csv looks like a parameter list, ";
  // Each case has just one file in the wrong place, so it is clear which one the message must
  // name. The hint depends on the command: sel.cfg given to convert --list is sent to --select,
  // while given to consume make it is sent to consume show.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"registry", "REC.01"}, rec + "not a registry (--dataset takes a recording's first segment)"},
      {{"registry", "sel.cfg"}, sel + "not a registry (nebtool registry takes a registry file)"},
      {{"registry", "list.csv"}, list + "not a registry (nebtool registry takes a registry file)"},
      {{"registry", "--dataset", "registry.bin"},
       reg + "not a recording (nebtool registry takes a registry file)"},
      {{"registry", "--dataset", "sel.cfg"},
       sel + "not a recording (--dataset takes a recording's first segment)"},
      {{"consume", "make", "sel.cfg", "out.cfg"},
       sel + "not a parameter list (consume show takes a selection file)"},
      {{"consume", "make", "registry.bin", "out.cfg"},
       reg + "not a parameter list (--registry takes a registry file)"},
      {{"consume", "make", "REC.01", "out.cfg"},
       rec + "not a parameter list (--dataset takes a recording's first segment)"},
      {{"consume", "make", "list.csv", "out.cfg", "--registry", "REC.01"},
       rec + "not a registry (--dataset takes a recording's first segment)"},
      {{"consume", "make", "list.csv", "out.cfg", "--registry", "sel.cfg"},
       sel + "not a registry (consume show takes a selection file)"},
      {{"consume", "make", "list.csv", "out.cfg", "--dataset", "registry.bin"},
       reg + "not a recording (--registry takes a registry file)"},
      {{"consume", "show", "list.csv"}, list + "not a selection file (consume make takes a parameter list)"},
      {{"consume", "show", "registry.bin"}, reg + "not a selection file (--registry takes a registry file)"},
      {{"consume", "show", "REC.01"},
       rec + "not a selection file (--dataset takes a recording's first segment)"},
      {{"columns", "list.csv"},
       list + "not a selection file (nebtool consume make makes a selection file from a parameter list)"},
      {{"columns", "registry.bin"}, reg + "not a selection file (nebtool columns takes a selection file)"},
      {{"recording", "registry.bin"}, reg + "not a recording (--registry takes a registry file or DATASET)"},
      {{"recording", "sel.cfg"},
       sel + "not a recording (nebtool recording takes a recording segment such as REC.01)"},
      {{"recording", "REC.01", "--registry", "REC.01"},
       rec + "not a registry (--registry takes a registry file or DATASET)"},
      {{"recording", "REC.01", "--registry", "list.csv"},
       list + "not a registry (--registry takes a registry file or DATASET)"},
      {{"convert", "registry.bin", "--registry", "DATASET", "--select", "sel.cfg", "-o", "out.csv"},
       reg + "not a recording (--registry takes a registry file or DATASET)"},
      {{"convert", "list.csv", "--registry", "DATASET", "--select", "sel.cfg", "-o", "out.csv"},
       list + "not a recording (--list takes a parameter list)"},
      {{"convert", "REC.01", "--registry", "REC.01", "--select", "sel.cfg", "-o", "out.csv"},
       rec + "not a registry (--registry takes a registry file or DATASET)"},
      {{"convert", "REC.01", "--registry", "sel.cfg", "--select", "sel.cfg", "-o", "out.csv"},
       sel + "not a registry (--select takes a selection file)"},
      {{"convert", "REC.01", "--registry", "DATASET", "--select", "list.csv", "-o", "out.csv"},
       list + "not a selection file (--list takes a parameter list)"},
      {{"convert", "REC.01", "--registry", "DATASET", "--select", "registry.bin", "-o", "out.csv"},
       reg + "not a selection file (--registry takes a registry file or DATASET)"},
      {{"convert", "REC.01", "--registry", "DATASET", "--list", "sel.cfg", "-o", "out.csv"},
       sel + "not a parameter list (--select takes a selection file)"},
      {{"convert", "REC.01", "--registry", "DATASET", "--list", "REC.01", "-o", "out.csv"},
       rec + "not a parameter list (--list takes a parameter list)"},
  };
  for (const Case& c : cases) {
    ProgramRun run = run_program(NEBTOOL_EXE, tmp.path, c.args);
    std::string what = c.args[0] + " " + c.args[1] + " ... " + c.args.back();
    EXPECT_EQ(run.status, 2) << what;
    // The whole of standard error is compared, so a second line or a further complaint after the
    // first one fails too.
    EXPECT_EQ(run.err, "nebtool: " + c.message + "\n") << what;
  }
  // All the refused commands that write a file name one of these two, so a single check at the end
  // covers them.
  EXPECT_FALSE(std::filesystem::exists(tmp.file("out.cfg")));
  EXPECT_FALSE(std::filesystem::exists(tmp.file("out.csv")));
}

}  // namespace
