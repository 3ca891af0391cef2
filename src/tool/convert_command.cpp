// nebtool convert: a recording to a CSV that standard readers load, or to
// HDF5, through one run (src/run) into the sink of the output's format
// (src/sink).
#include <cstring>
#include <memory>

#include "convert_run.h"

namespace {

// With --no-summary `output` is left unset, and convert then asks summary_wanted about that value
// and lists an empty path for the summary.
SummaryRequest summary_request(const ConvertOptions& o) {
  SummaryRequest s;
  s.tool = "nebtool " NEBCSV_VERSION;
  if (!o.no_summary) s.output = o.output;
  s.arguments = o.arguments;
  return s;
}

// An empty string means no sidecar. It takes --dict or the meta option, a CSV output, and a path
// that is neither "-" nor of kind PATH_OTHER: OUT.csv then gives OUT.csv.json.
std::string sidecar_path(const ConvertOptions& o) {
  bool wanted = (o.dict != nullptr || o.meta) && o.output_format->kind == OutputKind::CSV;
  if (!wanted || strcmp(o.output, "-") == 0 || platform_path_kind(o.output) == PATH_OTHER) return std::string();
  return std::string(o.output) + ".json";
}

SinkOptions sink_options(const ConvertOptions& o) {
  SinkOptions s;
  s.mask = o.mask;
  s.labels = o.labels;
  s.byte_dump = o.byte_dump;
  s.sidecar = sidecar_path(o);
  s.hdf5_table = o.hdf5_table;
  s.compress = o.compress;
  s.mat73 = o.mat73;
  s.tool_version = NEBCSV_VERSION;
  s.options_text = hdf5_options_text(o);
  return s;
}

int convert(const ConvertOptions& o) {
  RunRequest q = run_request_of(o, "convert");
  SummaryRequest summary = summary_request(o);
  SinkOptions options = sink_options(o);
  // The run is told of everything it will write, the sidecar and summary included, before it
  // opens; an empty string stands for one that is not written.
  q.outputs = {o.output, options.sidecar, summary_wanted(summary.output) ? summary_path(summary.output) : ""};
  ToolObserver words;
  std::unique_ptr<Run> run(new Run());
  Run& r = *run;
  if (!run_open(r, q, tool_observer(words))) return tool_verdict(r.issue, "convert", o.output);
  RunSink sink;
  SinkHolder holder;
  // `holder` is declared outside the call because it must live as long as `sink`, through
  // run_execute.
  o.output_format->make(r, options, sink, holder);
  RunFinish finish;
  finish.output = o.output;
  finish.append = o.append;
  finish.refuse_direct = o.output_format->kind == OutputKind::MAT
                             ? "MAT output needs a regular file (not standard output, a device or a pipe)"
                             : "HDF5 output needs a regular file (not standard output, a device or a pipe)";
  tool_progress_start(words, r, o.progress, o.quiet);
  finish.summary = &summary;
  run_execute(r, sink, finish);
  tool_progress_end(words, r);
  return tool_verdict(r.issue, "convert", o.output);
}

}  // namespace

int tool_convert(int argc, char** argv) {
  ConvertOptions o;
  bool help = false;
  if (parse_options(argc, argv, o, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  // --skip-if-done is left out of the recorded arguments, so a run with it compares equal to an
  // earlier run without it. This has to be done before summary_request copies them.
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--skip-if-done") != 0) o.arguments.push_back(argv[i]);
  if (o.skip_if_done && output_is_done(run_request_of(o, "convert"), summary_request(o))) {
    if (!o.quiet)
      tool_error("convert: %s is up to date (inputs and options as in %s); not converted", o.output,
                 summary_path(o.output).c_str());
    return TOOL_OK;
  }
  install_tool_stop_handlers();
  return convert(o);
}
