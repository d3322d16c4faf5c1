// A CSV file's text as Excel reads it on a Japanese system: encodings by
// their marks or content, and rows, columns and cells counted as the import
// counts them.
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "csv_text.h"
#include "spreadsheet.h"

namespace velumar::csv {
namespace {

using sheets::EngineError;
using sheets::Failure;

// The text in CP932, UTF-16BE or UTF-16LE, by the system's converter.
std::string converted(const std::string& utf8, const char* to) {
#ifdef _WIN32
  const int size = static_cast<int>(utf8.size());
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), size)));
  std::string out(wide.size() * 2, '\0');
  if (std::string_view(to) == "CP932") {
    out.resize(static_cast<size_t>(::WideCharToMultiByte(932, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                                         static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
  }
  const bool bigEndian = std::string_view(to) == "UTF-16BE";
  for (size_t i = 0; i < wide.size(); ++i) {
    out[2 * i + (bigEndian ? 1 : 0)] = static_cast<char>(wide[i] & 0xFF);
    out[2 * i + (bigEndian ? 0 : 1)] = static_cast<char>(wide[i] >> 8);
  }
  return out;
#else
  iconv_t cd = ::iconv_open(to, "UTF-8");
  std::string out(utf8.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* at = out.data();
  size_t inLeft = utf8.size(), outLeft = out.size();
  ::iconv(cd, &in, &inLeft, &at, &outLeft);
  ::iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
#endif
}
std::string shiftJis(const std::string& utf8) { return converted(utf8, "CP932"); }
std::string utf16(const std::string& utf8, bool bigEndian) {
  return (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + converted(utf8, bigEndian ? "UTF-16BE" : "UTF-16LE");
}
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(CsvText, TextEncodingAsExcelOnAJapaneseSystemButUtf8Recognised) {
  const struct {
    const char* what;
    std::string bytes;
    TextEncoding expected;
  } cases[] = {
      {"empty", "", TextEncoding::Utf8},
      {"ascii", "a,b\r\n1,2\r\n", TextEncoding::Utf8},
      {"utf-8 with bom", "\xEF\xBB\xBF売上,1\r\n", TextEncoding::Utf8},
      {"utf-8", "売上,数量\r\n", TextEncoding::Utf8},
      {"shift_jis", shiftJis("売上,数量\r\nりんご,1\r\n"), TextEncoding::ShiftJis},
      {"shift_jis half-width kana", shiftJis("ｶﾅ\r\n"), TextEncoding::ShiftJis},
      {"overlong slash", "a\xC0\xAF", TextEncoding::ShiftJis},
      {"surrogate", "\xED\xA0\x80", TextEncoding::ShiftJis},
      {"cut off at the end", "売上\xE6\x97", TextEncoding::ShiftJis},
      {"utf-16 le", utf16("売上,1\r\n", false), TextEncoding::Utf16Le},
      {"utf-16 be", utf16("売上,1\r\n", true), TextEncoding::Utf16Be},
  };
  for (const auto& c : cases) EXPECT_EQ(textEncoding(c.bytes), c.expected) << c.what;
}

TEST(CsvText, WhatASheetCannotHoldIsRefused) {
  const struct {
    const char* what;
    std::string bytes;
    std::optional<Failure> refused;
  } cases[] = {
      {"last row after a quoted line break and an empty line",
       "\"a\r\nb\",x\r\n\r\n" + repeated("1\r\n", 65533) + "last\r\n", std::nullopt},
      {"row beyond the last", repeated("1\n", 65536) + "over", Failure::TooManyRows},
      {"empty rows beyond the last", repeated("1\r", 65536) + "\r\r,,\r", std::nullopt},
      {"row beyond the last in utf-16", utf16(repeated("1\n", 65536) + "over", true), Failure::TooManyRows},
      {"last column and an empty field beyond", repeated("c,", 255) + "last,\r\n", std::nullopt},
      {"column beyond the last", repeated("c,", 256) + "over\r\n", Failure::TooManyColumns},
      {"longest cell with doubled quotes", "\"" + repeated("日", 32765) + "\"\"\"\"\"", std::nullopt},
      {"longest cell in shift_jis", shiftJis(repeated("日", 32767)), std::nullopt},
      {"cell beyond the longest", "x," + repeated("日", 32768), Failure::CellTooLong},
      {"four-byte characters count twice", repeated("𠮷", 16384), Failure::CellTooLong},
      {"quote left open to the end", "\"" + repeated("a", 40000), Failure::CellTooLong},
      // Read in pieces cut at line ends: what goes on across them counts on.
      {"longest cell of line breaks across pieces", repeated(",", 300000) + "\n\"" + repeated("日\n", 16383) + "日\"",
       std::nullopt},
      {"cell beyond the longest across pieces", repeated(",", 300000) + "\n\"" + repeated("日\n", 16384) + "\"",
       Failure::CellTooLong},
      {"row beyond the last across pieces", repeated("1234\n", 65536) + "over", Failure::TooManyRows},
      // A broken character takes the line end behind it, and the byte after
      // that, at the end of a piece too: 65,536 rows.
      {"broken character at the end of a piece",
       "\xEF\xBB\xBF" + repeated(",", kReadBytes - 6 - 3 * 65534) + "\n" + repeated("12\n", 65534) + "\xE6\n\nz",
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<Failure> failure;
    try {
      checkCsvFitsSheet(c.bytes, textEncoding(c.bytes), "shown.csv");
    } catch (const EngineError& e) {
      failure = e.failure();
      EXPECT_EQ(e.path(), "shown.csv") << c.what;
    }
    EXPECT_EQ(failure, c.refused) << c.what;
  }
}

TEST(CsvText, AFileIsReadWholeOrRefusedAsUnreadable) {
  const std::string dir = (std::filesystem::temp_directory_path() / ("velumar-csv-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  const std::string bytes = repeated("売上,1\r\n", 40000) + std::string("\0tail", 5);
  std::ofstream(dir + "/a.csv", std::ios::binary) << bytes;
  EXPECT_EQ(readCsvFile(dir + "/a.csv", "a.csv"), bytes);
  // Read in parts, pass after pass, as long as it does not change.
  const auto passOver = [](CsvBytes& file) {
    std::string read;
    forEachLinePiece(file, TextEncoding::Utf8, 1000, [&](std::string_view piece) { read += piece; });
    return read;
  };
  for (const std::string& changed : {repeated("売上,2\r\n", 40000) + std::string("\0tail", 5), bytes.substr(0, 1000)}) {
    const auto file = openCsvFile(dir + "/a.csv", "a.csv");
    EXPECT_EQ(passOver(*file), bytes);
    EXPECT_EQ(passOver(*file), bytes);
    std::ofstream(dir + "/a.csv", std::ios::binary) << changed;
    std::optional<Failure> failure;
    try {
      passOver(*file);
    } catch (const EngineError& e) {
      failure = e.failure();
      EXPECT_EQ(e.path(), "a.csv");
    }
    EXPECT_EQ(failure, Failure::SourceChanged) << changed.size();
    std::ofstream(dir + "/a.csv", std::ios::binary) << bytes;
  }
  // A folder is refused, never taken as an empty text.
  for (const auto& [path, expected] : {std::pair{dir + "/missing.csv", Failure::FileMissing}, std::pair{dir, Failure::FileUnreadable}}) {
    std::optional<Failure> failure;
    try {
      readCsvFile(path, "shown.csv");
    } catch (const EngineError& e) {
      failure = e.failure();
      EXPECT_EQ(e.path(), "shown.csv");
    }
    EXPECT_EQ(failure, expected) << path;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velumar::csv
