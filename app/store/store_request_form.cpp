#include "store/store_request_form.h"

namespace store {
namespace {

// By byte value, not <cctype>: the locale must not widen the form.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <typename Allowed>
bool Keeps(std::string_view text, std::size_t longest, Allowed allowed) {
  if (text.empty() || text.size() > longest) return false;
  for (char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

}  // namespace

RequestField MalformedField(std::string_view commandCode, std::string_view directoryNumber,
                            std::string_view category) {
  if (!Keeps(commandCode, kMaxCommandCodeDigits, IsDigit)) return RequestField::kCommandCode;
  if (!Keeps(directoryNumber, kMaxDirectoryNumberDigits, IsDigit)) return RequestField::kDirectoryNumber;
  if (!Keeps(category, kMaxCategoryCharacters, IsLetterOrDigit)) return RequestField::kCategory;
  return RequestField::kNone;
}

std::string DescribeMalformed(RequestField field) {
  switch (field) {
    case RequestField::kCommandCode:
      return "its command code is not 1 to 4 digits";
    case RequestField::kDirectoryNumber:
      return "its directory number is not 1 to 16 digits";
    case RequestField::kCategory:
      return "its category is not 1 to 8 letters or digits";
    case RequestField::kNone:
      break;
  }
  return {};
}

}  // namespace store
