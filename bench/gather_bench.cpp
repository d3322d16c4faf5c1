// Times whole gather jobs of 1, 10 and 100 small sources (three sheets of 500
// numbers each) through the real office, in front and at the back: the job,
// its share spent starting the office, the sources, and the final save. Then
// one job of a single large CSV source, with a date in every row.
//
//   gather_bench [--runs N] [--sizes 1,10,100] [--csv-rows 100000]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "modGather.h"
#include "office_application.h"
#include "office_testkit.h"
#include "recording_host.h"

using namespace velumar;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

testkit::BookSpec smallSource() {
  testkit::BookSpec book;
  for (int s = 1; s <= 3; ++s) {
    testkit::SheetSpec sheet{"データ" + std::to_string(s)};
    for (int row = 1; row <= 50; ++row)
      for (int col = 0; col < 10; ++col)
        sheet.cells.push_back({std::string(1, static_cast<char>('A' + col)) + std::to_string(row),
                               std::to_string(row * 10 + col + s)});
    book.push_back(sheet);
  }
  return book;
}

struct Timing {
  double job, start, sources, save;  // save: from the last source to the message
  double callsPerSheet, releasesPerSheet;  // remote traffic of the whole job
};

// Notes when each source is done and when the job tells the user.
struct TimingHost : testing::RecordingHost {
  Clock::time_point lastProgress{}, message{};
  void setProgress(float value) override {
    lastProgress = Clock::now();
    RecordingHost::setProgress(value);
  }
  void showInformation(const std::string& text, const std::string& title) override {
    message = Clock::now();
    RecordingHost::showInformation(text, title);
  }
};

// Rows of numbers, Japanese text and a date, as a ledger exported to CSV.
std::string largeCsv(int rows) {
  std::string text = "番号,金額,品名,日付\r\n";
  for (int i = 1; i <= rows; ++i)
    text += std::to_string(i) + "," + std::to_string(i * 37 % 10000) + ",品目" + std::to_string(i % 500) +
            ",2024/" + std::to_string(i % 12 + 1) + "/" + std::to_string(i % 28 + 1) + "\r\n";
  return text;
}

Timing runJob(const testkit::TempFolder& folder, const std::string& pristineTarget,
              const std::vector<std::string>& sources, std::int16_t position, int copiedSheets) {
  const std::string target = folder / "target.xls";
  std::filesystem::copy_file(pristineTarget, target, std::filesystem::copy_options::overwrite_existing);

  TimingHost host;
  host.target = target;
  host.sources = sources;

  Clock::time_point started{};
  const sheets::ApplicationStarter timedStart = [&] {
    auto app = office::startApplication();
    started = Clock::now();
    return app;
  };
  modGather::PositionMode = position;
  const auto traffic0 = office::remoteTraffic();
  const auto t0 = Clock::now();
  const bool ok = modGather::GatherSheets(host, timedStart);
  const auto total = Clock::now() - t0;
  const auto traffic1 = office::remoteTraffic();
  if (!ok) {
    std::fprintf(stderr, "job failed: %s\n", host.messages.empty() ? "?" : host.messages.back().text.c_str());
    std::exit(1);
  }
  const auto sourcesDone = sources.empty() ? started : host.lastProgress;
  const double sheets = std::max<double>(1, copiedSheets);
  return {seconds(total),
          seconds(started - t0),
          seconds(sourcesDone - started),
          seconds(host.message - sourcesDone),
          (traffic1.blockingCalls() - traffic0.blockingCalls()) / sheets,
          (traffic1.releases() - traffic0.releases()) / sheets};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int csvRows = 100000;
  std::vector<int> sizes = {1, 10, 100};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (opt == "--csv-rows") csvRows = std::max(0, std::atoi(argv[i + 1]));
    if (opt == "--sizes") {
      sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
    }
  }

  testkit::TempFolder folder;
  const std::string pristine = folder / "pristine.xls";
  {
    auto& kit = testkit::OfficeKit::instance();
    kit.makeXls(pristine, {{"表紙", {{"A1", "集計"}}}});
    kit.makeXls(folder / "source0.xls", smallSource());
    testkit::OfficeKit::shutdown();
  }
  const int most = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  std::vector<std::string> smallSources;
  for (int i = 0; i < most; ++i) {
    smallSources.push_back(folder / ("source" + std::to_string(i) + ".xls"));
    if (i > 0) std::filesystem::copy_file(folder / "source0.xls", smallSources.back());
  }

  std::printf("%-6s %7s %5s %9s %8s %7s %10s %9s %9s %7s %7s\n", "mode", "sources", "runs", "job s", "start s",
              "start", "sources s", "per src", "save s", "calls", "rels");
  for (std::int16_t position : {0, 1}) {
    for (int n : sizes) {
      std::vector<Timing> timings;
      const std::vector<std::string> sources(smallSources.begin(), smallSources.begin() + n);
      for (int r = 0; r < runs; ++r) timings.push_back(runJob(folder, pristine, sources, position, 3 * n));
      std::sort(timings.begin(), timings.end(), [](auto& a, auto& b) { return a.job < b.job; });
      const Timing t = timings[timings.size() / 2];  // the median job
      std::printf("%-6s %7d %5d %9.2f %8.2f %6.0f%% %10.2f %9.3f %9.2f %7.1f %7.1f\n", position ? "back" : "front", n,
                  runs, t.job, t.start, 100.0 * t.start / t.job, t.sources, t.sources / n, t.save, t.callsPerSheet,
                  t.releasesPerSheet);
    }
  }

  if (csvRows > 0) {
    const std::string csv = folder / "台帳.csv";
    testkit::writeBytes(csv, largeCsv(csvRows));
    std::vector<Timing> timings;
    for (int r = 0; r < runs; ++r) timings.push_back(runJob(folder, pristine, {csv}, 1, 1));
    std::sort(timings.begin(), timings.end(), [](auto& a, auto& b) { return a.job < b.job; });
    const Timing t = timings[timings.size() / 2];
    std::printf("one CSV source of %d rows with dates, at the back: job %.2f s (source %.2f s, save %.2f s)\n",
                csvRows, t.job, t.sources, t.save);
  }

  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("peak memory: this process %ld MiB, largest office process %ld MiB\n", self.ru_maxrss / 1024,
              children.ru_maxrss / 1024);
  return 0;
}
