#include "truth.h"

namespace sim {
namespace {

std::string Quoted(std::string_view field) {
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string Field(std::string_view field) {
  return field.find_first_of(",\"\r\n") == std::string_view::npos ? std::string(field) : Quoted(field);
}

}  // namespace

std::string TruthHeader() { return "line,start,duration_seconds,extension,dialled_number,pulses,expect\n"; }

std::string TruthRow(std::string_view sent, const Expectation& expectation) {
  std::string row = Quoted(sent) + ",";
  const bool hasFields = expectation.expect != Expect::kNotARecord && expectation.expect != Expect::kTooShort;
  if (expectation.start) row += FormatIso(*expectation.start);
  row += ",";
  if (hasFields) {
    row += std::to_string(expectation.durationSeconds) + "," + Field(expectation.extension) + "," +
           Field(expectation.dialledNumber) + "," + std::to_string(expectation.pulses);
  } else {
    row += ",,,";
  }
  row += ",";
  row += ExpectName(expectation.expect);
  row += "\n";
  return row;
}

TruthFile::~TruthFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TruthFile::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "wb");
  return file_ != nullptr && Put(TruthHeader());
}

bool TruthFile::Write(std::string_view sent, const Expectation& expectation) {
  return file_ == nullptr || Put(TruthRow(sent, expectation));
}

bool TruthFile::Put(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
}

}  // namespace sim
