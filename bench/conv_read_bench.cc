// Reading a wide dataset: 10,000 participants by 2,000 columns (about 340 MB,
// generated into ${TMPDIR:-/tmp} once and removed at the end), taken apart
// in three steps so that the figures say where the time goes:
//   BM_ReadLines    the line reader alone (fgets into the line buffer and the
//                   marker test), what every pass pays for input;
//   BM_ParseRecords getInputData: each line read, parsed into a record tree,
//                   sorted and deleted, as a format receives them;
//   BM_ParseOneLine the tree reader on one record line in memory, without
//                   input, and BM_SortOneRecord the sort of one such record;
//   BM_RecordSteps  parse, sort and delete timed apart, per record, over
//                   the whole dataset.
// Throughput is bytes of input per second; peak_rss_mb is the process's peak
// resident memory after the run (getrusage), which stays flat however many
// participants there are since one record is held at a time.
//
//   build/bin/bench/conv_read_bench [--benchmark_filter=...]
//   KEZ_BENCH_PARTICIPANTS=1000 build/bin/bench/conv_read_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kez2base.h"
#include "rosetta.h"

namespace {

const int kColumns = 2000;

int participants() {
  const char* value = std::getenv("KEZ_BENCH_PARTICIPANTS");
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 10000;
}

// Value types in turn: integer, continuous, categorical, text, date, time.
const int kTypes[] = {11, 31, 21, 41, 51, 61};

std::string headerLine() {
  std::string line = "PLUV[" + std::to_string(7 + kColumns) +
                     "&i#app_id=1&i#basket=2&i#run=3&i#run_type=0&s#ver=1.0&s#created=now"
                     "&i#nfields=" + std::to_string(kColumns);
  for (int j = 0; j < kColumns; ++j) {
    int fid = j == 0 ? 0 : 100 + j / 4;  // four array positions per field
    int trt = j == 0 ? 11 : kTypes[j % 6];
    line += "&R#f" + std::to_string(j) + "=[8&s#nam=" +
            (j == 0 ? std::string("eid") : std::to_string(fid) + "-0." + std::to_string(j % 4)) +
            "&s#ing=main&i#eid=" + (trt == 21 ? "7" : "0") + "&i#trt=" + std::to_string(trt) +
            "&i#fid=" + std::to_string(fid) + "&i#ins=0&i#arr=" + std::to_string(j % 4) +
            "&s#title=4669656C64]";
  }
  return line + "]\n";
}

// One participant: every column but one in ten has a value.
std::string recordLine(int participant, unsigned* seed) {
  std::string members;
  int count = 0;
  for (int j = 0; j < kColumns; ++j) {
    *seed = *seed * 1103515245u + 12345u;
    unsigned r = (*seed >> 8) % 100000;
    if (j > 0 && r % 10 == 0) continue;
    std::string name = "c" + std::to_string(j);
    int trt = j == 0 ? 11 : kTypes[j % 6];
    switch (trt) {
      case 11: members += "&i#" + name + "=" + std::to_string(j == 0 ? 1000000 + participant : r); break;
      case 31: members += "&r#" + name + "=" + std::to_string(r / 100) + "." + std::to_string(r % 100); break;
      case 21: members += "&i#" + name + "=" + std::to_string(r % 5); break;
      case 41: members += "&s#" + name + "=free+text+" + std::to_string(r) + "%2C+more"; break;
      case 51: members += "&d#" + name + "=20" + std::to_string(10 + r % 10) + "-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10); break;
      default: members += "&t#" + name + "=2012-03-04T1" + std::to_string(r % 10) + ":2" + std::to_string(r % 10) + ":00"; break;
    }
    ++count;
  }
  return "@[" + std::to_string(count) + members + "]\n";
}

class Dataset {
 public:
  Dataset() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/conv_read_bench_" +
            std::to_string(getpid()) + ".tab";
    FILE* file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) std::abort();
    std::fputs(headerLine().c_str(), file);
    unsigned seed = 42;
    int n = participants();
    for (int i = 0; i < n; ++i) {
      std::string line = recordLine(i, &seed);
      if (i == 0) sample_line_ = line;
      std::fputs(line.c_str(), file);
    }
    std::fprintf(file, "X[1&i#npids=%d]\n", n);
    bytes_ = std::ftell(file);
    std::fclose(file);
  }
  ~Dataset() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  long bytes() const { return bytes_; }
  const std::string& sampleLine() const { return sample_line_; }

 private:
  std::string path_;
  std::string sample_line_;
  long bytes_ = 0;
};

Dataset& dataset() {
  static Dataset instance;
  return instance;
}

