// Property: any text as a parameter list is either refused at a line that
// the text has, or gives entries inside their ranges whose written-back lines
// parse to the same records and whose selection file decodes to them; the
// completion against a registry never reaches outside memory and leaves
// every entry with a type and a size.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "fixture.h"
#include "fuzz_support.h"
#include "output.h"
#include "inputs.h"
#include "pdd.h"

namespace {

// `pdd` points into `image`, so the two are kept together and live equally long.
struct ListRun {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  Pdd pdd;
};

// Built on the first call and kept for the life of the process, so inputs share one registry and
// do not pay for loading it again.
const Pdd& registry() {
  static ListRun* run = nullptr;
  if (run != nullptr) return run->pdd;
  run = new ListRun();
  fixture::load_image(*run->image, fixture::build_registry(fixture::robust_registry()));
  run->pdd.image = run->image.get();
  // The steps run in this order and stop at the first failure, so tables are opened only after the
  // header has passed.
  if (pdd_load(run->pdd, nullptr, 0) != PDD_OK || pdd_check_header(run->pdd) != PDD_OK ||
      pdd_open_tables(run->pdd) != PDD_OK)
    fuzz::broken("the fixed registry is refused");
  return run->pdd;
}

bool same_record(const ConfigRecord& a, const ConfigRecord& b) {
  // Names are compared up to their terminator; bytes behind it do not count.
  return a.func == b.func && a.inst == b.inst && a.chan == b.chan && a.param == b.param &&
         a.ptype == b.ptype && a.prate == b.prate && a.dpadr == b.dpadr && a.dpsize == b.dpsize &&
         strcmp(a.name, b.name) == 0;
}

void check_entry(const ParamListEntry& e) {
  const ConfigRecord& r = e.record;
  if (r.func < 0 || r.func > 0xFFFF || r.inst < 0 || r.inst > 0xFFFF || r.chan < 0 || r.chan > 0xFF ||
      r.param < 0 || r.param > 0xFFFFFF || r.dpsize < 0 || r.dpsize > int32_t(VALUE_BUFFER_WORDS))
    fuzz::broken("a number outside its range was accepted");
  size_t length = strlen(r.name);
  if (length == 0 || length > 64) fuzz::broken("a name of the wrong length was accepted");
  // Without the cast, a byte from 0x80 up would be negative where char is signed, and UTF-8 names
  // would count as control characters.
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(r.name[i]) < 0x20) fuzz::broken("a control character was accepted");
  // Exactly one entry must come back: a name with a comma or quotes that was written unquoted
  // would split into other fields and show up here.
  std::vector<ParamListEntry> again;
  ParamListError error;
  if (!parse_param_list(param_list_line(r), again, error) || again.size() != 1 ||
      !same_record(again[0].record, r))
    fuzz::broken("a written-back line does not give the record again");
}

void check_file(const std::vector<ParamListEntry>& entries) {
  std::vector<uint8_t> bytes = selection_file_bytes(entries);
  // The layout is a 4-byte little-endian count, then fixed-size records, with record i at 4 + i *
  // CONFIG_RECORD_SIZE. The size is tested first, so the count is read only when its four bytes
  // exist.
  if (bytes.size() != 4 + entries.size() * CONFIG_RECORD_SIZE || load_u32le(bytes.data()) != entries.size())
    fuzz::broken("the selection file has the wrong size or count");
  for (size_t i = 0; i < entries.size(); ++i)
    if (!same_record(decode_config_record(bytes.data() + 4 + i * CONFIG_RECORD_SIZE), entries[i].record))
      fuzz::broken("a selection record does not decode to its entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ParamListEntry> entries;
  ParamListError error;
  if (!parse_param_list(data, size, entries, error)) {
    // Counting starts at 1, so empty text has one line and "a\nb\n" has three; a refusal may name
    // the empty last one.
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    if (error.line < 1 || size_t(error.line) > lines || error.message.empty())
      fuzz::broken("a refusal names no line of the text");
    return 0;
  }
  for (const ParamListEntry& e : entries) check_entry(e);
  for (bool allow_missing : {false, true}) {
    // Completion works in place, so each mode starts from a fresh copy and does not see what the
    // other filled in.
    std::vector<ParamListEntry> resolved = entries;
    // A refusal is a valid outcome in either mode; only completed lists are checked further.
    if (!resolve_param_list(resolved, &registry(), allow_missing, error)) continue;
    for (const ParamListEntry& e : resolved)
      if (e.record.dpsize < 0) fuzz::broken("a completed entry has no size");
    check_file(resolved);
  }
  return 0;
}
