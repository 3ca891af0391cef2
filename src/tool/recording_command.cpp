// nebtool recording: a health report on a recording, read in the order
// nebcsv reads it and, with a registry, decoded as nebcsv decodes it. Here
// are the options and the command's sequence, with its messages; the scan
// is in recording_scan.cpp, the report's forms in recording_report.cpp.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording.h"
#include "recording_report.h"
#include "tool.h"
#include "tool_options.h"
#include "tool_ring.h"
#include "tool_run.h"

namespace {

// Ends with the heading "Options:", so the option list must follow it directly.
const char HELP_HEAD[] =
    "Usage: nebtool recording REC.01 [-c | --ring MODE] [--registry FILE | --registry DATASET]\n"
    "                        [--dict DICT.csv] [--csv] [--html REPORT.html]\n"
    "Reports on a recording as nebcsv reads it: its segment files and their sizes,\n"
    "the frame size, frames per segment (and bytes of a truncated last record),\n"
    "first and last frame number, gaps and backward jumps in the frame numbers\n"
    "(how many, and the first few with segment and byte offset), the IRIG time span\n"
    "and the frame rate (frame numbers per second, missing ones counted). Without\n"
    "-c it says whether the frame numbers look like a ring (a recording to convert\n"
    "with -c); with -c it names the oldest frame and its offset, where nebcsv starts\n"
    "reading. --ring auto reads the file's frame numbers first and decides.\n"
    "With --registry (a registry file, or DATASET for the registry embedded in the\n"
    "recording) every frame is decoded as nebcsv decodes it, and each message\n"
    "buffer is reported with the number of frames in which it was checked, checksum\n"
    "mismatches and stale sequence words. The checksum column names what is checked:\n"
    "kind 1 \"running sums\" (two running byte sums), kind 2 \"CRC-32\"; for any other\n"
    "kind \"seed word\": the checksum word must equal the fixed seed 0x746D7361, and\n"
    "any other value counts as a mismatch.\n"
    "With --dict (and --registry) each buffer is also named by the dictionary's names\n"
    "of the registry's parameters in it: the words they all start with (ADC1 of\n"
    "ADC1_BARO_ALT, ADC1_CAS, ...), else the words they all end with (ENG2 of\n"
    "EGT_ENG2, N1_ENG2, ...), else the first name and how many more; the text\n"
    "report's last buffer column, the CSV field name, the page's lanes.\n"
    "--csv writes the report as CSV lines section,index,field,value instead of text;\n"
    "the sections are recording, segment (index: segment number), unreadable, jump\n"
    "(index: 0, 1, ...) and buffer (index: buffer row).\n"
    "--html also writes the report as one HTML page with inline SVG (no network, no\n"
    "other file, no script needed): a lane for the frame numbering with its gaps,\n"
    "backward jumps and, read as a ring, the return to the file's start; with a\n"
    "registry a lane per message buffer with its checksum mismatches and stale\n"
    "sequence words over time; the report's tables below. The page is replaced\n"
    "only when it is complete; the same recording gives the same bytes.\n"
    "Options:\n";

const char HELP_TAIL[] =
    "Exit status: 0 reported, 1 usage error, 2 the recording or registry cannot be\n"
    "used, 3 the report cannot be written, 130/143 stopped by SIGINT/SIGTERM (with\n"
    "--html, which is then left as it was).\n";

// Each entry is bound to a field of o, so o must outlive the result; reading the command line
// fills it.
ToolCommandLine command_line(RecordingOptions& o) {
  // The two ring entries come from the same helper that plot uses, so -c and --ring are declared
  // in one place for both commands.
  const std::array<ToolOption, 2> ring = ring_options(o.ring);
  return {"recording",
          HELP_HEAD,
          {
              ring[0],
              ring[1],
              text_option("--registry", "FILE|DATASET",
                          "decode every frame with this registry file, or with the\n"
                          "one embedded in the recording (DATASET)",
                          o.registry),
              text_option("--dict", "DICT.csv",
                          "a parameter dictionary that names the buffers (with --registry)", o.dict),
              flag_option("--csv", "the report as CSV lines", o.csv),
              text_option("--html", "REPORT.html", "also write the report as an HTML page", o.html),
          },
          HELP_TAIL};
}

// Returns 0 to go on and a status otherwise; the tests of the form "if (int status = ...)" rely on
// TOOL_OK being 0. On success with help set, the checks below have not been made and o may lack a
// recording.
int parse_options(int argc, char** argv, RecordingOptions& o, bool& help) {
  std::vector<const char*> arguments;
  if (int status = read_command_line(command_line(o), argc, argv, 1, arguments, help)) return status;
  if (help) return TOOL_OK;
  // The page is optional here, so its name is checked only when --html was given; an empty refusal
  // means that there is nothing to object to.
  std::string refusal = o.html != nullptr ? page_name_refusal(o.html, "--html") : "";
  if (!refusal.empty()) {
    tool_error("%s", usage_text("recording", refusal).c_str());
    return TOOL_USAGE;
  }
  if (int status =
          one_argument("recording", arguments, "give a recording segment such as REC.01", o.recording))
    return status;
  // Only this direction is an error: --registry without --dict is accepted, and the buffers are
  // then reported by number without names.
  if (o.dict != nullptr && o.registry == nullptr) {
    tool_error("%s", usage_text("recording",
                                "--dict needs --registry: the registry places the parameters in "
                                "the buffers")
                         .c_str());
    return TOOL_USAGE;
  }
  return TOOL_OK;
}

// Builds the whole page in memory before replace_file touches the target, so an error while
// building it cannot leave half a page. The returned status is that of replace_file alone; the
// stop message only adds the signal's name.
int write_html(const RecordingOptions& o, Report& r, const Pdd& pdd) {
  std::string html = html_page(o, r, pdd);
  // replace_file takes bytes, so the text is copied once more; for a moment the page is held
  // twice.
  std::vector<uint8_t> bytes(html.begin(), html.end());
  int status = replace_file(o.html, bytes);
  if (tool_stop_signal != 0)
    tool_error("recording: stopped by %s; %s left as it was", tool_stop_name(), o.html);
  return status;
}

}  // namespace

// Parses, scans, writes the page if asked, then prints one report to standard output. The scan
// fills the Report and the Run together, and the three writers only turn these into text.
int tool_recording(int argc, char** argv) {
  RecordingOptions o;
  bool help = false;
  if (int status = parse_options(argc, argv, o, help)) return status;
  if (help) return TOOL_OK;
  // Without --html no file is replaced, so the signals keep the action they had when the command
  // began.
  if (o.html != nullptr) install_tool_stop_handlers();
  std::unique_ptr<Report> report = std::make_unique<Report>();
  std::unique_ptr<Run> run = std::make_unique<Run>();
  Report& r = *report;
  // The reason for a failed scan is in run->issue, not in the Report. The verdict also takes the
  // page's name, or an empty string when no page was asked for.
  if (!scan_recording(o, r, *run)) return tool_verdict(run->issue, "recording", o.html != nullptr ? o.html : "");
  // A reference into *run, so the run must live until the last report is printed.
  const Pdd& pdd = run->pdd;
  // The page comes before standard output: if it cannot be written, the command returns here and
  // prints no report.
  if (o.html != nullptr) {
    if (int status = write_html(o, r, pdd)) return status;
  }
  // --csv replaces the text report, while --html adds to either of them: --csv --html gives the
  // page and the CSV lines.
  if (o.csv)
    print_csv(o, r, pdd);
  else
    print_text(o, r, pdd);
  // The last status comes from finish_output, after all printing, so that an output error can
  // still change the exit status.
  return finish_output();
}
