#include "faults.h"

#include <array>
#include <utility>

namespace sim {
namespace {

constexpr std::array<std::pair<Fault, std::string_view>, 8> kNames{{
    {Fault::kNone, "none"},
    {Fault::kSilence, "silence"},
    {Fault::kGarbage, "garbage"},
    {Fault::kNoEcho, "no-echo"},
    {Fault::kNoPrompt, "no-prompt"},
    {Fault::kRefuseSignOn, "refuse-signon"},
    {Fault::kNeverExecute, "never-execute"},
    {Fault::kDropConnection, "drop-connection"},
}};

}  // namespace

std::optional<Fault> FaultNamed(std::string_view name) {
  for (const auto& [fault, faultName] : kNames) {
    if (fault != Fault::kNone && faultName == name) return fault;
  }
  return std::nullopt;
}

std::string_view FaultName(Fault fault) {
  for (const auto& [known, name] : kNames) {
    if (known == fault) return name;
  }
  return "none";
}

std::vector<std::string> FaultNames() {
  std::vector<std::string> names;
  for (const auto& [fault, name] : kNames) {
    if (fault != Fault::kNone) names.emplace_back(name);
  }
  return names;
}

}  // namespace sim
