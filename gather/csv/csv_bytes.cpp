// A CSV file's bytes a part at a time: read from the file again for each
// pass, and cut into pieces at line ends.
#include <algorithm>
#include <optional>
#include <string>

#include "csv_text.h"
#include "file_checks.h"
#include "owned_fd.h"
#include "spreadsheet.h"

namespace velumar::csv {

using sheets::EngineError;
using sheets::Failure;

namespace {

class FileBytes final : public CsvBytes {
 public:
  FileBytes(const std::string& path, const std::string& shownPath) : path_(path), shownPath_(shownPath) {
    files::FileState state;
    fd_ = files::openReadableFile(path, shownPath, state);
    size_ = state.size;
  }
  std::uint64_t size() const override { return size_; }
  void release() override { fd_ = {}; }

  std::string_view part(std::uint64_t from, std::size_t size) override {
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - std::min(from, size_)));
    buffer_.resize(size);
    // Let go since the last pass: opened again, as it was.
    if (!fd_) {
      files::FileState state;
      fd_ = files::openReadableFile(path_, shownPath_, state);
      if (state.size != size_) changed();
    }
    for (std::size_t done = 0; done < size;) {
      const std::int64_t n = files::readUpTo(fd_.get(), buffer_.data() + done, size - done, from + done);
      if (n <= 0) changed();
      done += static_cast<std::size_t>(n);
    }
    notePass(from);
    return buffer_;
  }

 private:
  // Each pass from the start, its parts read one behind the other, must
  // read what the first one read.
  void notePass(std::uint64_t from) {
    if (from == 0) passAt_ = 0, passDigest_ = 0;
    if (from != passAt_) return;
    passDigest_ = (passDigest_ ^ std::hash<std::string_view>{}(buffer_)) * 0x100000001B3ull;
    passAt_ += buffer_.size();
    if (passAt_ != size_) return;
    passAt_ = ~std::uint64_t{0};
    if (!firstDigest_) firstDigest_ = passDigest_;
    else if (*firstDigest_ != passDigest_) changed();
  }

  [[noreturn]] void changed() const {
    throw EngineError(Failure::SourceChanged, shownPath_, "it changed while read").markOfSource();
  }

  std::string path_, shownPath_;
  files::OwnedFd fd_;
  std::uint64_t size_ = 0;
  std::string buffer_;
  std::uint64_t passAt_ = ~std::uint64_t{0}, passDigest_ = 0;
  std::optional<std::uint64_t> firstDigest_;
};

// Behind the first LF at or after `from` in `bytes` (whose offset 0 is
// that of a whole UTF-16 unit), or npos.
std::size_t lineEnd(std::string_view bytes, TextEncoding encoding, std::size_t from) {
  if (encoding != TextEncoding::Utf16Le && encoding != TextEncoding::Utf16Be) {
    const std::size_t lf = bytes.find('\n', from);
    return lf == std::string_view::npos ? lf : lf + 1;
  }
  const std::size_t low = encoding == TextEncoding::Utf16Le ? 0 : 1;
  for (std::size_t at = from & ~std::size_t{1}; at + 1 < bytes.size(); at += 2)
    if (bytes[at + low] == '\n' && bytes[at + 1 - low] == 0) return at + 2;
  return std::string_view::npos;
}

}  // namespace

std::unique_ptr<CsvBytes> openCsvFile(const std::string& path, const std::string& shownPath) {
  return std::make_unique<FileBytes>(path, shownPath);
}

void forEachLinePiece(CsvBytes& bytes, TextEncoding encoding, std::size_t pieceBytes, const PieceTake& take) {
  pieceBytes = std::max<std::size_t>(pieceBytes, 1);
  std::string pending;       // read, not taken yet
  std::size_t searched = 0;  // no line end ends a piece in pending before this
  for (std::uint64_t at = 0; at < bytes.size();) {
    const std::string_view read = bytes.part(at, kReadBytes);
    if (read.empty()) break;
    at += read.size();
    pending += read;
    std::size_t start = 0;
    for (;;) {
      const std::size_t from = std::max(start + pieceBytes - 1, searched);
      const std::size_t cut = lineEnd(pending, encoding, from);
      if (cut == std::string::npos) {
        // A long line is searched once, not again with each part read.
        searched = std::max(from, pending.size() & ~std::size_t{1});
        break;
      }
      take(std::string_view(pending).substr(start, cut - start));
      start = cut;
    }
    pending.erase(0, start);
    searched -= start;
  }
  if (!pending.empty()) take(pending);
}

}  // namespace velumar::csv
