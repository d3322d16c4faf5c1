// xls_fuzz: damaged copies of workbooks through whole gather jobs of the
// native engine, each in a child process of its own with a time and a memory
// limit. Every seed is mutated `--runs` times (deterministically from
// `--seed`); each mutation is a job's source (beside a sound target) and a
// job's target (beside a sound source); a child that outgrows `--memory`
// (resident, the sanitizer's shadow included) is stopped. A job that fails
// must leave the target's bytes and its folder as they were; a job that
// saves must leave a workbook that reads back. Inputs that crash, hang, grow or break those
// rules are kept in `--out` with what the child printed.
//
//   xls_fuzz --target T.xls --source S.xls [--runs N] [--seed X] [--jobs K]
//            [--timeout SECONDS] [--memory MB] [--out DIR] [--keep-all] SEED.xls...
//   xls_fuzz --replay [--keep] --target T.xls --source S.xls   (one job, in-process)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "biff_ids.h"
#include "biff_records.h"
#include "compound_file.h"
#include "modGather.h"
#include "workbook_file.h"
#include "xls_application.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELUMAR_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUMAR_FUZZ_ASAN 1
#endif
#endif

namespace fs = std::filesystem;
using velumar::xls::Bytes;
using velumar::xls::Record;
using velumar::xls::Records;

namespace {

constexpr int kSaved = 0, kRefused = 10, kTargetChanged = 11, kLeftBehind = 12, kUnreadable = 13, kThrew = 14,
              kOutOfMemory = 15;

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(e.path().lexically_relative(folder));
  return names;
}

class QuietHost : public velumar::GatherHost {
 public:
  std::vector<std::string> sources;
  std::string target;
  std::string shown;
  std::int16_t sourceCount() const override { return static_cast<std::int16_t>(sources.size()); }
  std::string sourceAt(std::int16_t i) const override { return sources.at(static_cast<std::size_t>(i)); }
  std::string targetPath() const override { return target; }
  void setProgress(float) override {}
  void setBusyPointer(bool) override {}
  void showInformation(const std::string& text, const std::string&) override { shown += text + "\n"; }
  void showError(const std::string& text, const std::string&) override { shown += text + "\n"; }
  void logCause(const std::string& cause) override { shown += "cause: " + cause + "\n"; }
};

// One job in the folder `dir` (target.xls, the source and tmp/ in it), as
// the tool runs it on the native engine (where the tool would start it
// again on the office, it is refused here). Returns the child's exit code.
int runJob(const fs::path& dir, const std::string& sourceName) {
  const fs::path target = dir / "target.xls", source = dir / sourceName, tmp = dir / "tmp";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const Bytes before = readFile(target);
  const auto files = listing(dir);
  try {
    // Under an address-space limit, a job that wants too much fails as any
    // other would: its cause tells.
    QuietHost host;
    host.target = target.string();
    host.sources = {source.string()};
    const bool saved = modGather::GatherSheets(host, [] { return velumar::xls::startApplication(); });
    std::fprintf(stderr, "%s", host.shown.c_str());
    if (host.shown.find("bad_alloc") != std::string::npos) return kOutOfMemory;
    if (listing(dir) != files) return kLeftBehind;
    if (!saved) return readFile(target) == before ? kRefused : kTargetChanged;
    velumar::xls::WorkbookFile::read(readFile(target));
    return kSaved;
  } catch (const velumar::xls::FormatError& e) {
    std::fprintf(stderr, "the saved workbook does not read back: %s\n", e.what());
    return kUnreadable;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "escaped the job: %s\n", e.what());
    return kThrew;
  }
}

// ---- mutations ----

// A workbook stream as its substreams' records, written back with the
// BOUNDSHEETs pointing at their substreams again.
struct Stream {
  std::vector<Records> parts;  // globals, then each substream at the top level
};

