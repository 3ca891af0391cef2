// Property: the run summary reader never crashes or throws and refuses only
// with a reason, and it accepts what the writer writes: a summary it took,
// written again, is taken again with the same members (and writing it once
// more gives the same bytes), and any bytes as the recording's name are
// written as text that reads back to a name written the same.
#include <string>

#include "fuzz_support.h"
#include "summary.h"
#include "summary.h"

namespace {

// The members as the writer writes them.
std::string members_text(const RunSummary& s) {
  Json all =
      Json::array({s.tool, s.recording, s.output_size ? Json(*s.output_size) : Json(), s.inputs, s.options,
                   s.frames, s.buffers, s.warnings ? Json(*s.warnings) : Json(), s.elapsed_seconds});
  return json_text(all);
}

void check_written_again(const std::string& text, const RunSummary& first) {
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) fuzz::broken("a summary the reader took is not JSON");
  std::string written = json_text(document);
  RunSummary again;
  std::string why;
  if (!parse_run_summary(written, again, why)) fuzz::broken("a summary written again is refused");
  if (members_text(again) != members_text(first)) fuzz::broken("a summary written again reads otherwise");
  Json reread = Json::parse(written, nullptr, false);
  if (reread.is_discarded() || json_text(reread) != written) fuzz::broken("writing again changes the bytes");
}

void check_any_name(const std::string& bytes) {
  Json s = Json::object();
  s["recording"] = bytes;
  s["options"] = Json::array({bytes});
  RunSummary read;
  std::string why;
  if (!parse_run_summary(json_text(s), read, why)) fuzz::broken("a written name is refused");
  if (json_text(read.recording) != json_text(bytes)) fuzz::broken("a written name reads back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  RunSummary s;
  std::string why;
  if (parse_run_summary(text, s, why))
    check_written_again(text, s);
  else if (why.empty())
    fuzz::broken("a refusal gives no reason");
  check_any_name(text);
  return 0;
}
