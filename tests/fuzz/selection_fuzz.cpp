// Property: any bytes as the CONSUME selection file, against a valid
// registry with some rows that must not be read, are either refused with a documented result or give entries
// whose CSV rows can be written for several frames without reaching outside
// memory; every entry marked usable passes the parameter safety check; and
// rows made from frame captures, where the read plan allows them, are the
// rows the writer makes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "fuzz_support.h"
#include "engine.h"
#include "output.h"
#include "pdd.h"
#include "recording.h"

namespace {

constexpr uint32_t FRAMES = 4;

struct SelectionRun {
  std::unique_ptr<RegistryImage> image = std::make_unique<RegistryImage>();
  std::unique_ptr<SelectionTable> table = std::make_unique<SelectionTable>();
  std::vector<fixture::Bytes> areas;
  Pdd pdd;
};

SelectionRun& run_state() {
  static SelectionRun* run = nullptr;
  if (run != nullptr) return *run;
  run = new SelectionRun();
  fixture::RegistrySpec desc = fuzz::selection_registry();
  fixture::load_image(*run->image, fixture::build_registry(desc));
  run->pdd.image = run->image.get();
  if (pdd_init(run->pdd) != PDD_OK) fuzz::broken("the fixed registry is refused");
  for (uint32_t f = 1; f <= FRAMES; ++f) run->areas.push_back(fixture::robust_area(desc, f));
  return *run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::enter_workdir();
  SelectionRun& r = run_state();
  SelectionLoad load;
  int32_t count = load_consume_config(data, size, r.pdd, *r.table, load);
  if (count < SELECTION_TRUNCATED || count > MAX_CONFIG_RECORDS || count == SELECTION_LISTING_FAILED ||
      count == SELECTION_OPEN_FAILED)
    fuzz::broken("load_consume_config result outside the documented set");
  if (count != load.status || (count >= 0 && load.read != uint32_t(count)))
    fuzz::broken("the load's result record disagrees with its result");
  for (const SelectionIssue& issue : load.issues)
    if (issue.index >= load.read || memchr(issue.name, 0, sizeof issue.name) == nullptr)
      fuzz::broken("a selection issue outside the records read");
  if (count <= 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    const DMapEntry& e = r.table->entries[i];
    if (e.registry_index >= 0 && !pdd_param_is_safe(r.pdd, e.param_type, e.registry_index))
      fuzz::broken("an entry marked usable fails the safety check");
  }

  bool group_status = size % 2 == 0;
  ReadPlan plan;
  read_plan_build(r.pdd, *r.table, uint32_t(count), group_status, plan);
  NebcsvRowPlan rows;
  nebcsv_rows_plan(plan, rows);
  std::vector<uint64_t> capture(plan.capture_bytes / 8 + 1);
  std::string row(rows.from_captures ? size_t(rows.row_bytes_max) : 0, '\0');
  std::string made;

  std::string csv = fuzz::work_file("rows.csv");
  remove(csv.c_str());
  CsvWriter writer;
  if (!csv_open(writer, csv.c_str(), group_status)) fuzz::broken("cannot open the CSV file");
  IrigTime time{};
  for (uint32_t f = 0; f < FRAMES; ++f) {
    pdd_decode_frame(r.pdd, r.areas[f].data());
    time.seconds = f * 0.25;
    if (!write_csv_row(writer, *r.table, uint32_t(count), r.pdd, f + 1, time))
      fuzz::broken("row write failed");
    if (!rows.from_captures) continue;
    uint8_t* frame = reinterpret_cast<uint8_t*>(capture.data());
    read_plan_capture(plan, r.pdd, f + 1, time, frame);
    uint64_t reach = 0;
    made.append(row.data(), nebcsv_row_of_capture(plan, rows, frame, row.data(), &reach));
  }
  if (!csv_close(writer)) fuzz::broken("close failed");
  if (rows.from_captures && made != fixture::read_text(csv)) fuzz::broken("rows from captures differ");
  return 0;
}
