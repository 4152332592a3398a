#include "truth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>

namespace e2e {

// One CSV record of the truth file: fields may be quoted, a quote inside doubled.
std::vector<std::string> CsvFields(const std::string& row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

Truth ReadTruth(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string row;
  std::getline(in, row);
  EXPECT_EQ(row, "line,start,duration_seconds,extension,dialled_number,pulses,expect");
  Truth truth;
  while (std::getline(in, row)) {
    const auto f = CsvFields(row);
    if (f.size() != 7) {
      ADD_FAILURE() << "truth row of " << f.size() << " fields: " << row;
      continue;
    }
    if (f[6] == "bad-date") {
      ++truth.badDate;
      truth.badDates.push_back({"", std::stoll(f[2]), f[3], f[4], std::stoi(f[5]), "", ""});
    }
    if (f[6] != "stored") continue;
    truth.stored.push_back({f[1], std::stoll(f[2]), f[3], f[4], std::stoi(f[5]), "", ""});
  }
  return truth;
}

void ExpectTheTruth(const std::vector<store::CallRow>& rows, const Truth& truth) {
  ASSERT_EQ(rows.size(), truth.stored.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].start, truth.stored[i].start) << "call " << i;
    EXPECT_EQ(rows[i].durationSeconds, truth.stored[i].durationSeconds) << "call " << i;
    EXPECT_EQ(rows[i].extension, truth.stored[i].extension) << "call " << i;
    EXPECT_EQ(rows[i].dialledNumber, truth.stored[i].dialledNumber) << "call " << i;
    EXPECT_EQ(rows[i].pulses, truth.stored[i].pulses) << "call " << i;
  }
}

void ExpectTheBadDates(const std::vector<store::SetAsideCall>& rows, const Truth& truth) {
  ASSERT_EQ(rows.size(), truth.badDates.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].file, "PACKET.BAD") << "call " << i;
    EXPECT_EQ(rows[i].durationSeconds, truth.badDates[i].durationSeconds) << "call " << i;
    EXPECT_EQ(rows[i].extension, truth.badDates[i].extension) << "call " << i;
    EXPECT_EQ(rows[i].dialledNumber, truth.badDates[i].dialledNumber) << "call " << i;
    EXPECT_EQ(rows[i].pulses, truth.badDates[i].pulses) << "call " << i;
  }
}

void ExpectTheTruthInAnyOrder(std::vector<store::CallRow> rows, Truth truth) {
  const auto key = [](const store::CallRow& r) {
    return std::tie(r.start, r.extension, r.dialledNumber, r.durationSeconds, r.pulses);
  };
  const auto before = [&](const store::CallRow& a, const store::CallRow& b) { return key(a) < key(b); };
  std::sort(rows.begin(), rows.end(), before);
  std::sort(truth.stored.begin(), truth.stored.end(), before);
  ExpectTheTruth(rows, truth);
}

}  // namespace e2e