std::optional<Stream> split(const Bytes& stream) {
  Records all;
  try {
    all = velumar::xls::readRecords(stream);
  } catch (const velumar::xls::FormatError&) {
    return std::nullopt;
  }
  Stream s;
  int depth = 0;
  for (Record& r : all) {
    if (depth == 0) s.parts.emplace_back();
    if (r.id == velumar::xls::rid::kBof) ++depth;
    if (r.id == velumar::xls::rid::kEof) --depth;
    s.parts.back().push_back(std::move(r));
    if (depth < 0) depth = 0;
  }
  if (s.parts.empty()) return std::nullopt;
  return s;
}

Bytes join(const Stream& s, bool fixPositions) {
  std::vector<std::uint64_t> at;
  std::uint64_t position = 0;
  for (const Records& part : s.parts) {
    at.push_back(position);
    for (const Record& r : part) position += r.streamSize();
  }
  Records globals = s.parts.front();
  if (fixPositions) {
    std::size_t sheet = 1;
    for (Record& r : globals)
      if (r.id == velumar::xls::rid::kBoundSheet && r.data.size() >= 4 && sheet < at.size())
        velumar::xls::put32(r.data, 0, static_cast<std::uint32_t>(at[sheet++]));
  }
  Bytes out;
  for (std::size_t p = 0; p < s.parts.size(); ++p) {
    for (const Record& r : p == 0 ? globals : s.parts[p]) {
      Bytes one;
      velumar::xls::push16(one, r.id);
      velumar::xls::push16(one, static_cast<std::uint16_t>(r.data.size()));
      out.insert(out.end(), one.begin(), one.end());
      out.insert(out.end(), r.data.begin(), r.data.end());
    }
  }
  return out;
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  std::uint32_t interesting() {
    static const std::uint32_t values[] = {0,          1,          2,          0x7F,       0x80,    0xFF,   0x100,
                                           0x7FFF,     0x8000,     0xFFFE,     0xFFFF,     0x10000, 0x2020, 0x7FFFFFFF,
                                           0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x3FFFFFFF, 8224,    8225};
    return chance(80) ? values[below(std::size(values))] : static_cast<std::uint32_t>(rng_());
  }

  void bytesOf(Bytes& data) {
    if (data.empty()) return;
    switch (below(4)) {
      case 0:  // bit flips
        for (std::size_t n = 1 + below(8); n > 0; --n)
          data[below(data.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // a byte of an interesting value
        data[below(data.size())] = static_cast<std::uint8_t>(interesting());
        break;
      case 2: {  // a 16-bit field
        if (data.size() < 2) break;
        velumar::xls::put16(data, below(data.size() - 1), static_cast<std::uint16_t>(interesting()));
        break;
      }
      default: {  // a 32-bit field
        if (data.size() < 4) break;
        velumar::xls::put32(data, below(data.size() - 3), interesting());
        break;
      }
    }
  }

  // One change to the records; false when it could not be made.
  void records(Stream& s) {
    Records& part = s.parts[below(s.parts.size())];
    if (part.empty()) return;
    const std::size_t i = below(part.size());
    Record& r = part[i];
    switch (below(10)) {
      case 0:
      case 1:
      case 2:  // a field near the record's start (counts, lengths, indices)
        if (!r.data.empty()) {
          const std::size_t at = below(std::min<std::size_t>(r.data.size(), 24));
          if (chance(50) && at + 2 <= r.data.size())
            velumar::xls::put16(r.data, at, static_cast<std::uint16_t>(interesting()));
          else if (at + 4 <= r.data.size())
            velumar::xls::put32(r.data, at, interesting());
          else
            r.data[at] = static_cast<std::uint8_t>(interesting());
        }
        break;
      case 3:
        bytesOf(r.data);
        break;
      case 4:  // split into CONTINUE records, at random places
        if (r.data.size() > 1) {
          Records pieces;
          std::size_t at = 0;
          while (at < r.data.size()) {
            const std::size_t n = 1 + below(std::max<std::size_t>(1, r.data.size() - at));
            pieces.push_back({pieces.empty() ? r.id : velumar::xls::rid::kContinue,
                              Bytes(r.data.begin() + static_cast<std::ptrdiff_t>(at),
                                    r.data.begin() + static_cast<std::ptrdiff_t>(at + n))});
            at += n;
          }
          part.erase(part.begin() + static_cast<std::ptrdiff_t>(i));
          part.insert(part.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(), pieces.end());
        }
        break;
      case 5:  // shorter or longer
        if (chance(50) && !r.data.empty())
          r.data.resize(below(r.data.size()));
        else
          r.data.resize(r.data.size() + 1 + below(64), static_cast<std::uint8_t>(interesting()));
        break;
      case 6:  // gone, or twice
        if (chance(50)) {
          part.erase(part.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          const Record copy = r;
          part.insert(part.begin() + static_cast<std::ptrdiff_t>(i), copy);
        }
        break;
      case 7:  // another record's id
        r.id = chance(40) ? velumar::xls::rid::kContinue : part[below(part.size())].id;
        break;
      case 8:  // an empty CONTINUE behind it
        part.insert(part.begin() + static_cast<std::ptrdiff_t>(i) + 1, Record{velumar::xls::rid::kContinue, {}});
        break;
      default:  // swapped with its neighbour
        if (i + 1 < part.size()) std::swap(part[i], part[i + 1]);
        break;
    }
  }

  // A damaged copy of a text file: its bytes flipped, cut, or given quotes,
  // separators, line ends, NULs and bytes of multi-byte encodings.
  Bytes text(const Bytes& original) {
    Bytes b = original;
    static const std::uint8_t special[] = {'"',  ',',  '\t', '\n', '\r', 0,    0xFF,
                                           0xE3, 0x81, 0x82, 0xEF, 0xBB, 0xBF, '='};
    for (std::size_t n = 1 + below(6); n > 0; --n) {
      switch (below(4)) {
        case 0:
          bytesOf(b);
          break;
        case 1:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(below(b.size() + 1)), special[below(std::size(special))]);
          break;
        case 2: {  // a stretch repeated, for long fields, rows and columns
          if (b.empty()) break;
          const std::size_t from = below(b.size()), size = 1 + below(std::min<std::size_t>(b.size() - from, 64));
          const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(from),
                            b.begin() + static_cast<std::ptrdiff_t>(from + size));
          for (std::size_t k = 1 + below(chance(10) ? 5000 : 20); k > 0; --k)
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(from), piece.begin(), piece.end());
          break;
        }
        default:
          b.resize(below(b.size() + 1));
          break;
      }
    }
    return b;
  }

  // A damaged copy of a workbook file.
  Bytes file(const Bytes& original, const std::optional<velumar::xls::CompoundFile>& container) {
    if (!container || chance(10)) {  // the compound file itself
      Bytes b = original;
      if (chance(30)) {
        b.resize(below(b.size()));
      } else if (chance(50) && b.size() >= 512) {
        // The header (sector sizes, FAT and directory starts) or the first
        // directory sector (entries, their sizes, siblings and children).
        const std::size_t dir = (std::size_t{velumar::xls::u32(b, 48)} + 1) * 512;
        const std::size_t from = chance(50) || dir + 512 > b.size() ? 0 : dir;
        Bytes part(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + 512));
        for (std::size_t n = 1 + below(3); n > 0; --n) bytesOf(part);
        std::copy(part.begin(), part.end(), b.begin() + static_cast<std::ptrdiff_t>(from));
      } else {
        for (std::size_t n = 1 + below(4); n > 0; --n) bytesOf(b);
      }
      return b;
    }
    velumar::xls::CompoundFile c = *container;
    Bytes* stream = c.stream("Workbook");
    if (!stream) stream = c.stream("WORKBOOK");
    if (!stream) stream = c.stream("workbook");
    if (!stream) return original;
    auto s = split(*stream);
    if (!s || chance(15)) {
      if (chance(50))
        stream->resize(below(stream->size()));
      else
        for (std::size_t n = 1 + below(4); n > 0; --n) bytesOf(*stream);
    } else {
      for (std::size_t n = 1 + below(3); n > 0; --n) records(*s);
      *stream = join(*s, chance(85));
      if (chance(5)) stream->resize(below(stream->size()));
    }
    try {
      return c.write();
    } catch (const std::exception&) {
      return original;
    }
  }

 private:
  std::mt19937_64 rng_;
};