// A converter that opens its input itself, as the conversion driver does.
// Its header lines are printed to /dev/null and "fields.kez" written into
// the temporary directory, out of the benchmark's way.
class BenchConverter : public KEZ2BASE {
 public:
  explicit BenchConverter(const std::string& path) {
    input_file = std::fopen(path.c_str(), "r");
    if (input_file == nullptr) std::abort();
    char* cwd = getcwd(nullptr, 0);
    std::string saved_dir = cwd != nullptr ? cwd : ".";
    std::free(cwd);
    const char* tmp = std::getenv("TMPDIR");
    std::fflush(stdout);
    int saved_stdout = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    if (saved_stdout < 0 || null_fd < 0 || dup2(null_fd, 1) < 0) std::abort();
    if (chdir(tmp != nullptr ? tmp : "/tmp") != 0) std::abort();
    bool ready = initHead().empty() && rewind();
    std::remove(fields_file_name);
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    close(null_fd);
    if (!ready || chdir(saved_dir.c_str()) != 0) std::abort();
  }
  ~BenchConverter() override {
    if (input_file != nullptr) std::fclose(input_file);
  }
  void checkHeaders() override {}
  std::string convertFormat(std::string) override { return ""; }
};

void reportMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadLines(benchmark::State& state) {
  BenchConverter converter(dataset().path());
  long lines = 0;
  for (auto _ : state) {
    if (!converter.rewind()) std::abort();
    char type = 0;
    while (converter.getInputLine(&type) != nullptr) ++lines;
  }
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(state.iterations() * dataset().bytes());
  reportMemory(state);
}
BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseRecords(benchmark::State& state) {
  BenchConverter converter(dataset().path());
  long members = 0;
  for (auto _ : state) {
    if (!converter.rewind()) std::abort();
    while (ROSETTA* record = converter.getInputData()) {
      members += record->count();
      delete record;
    }
  }
  if (!converter.isValid()) state.SkipWithError("records did not parse");
  benchmark::DoNotOptimize(members);
  state.SetBytesProcessed(state.iterations() * dataset().bytes());
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * participants(), benchmark::Counter::kIsRate);
  reportMemory(state);
}
BENCHMARK(BM_ParseRecords)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ParseOneLine(benchmark::State& state) {
  BenchConverter quiet(dataset().path());  // installs the tree's handlers
  const std::string text = dataset().sampleLine().substr(1, dataset().sampleLine().size() - 2);
  for (auto _ : state) {
    ROSETTA record(text);
    benchmark::DoNotOptimize(record.count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseOneLine)->Unit(benchmark::kMicrosecond);

void BM_SortOneRecord(benchmark::State& state) {
  BenchConverter quiet(dataset().path());
  const std::string text = dataset().sampleLine().substr(1, dataset().sampleLine().size() - 2);
  for (auto _ : state) {
    state.PauseTiming();
    ROSETTA record(text);
    state.ResumeTiming();
    record.sort();
    benchmark::DoNotOptimize(record.isSorted());
  }
}
BENCHMARK(BM_SortOneRecord)->Unit(benchmark::kMicrosecond);

// The record steps of getInputData timed one by one over the dataset:
// parse_us, sort_us and delete_us per record (lines are read first, outside
// the timing). Throughput counts the parse, sort and delete together.
void BM_RecordSteps(benchmark::State& state) {
  BenchConverter converter(dataset().path());
  using Clock = std::chrono::steady_clock;
  Clock::duration parse{}, sort{}, destroy{};
  long records = 0;
  long bytes = 0;
  for (auto _ : state) {
    if (!converter.rewind()) std::abort();
    char type = 0;
    while (char* line = converter.getInputLine(&type)) {
      if (type != '@') continue;
      char* last = std::strrchr(line, ']');
      if (last == nullptr) continue;
      last[1] = '\0';
      const size_t length = static_cast<size_t>(last + 1 - line);
      const Clock::time_point t0 = Clock::now();
      ROSETTA* record = new ROSETTA();
      record->serializeIn(line, length, true);
      const Clock::time_point t1 = Clock::now();
      record->sort();
      const Clock::time_point t2 = Clock::now();
      delete record;
      const Clock::time_point t3 = Clock::now();
      parse += t1 - t0;
      sort += t2 - t1;
      destroy += t3 - t2;
      ++records;
      bytes += static_cast<long>(length) + 2;
    }
  }
  auto perRecord = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(records);
  };
  state.counters["parse_us"] = perRecord(parse);
  state.counters["sort_us"] = perRecord(sort);
  state.counters["delete_us"] = perRecord(destroy);
  state.counters["steps_MBps"] =
      static_cast<double>(bytes) / 1e6 /
      std::chrono::duration<double>(parse + sort + destroy).count();
}
BENCHMARK(BM_RecordSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
