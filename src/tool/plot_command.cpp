// nebtool plot: the selected parameters of a recording over time as one
// HTML page, through the run (src/run) that nebtool convert opens, into the
// plot page's sink (src/sink).
#include <cstring>
#include <memory>

#include "convert_run.h"
#include "tool_ring.h"

namespace {

// Printed ahead of the option list, which is not written here but comes from the table that
// command_line builds; HELP_TAIL closes the text after it.
const char HELP_HEAD[] =
    "Usage: nebtool plot REC.01 --registry FILE|DATASET (--select FILE.cfg | --list LIST.csv |\n"
    "                    --dict DICT.csv --pick PATTERN...) -o PLOT.html [options]\n"
    "Draws the selected parameters over time into one HTML page with inline SVG (no\n"
    "network, no other file, no script needed): a panel per parameter with a step line\n"
    "through the first, lowest, highest and last value of each of its (at most 1000)\n"
    "columns, each column shaded as deep as the share of its frames whose value is\n"
    "not valid, by kind (checksum mismatch, stale sequence word, no checked data yet\n"
    "or the frames after a gap, Status parameter not 0), gaps in the frame numbering\n"
    "as dark bands where the line breaks, a time axis with ticks at round times\n"
    "(IRIG or ISO time, and frame numbers), and a table of each parameter's minimum,\n"
    "maximum, mean and share of valid frames. The page's size does not grow with the\n"
    "recording's length, nor the memory with the number of parameters (the columns\n"
    "wait in a temporary file), and the same inputs give the same bytes. With --dict\n"
    "the panels show the dictionary's units and descriptions, and an enumeration's\n"
    "axis its labels.\n"
    "\n";

const char HELP_TAIL[] =
    "\n"
    "Exit status: 0 drawn, 1 usage, 2 bad input, 3 output error, 130/143 stopped by\n"
    "SIGINT/SIGTERM. PLOT.html is replaced only when the run succeeds.\n";

// What plot needs beyond ConvertOptions. The default false means an axis in IRIG day and time.
struct PlotOptions {
  bool iso = false;
};

// Returns TOOL_USAGE so that a check can report and leave in one statement. The text goes through
// "%s", so a percent sign in a file name is not read as a format.
int usage_error(const std::string& text) {
  tool_error("%s", usage_text("plot", text).c_str());
  return TOOL_USAGE;
}

// The options write straight into o and p through references, so both must outlive the returned
// ToolCommandLine. The order of the entries, headings included, is the order of the list.
ToolCommandLine command_line(ConvertOptions& o, PlotOptions& p) {
  // Makes a parser bound to one Cut, so --from and --to share one syntax and one error text. The
  // inner lambda refers to the caller's Cut itself, and so stays valid after cut has returned.
  auto cut = [](Cut& c) {
    return [&c](const char* value, std::string& error) {
      if (parse_cut(value, c)) return true;
      error = cut_syntax_error(value);
      return false;
    };
  };
  // Assigns on both words instead of only setting the flag on iso, so an irig that is parsed after
  // an iso turns the axis back.
  auto time = [&p](const char* value, std::string& error) {
    if (strcmp(value, "irig") == 0 || strcmp(value, "iso") == 0) {
      p.iso = strcmp(value, "iso") == 0;
      return true;
    }
    error = std::string("--time takes irig or iso, not '") + value + "'";
    return false;
  };
  // Parsed as 64 bits with the bounds 1970 to 9999, so the narrowing to int32_t loses nothing. A
  // refused value leaves o.year as it was.
  auto year = [&o](const char* value, std::string& error) {
    int64_t given = 0;
    if (!number_value("--year", value, 1970, 9999, given, error)) return false;
    o.year = int32_t(given);
    return true;
  };
  const std::array<ToolOption, 2> ring = ring_options(o.ring);
  ToolCommandLine line{"plot", HELP_HEAD, {}, HELP_TAIL};
  add_input_options(o, line.options, true);
  // --from has no help text of its own: the text under --to describes the pair, so the two must
  // stay next to each other.
  line.options.insert(
      line.options.end(),
      {flag_option("--allow-missing", "parameters that cannot be read get an empty panel (else an error)",
                   o.allow_missing),
       option_heading("Frames:"), call_option("--from", "X", nullptr, cut(o.from)),
       call_option("--to", "X",
                   "first and last frame to draw: a frame number, an IRIG time\n"
                   "DDD:hh:mm:ss[.ffffff] or hh:mm:ss[.ffffff], a datetime\n"
                   "YYYY-MM-DDThh:mm:ss[.ffffff] or seconds since the first frame (12.5s)",
                   cut(o.to)),
       ring[0], ring[1], option_heading("Page:"),
       call_option("--time", "irig|iso", "the time axis in IRIG day and time (default) or ISO date and time",
                   time),
       call_option("--year", "YYYY",
                   "year of the first frame for --time iso (default: from the\n"
                   "dataset creation time)",
                   year),
       text_option("-o, --output", "PLOT.html", "the page to write; -o - writes to standard output", o.output)});
  return line;
}

// Help returns TOOL_OK before the needed options are checked, so it works without a recording or
// -o. The caller must therefore test help after the status and before it uses o.
int parse_plot_options(int argc, char** argv, ConvertOptions& o, PlotOptions& p, bool& help) {
  std::vector<const char*> arguments;
  if (read_command_line(command_line(o, p), argc, argv, 1, arguments, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  if (check_input_options("plot", o, arguments) != TOOL_OK) return TOOL_USAGE;
  if (o.output == nullptr) return usage_error("-o PLOT.html is needed");
  std::string refusal = page_name_refusal(o.output, "-o");
  if (!refusal.empty()) return usage_error(refusal);
  // The page's time axis takes its year where the time columns would.
  o.time = p.iso ? TIME_ISO : TIME_IRIG;
  return TOOL_OK;
}

PlotFacts facts_of(const ConvertOptions& o) {
  PlotFacts f;
  f.registry = is_dataset_keyword(o.registry) ? "embedded in the recording" : o.registry;
  f.parameters = o.select != nullptr ? o.select : o.list != nullptr ? o.list : o.dict;
  return f;
}

// The results of opening and of running both end up in r.issue, which tool_verdict turns into the
// exit status. Declaration order sets the lifetimes: the holder and sink go before the run, and
// the run before the observer words it was opened with.
int plot(const ConvertOptions& o, const PlotOptions& p) {
  RunRequest q = run_request_of(o, "plot");
  q.outputs = {o.output};
  ToolObserver words;
  std::unique_ptr<Run> run(new Run());
  Run& r = *run;
  if (!run_open(r, q, tool_observer(words))) return tool_verdict(r.issue, "plot", o.output);
  SinkOptions options;
  options.iso_axis = p.iso;
  RunSink sink;
  SinkHolder holder;
  make_plot_sink(r, options, facts_of(o), sink, holder);
  RunFinish finish;
  finish.output = o.output;
  run_execute(r, sink, finish);
  return tool_verdict(r.issue, "plot", o.output);
}

}  // namespace

// The stop handlers go in after parsing, so usage errors and help end without them, but before the
// run is opened, so that opening is covered too.
int tool_plot(int argc, char** argv) {
  ConvertOptions o;
  PlotOptions p;
  bool help = false;
  if (parse_plot_options(argc, argv, o, p, help) != TOOL_OK) return TOOL_USAGE;
  if (help) return TOOL_OK;
  install_tool_stop_handlers();
  return plot(o, p);
}