struct Options {
  fs::path target, source, out = "fuzz-findings";
  std::vector<fs::path> seeds;
  std::size_t runs = 100;
  std::uint64_t seed = 1;
  std::size_t jobs = 4;
  int timeout = 20;
  std::size_t memoryMb = 2048;
  bool keepAll = false;
};

struct Child {
  pid_t pid;
  fs::path dir;
  std::string label;
  std::chrono::steady_clock::time_point started;
};

// What a child holds in memory now, as the kernel counts it: this works
// beside the sanitizer's shadow, which an address-space limit would not.
std::size_t residentMb(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) >> 20;
}

std::string outcome(int status, bool timedOut) {
  if (timedOut) return "hang";
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case kSaved:
      return "saved";
    case kRefused:
      return "refused";
    case kTargetChanged:
      return "target changed by a failed job";
    case kLeftBehind:
      return "files left behind";
    case kUnreadable:
      return "saved workbook unreadable";
    case kOutOfMemory:
      return "ran out of memory";
    case kThrew:
      return "exception escaped";
    default:
      return "sanitizer or exit " + std::to_string(WEXITSTATUS(status));
  }
}

int campaign(const Options& o) {
  fs::create_directories(o.out);
  const fs::path work = fs::temp_directory_path() / ("xls-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const Bytes soundTarget = readFile(o.target), soundSource = readFile(o.source);
  std::map<std::string, std::size_t> counts;
  std::size_t bad = 0, started = 0;
  std::vector<Child> running;

  const auto reap = [&](bool block) {
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      const bool late = std::chrono::steady_clock::now() - it->started > std::chrono::seconds(o.timeout);
      const bool grown = residentMb(it->pid) > o.memoryMb;
      if (late || grown) ::kill(it->pid, SIGKILL);
      rusage usage{};
      const pid_t done = ::wait4(it->pid, &status, late || grown ? 0 : WNOHANG, &usage);
      if (done == 0) {
        ++it;
        continue;
      }
      // The peak, for a child that grew and shrank between two looks.
      const bool peaked = static_cast<std::size_t>(usage.ru_maxrss) >> 10 > o.memoryMb;
      const std::string what = grown || peaked ? "grew beyond the memory limit" : outcome(status, late);
      ++counts[what];
      if (o.keepAll || (what != "saved" && what != "refused")) {
        if (what != "saved" && what != "refused") ++bad;
        const fs::path keep = o.out / it->label;
        fs::create_directories(keep);
        for (const char* name : {"input.xls", "target.xls", "source.xls", "source.csv", "log.txt"})
          if (fs::exists(it->dir / name))
            fs::copy_file(it->dir / name, keep / name, fs::copy_options::overwrite_existing);
        std::ofstream(keep / "outcome.txt") << what << "\n";
        std::printf("%s: %s\n", it->label.c_str(), what.c_str());
        std::fflush(stdout);
      }
      fs::remove_all(it->dir);
      it = running.erase(it);
    }
    if (block && running.size() >= o.jobs) ::usleep(1000);
  };

  for (const fs::path& seedFile : o.seeds) {
    const Bytes original = readFile(seedFile);
    std::optional<velumar::xls::CompoundFile> container;
    try {
      container = velumar::xls::CompoundFile::read(original);
    } catch (const std::exception&) {
    }
    Mutator mutate(o.seed * 1000003u + std::hash<std::string>{}(seedFile.filename().string()));
    // A text file is a source only: as a target it is refused by its name.
    const bool text = seedFile.extension() == ".csv";
    const std::string sourceName = text ? "source.csv" : "source.xls";
    for (std::size_t run = 0; run < o.runs; ++run) {
      const Bytes damaged = text ? mutate.text(original) : mutate.file(original, container);
      for (const bool asTarget : {false, true}) {
        if (text && asTarget) continue;
        while (running.size() >= o.jobs) reap(true);
        const std::string label = seedFile.stem().string() + "-" + std::to_string(run) + (asTarget ? "-t" : "-s");
        const fs::path dir = work / label;
        fs::create_directories(dir / "tmp");
        writeFile(dir / "input.xls", damaged);
        writeFile(dir / "target.xls", asTarget ? damaged : soundTarget);
        writeFile(dir / sourceName, asTarget ? soundSource : damaged);
        const fs::path log = dir / "log.txt";
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
          const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          ::dup2(fd, 1);
          ::dup2(fd, 2);
#ifndef VELUMAR_FUZZ_ASAN
          const rlim_t bytes = static_cast<rlim_t>(o.memoryMb) << 20;
          const rlimit limit{bytes, bytes};
          ::setrlimit(RLIMIT_AS, &limit);
#endif
          // The input is kept apart from the job's folder listing.
          fs::path jobDir = dir / "job";
          fs::create_directories(jobDir / "tmp");
          fs::copy_file(dir / "target.xls", jobDir / "target.xls");
          fs::copy_file(dir / sourceName, jobDir / sourceName);
          const int code = runJob(jobDir, sourceName);
          std::fflush(nullptr);
          ::_exit(code);
        }
        running.push_back({pid, dir, label, std::chrono::steady_clock::now()});
        ++started;
      }
    }
  }
  while (!running.empty()) reap(true);
  fs::remove_all(work);
  std::printf("%zu jobs:", started);
  for (const auto& [what, n] : counts) std::printf(" %s %zu;", what.c_str(), n);
  std::printf(" %zu kept in %s\n", bad, o.out.c_str());
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool replay = false, keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "xls_fuzz: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--target")
      o.target = value();
    else if (a == "--source")
      o.source = value();
    else if (a == "--out")
      o.out = value();
    else if (a == "--runs")
      o.runs = std::stoul(value());
    else if (a == "--seed")
      o.seed = std::stoull(value());
    else if (a == "--jobs")
      o.jobs = std::stoul(value());
    else if (a == "--timeout")
      o.timeout = std::stoi(value());
    else if (a == "--memory")
      o.memoryMb = std::stoul(value());
    else if (a == "--keep-all")
      o.keepAll = true;
    else if (a == "--replay")
      replay = true;
    else if (a == "--keep")
      keep = true;
    else
      o.seeds.push_back(a);
  }
  if (replay) {
    // One job in-process, for a debugger or the sanitizer's report.
    const fs::path dir = fs::temp_directory_path() / ("xls-replay-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tmp");
    fs::copy_file(o.target, dir / "target.xls");
    const std::string sourceName = o.source.extension() == ".csv" ? "source.csv" : "source.xls";
    fs::copy_file(o.source, dir / sourceName);
    const int code = runJob(dir, sourceName);
    std::printf("%s\n", outcome(code << 8, false).c_str());
    if (!keep)
      fs::remove_all(dir);
    else
      std::printf("kept in %s\n", dir.c_str());
    return code;
  }
  if (o.target.empty() || o.source.empty() || o.seeds.empty()) {
    std::fprintf(stderr,
                 "usage: xls_fuzz --target T.xls --source S.xls [--runs N] [--seed X] [--jobs K] "
                 "[--timeout SECONDS] [--memory MB] [--out DIR] SEED.xls...\n");
    return 2;
  }
#ifdef VELUMAR_FUZZ_ASAN
  // The sanitizer's allocator takes the memory limit: an address-space limit
  // would leave it no room for its shadow.
  const char* set = std::getenv("ASAN_OPTIONS");
  if (!set || !std::strstr(set, "malloc_limit_mb")) {
    std::string options = set ? std::string(set) + ":" : std::string();
    options += "malloc_limit_mb=" + std::to_string(o.memoryMb) + ":hard_rss_limit_mb=" + std::to_string(o.memoryMb) +
               ":detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::perror("xls_fuzz: execv");
    return 2;
  }
#endif
  return campaign(o);
}
