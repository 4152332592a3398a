// The simulator's truth file, read back and compared with what the host stored.
#ifndef CENTRALA_TESTS_E2E_TRUTH_H
#define CENTRALA_TESTS_E2E_TRUTH_H

#include <string>
#include <vector>

#include "store/store.h"

namespace e2e {

struct Truth {
  std::vector<store::CallRow> stored;  // the rows expected in the calls table, in order
  int badDate = 0;                     // lines the module must set aside in PACKET.BAD
  std::vector<store::CallRow> badDates;  // their fields (no start: it does not exist), in order sent
};

// One CSV record: fields may be quoted, a quote inside doubled.
std::vector<std::string> CsvFields(const std::string& row);
// Reads the truth file; a malformed row is a test failure.
Truth ReadTruth(const std::string& path);
// Every stored row matches the truth's, in order and with every field.
void ExpectTheTruth(const std::vector<store::CallRow>& rows, const Truth& truth);
// The calls set aside in PACKET.BAD, as setaside_calls holds them: each bad-date line of the truth
// once, with its duration, pulses, extension and number, in the order sent.
void ExpectTheBadDates(const std::vector<store::SetAsideCall>& rows, const Truth& truth);
// The same calls, each once, in whatever order: calls that waited in the retry list are stored
// after later ones.
void ExpectTheTruthInAnyOrder(std::vector<store::CallRow> rows, Truth truth);

}  // namespace e2e

#endif
