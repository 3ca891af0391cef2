// Reading a run summary back with nlohmann's parser: its exceptions (bad
// JSON, out of memory) and the nesting bound end here as a refusal.
#include "summary.h"

#include <exception>

namespace {

// Thrown out of the parser's callback and caught in parse_run_summary. It does not derive from
// std::exception, so the handler for the library's errors cannot take it and the depth refusal
// keeps its own message.
struct TooDeep {};

// Always returns false, so a check can set the reason and refuse in one return statement.
bool fail(std::string& why, const std::string& reason) {
  why = reason;
  return false;
}

// nlohmann's messages start with the exception's id in brackets.
std::string reason_of(const std::exception& e) {
  std::string text = e.what();
  size_t end = text.find("] ");
  // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ..."; a message
  // without such a prefix is returned whole.
  return !text.empty() && text[0] == '[' && end != std::string::npos ? text.substr(end + 2) : text;
}

bool whole(const Json& v) { return v.is_number_unsigned(); }
bool whole_or_null(const Json& v) { return v.is_number_unsigned() || v.is_null(); }
bool text_or_null(const Json& v) { return v.is_string() || v.is_null(); }

// One rule for a member of "frames" or "buffers". `ok` is asked only when the member is there, so
// a missing one is accepted.
struct MemberCheck {
  const char* key;
  bool (*ok)(const Json&);
  const char* kind;  // for the message
};

// The keys frames_of writes; it puts null in the four first and last members when the run read no
// frame. A key added there passes unchecked until it gets a row here.
const MemberCheck FRAME_MEMBERS[] = {
    {"read", whole, "a whole number"},
    {"written", whole, "a whole number"},
    {"first", whole_or_null, "a whole number or null"},
    {"last", whole_or_null, "a whole number or null"},
    {"first_time", text_or_null, "a string or null"},
    {"last_time", text_or_null, "a string or null"},
    {"gaps", whole, "a whole number"},
    {"missing", whole, "a whole number"},
    {"backward_jumps", whole, "a whole number"},
    {"cut_short_records", whole, "a whole number"},
};
const MemberCheck BUFFER_MEMBERS[] = {
    {"checks", whole, "a whole number"},
    {"checksum_mismatches", whole, "a whole number"},
    {"stale_words", whole, "a whole number"},
};

// The pointer leads into `object` and holds only as long as that value lives unchanged; null means
// the key is missing.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

// `object`'s member `key`, when there, must be an object whose members
// pass `checks`; it is copied into `out` (an empty object when missing).
template <size_t N>
bool counts_of(const Json& object, const char* key, const MemberCheck (&checks)[N], Json& out,
               std::string& why) {
  out = Json::object();
  const Json* v = member(object, key);
  if (v == nullptr) return true;
  if (!v->is_object()) return fail(why, std::string("\"") + key + "\" is not an object");
  for (const MemberCheck& c : checks) {
    const Json* m = member(*v, c.key);
    if (m != nullptr && !c.ok(*m))
      return fail(why, std::string("\"") + key + "\": \"" + c.key + "\" is not " + c.kind);
  }
  // Copied only once each check has passed, and whole, so members the table does not name come
  // along too.
  out = *v;
  return true;
}

// Only "recording" is required. Fields are filled as the checks go, so a refusal can leave `out`
// half filled; parse_run_summary clears it then.
bool top_members(const Json& s, RunSummary& out, std::string& why) {
  const Json* recording = member(s, "recording");
  if (recording == nullptr || !recording->is_string()) return fail(why, "no \"recording\" string");
  out.recording = recording->get<std::string>();
  const Json* tool = member(s, "tool");
  if (tool != nullptr && !tool->is_string()) return fail(why, "\"tool\" is not a string");
  out.tool = tool != nullptr ? tool->get<std::string>() : std::string();
  const Json* output = member(s, "output");
  if (output != nullptr && !output->is_object()) return fail(why, "\"output\" is not an object");
  const Json* size = output != nullptr ? member(*output, "size") : nullptr;
  if (size != nullptr && !whole(*size)) return fail(why, "\"output\": \"size\" is not a whole number");
  // Without a size the optional stays empty, which equals no file size, so output_is_done answers
  // false.
  if (size != nullptr) out.output_size = size->get<uint64_t>();
  const Json* path = output != nullptr ? member(*output, "path") : nullptr;
  if (path != nullptr && !path->is_string()) return fail(why, "\"output\": \"path\" is not a string");
  if (path != nullptr) out.output_path = path->get<std::string>();
  const Json* inputs = member(s, "inputs");
  if (inputs != nullptr && !inputs->is_object()) return fail(why, "\"inputs\" is not an object");
  out.inputs = inputs != nullptr ? *inputs : Json();
  const Json* options = member(s, "options");
  if (options != nullptr && !options->is_array()) return fail(why, "\"options\" is not an array");
  out.options = options != nullptr ? *options : Json();
  const Json* warnings = member(s, "warnings");
  if (warnings != nullptr && !warnings->is_array()) return fail(why, "\"warnings\" is not an array");
  const Json* more = member(s, "warnings_not_listed");
  if (more != nullptr && (!whole(*more) || warnings == nullptr))
    return fail(why, "\"warnings_not_listed\" is not a whole number after \"warnings\"");
  // With 130 warnings, summary_of lists 100 and writes 30 as "warnings_not_listed"; the sum gives
  // 130 again.
  if (warnings != nullptr) out.warnings = warnings->size() + (more != nullptr ? more->get<uint64_t>() : 0);
  const Json* elapsed = member(s, "elapsed_seconds");
  if (elapsed != nullptr && !elapsed->is_number()) return fail(why, "\"elapsed_seconds\" is not a number");
  out.elapsed_seconds = elapsed != nullptr ? *elapsed : Json();
  return true;
}

}  // namespace

bool parse_run_summary(const std::string& text, RunSummary& out, std::string& why) {
  out = RunSummary();
  if (text.size() > RUN_SUMMARY_MAX_BYTES)
    return fail(why,
                "larger than " + std::to_string(RUN_SUMMARY_MAX_BYTES >> 20) + " MiB, which no run summary is");
  // The bound is checked as each array or object starts, so a deep text
  // stops the parser there and costs no memory for the rest.
  auto bounded = [](int depth, Json::parse_event_t event, Json&) {
    // `depth` counts the arrays and objects already open, so the outermost has 0: sixteen levels
    // pass as 0 to 15, and the seventeenth throws.
    if (depth >= RUN_SUMMARY_MAX_DEPTH &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
      throw TooDeep{};
    // True keeps the value; false would make the parser drop it from the result.
    return true;
  };
  bool ok = false;
  try {
    Json s = Json::parse(text, bounded);
    // The && chain stops at the first refusal, so `why` keeps that reason.
    ok = s.is_object() ? top_members(s, out, why) && counts_of(s, "frames", FRAME_MEMBERS, out.frames, why) &&
                             counts_of(s, "buffers", BUFFER_MEMBERS, out.buffers, why)
                       : fail(why, "not an object");
  } catch (const TooDeep&) {
    why = "nested more than " + std::to_string(RUN_SUMMARY_MAX_DEPTH) + " levels deep";
  } catch (const std::exception& e) {
    why = reason_of(e);
  }
  // Also covers an exception thrown after some fields were set: a caller that gets false finds an
  // empty summary.
  if (!ok) out = RunSummary();
  return ok;
}
