// The form of a request's three texts: the one rule for everything that queues a request and for
// the host before it hands one to the module. The texts go into the exchange's command
// "EXCAC:DIR=...,CAT=...;" and the code chooses the command, so each holds only what cannot end or
// change it: a command code of 1 to 4 digits, a directory number of 1 to 16 digits, a category of 1
// to 8 ASCII letters or digits. A text is judged at its stored length: a NUL inside it, which
// would cut the C text the module is given, is a character outside the form like any other.
// Migration 5 (store_migrations.h) puts the same rule into both stores as CHECK constraints.
#ifndef CENTRALA_APP_STORE_STORE_REQUEST_FORM_H
#define CENTRALA_APP_STORE_STORE_REQUEST_FORM_H

#include <cstddef>
#include <string>
#include <string_view>

namespace store {

inline constexpr std::size_t kMaxCommandCodeDigits = 4;
inline constexpr std::size_t kMaxDirectoryNumberDigits = 16;
inline constexpr std::size_t kMaxCategoryCharacters = 8;

// The status of a request finished because its texts break the form: it is never retried and
// never reaches the module.
inline constexpr const char* kStatusMalformed = "malformed";

enum class RequestField {
  kNone,             // every text keeps the form
  kCommandCode,
  kDirectoryNumber,
  kCategory,
};

// The first text, in the order code, directory number, category, that breaks the form.
RequestField MalformedField(std::string_view commandCode, std::string_view directoryNumber,
                            std::string_view category);

// What breaks, for a message: "its directory number is not 1 to 16 digits". Never the text itself,
// which may hold anything.
std::string DescribeMalformed(RequestField field);

}  // namespace store

#endif
