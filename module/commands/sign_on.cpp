#include "commands/sign_on.h"

#include <cstdlib>

#include "commands/escaped_text.h"
#include "commands/line_primitives.h"
#include "commands/messages.h"
#include "host/callbacks.h"
#include "host/results.h"
#include "platform/cstring.h"

namespace commands {
namespace {

host::Result LoadSignOnText(const HostContext& context, SignOnText& text) {
  const std::string path = SignOnFilePath();
  platform::SignOnFileFacts facts;
  const SignOnSetting setting = ReadSignOnSetting(path.c_str(), text, &facts);
  if (setting == SignOnSetting::kRead) return host::Result::kDone;
  const std::string shown = EscapedText(path);
  CString message;
  switch (setting) {
    case SignOnSetting::kNotRegularFile:
      message.Format(messages::kSignOnNotRegularFile, shown.c_str());
      break;
    case SignOnSetting::kOpenToOthers:
      message.Format(messages::kSignOnOpenToOthers, shown.c_str(), facts.mode);
      break;
    case SignOnSetting::kMalformed:
      message.Format(messages::kSignOnMalformed, shown.c_str());
      break;
    case SignOnSetting::kRead:
    case SignOnSetting::kUnreadable:
      message.Format(messages::kSignOnUnreadable, shown.c_str());
      break;
  }
  host::LogMessage(context, COleDateTime::GetCurrentTime(), message);
  return host::Result::kNotDone;
}

host::Result SendLineEnd(const HostContext& context) { return SendEchoed(context, &kLineEnd, 1); }

void WriteSignOnText(const HostContext& context, const SignOnText& text) {
  host::WriteBytes(context, text.bytes, static_cast<std::int32_t>(kSignOnTextLength));
}

}  // namespace

std::string SignOnFilePath() {
  const char* path = std::getenv(kSignOnFileVariable);
  return (path != nullptr && path[0] != '\0') ? path : kDefaultSignOnFile;
}

host::Result SignOn(const HostContext& context) {
  SignOnText text;
  if (const host::Result r = LoadSignOnText(context, text); r != host::Result::kDone) return r;

  if (const host::Result r = ProbeLine(context); r != host::Result::kDone) return r;
  if (const host::Result r = SendEchoed(context, &kAttention, 1); r != host::Result::kDone) return r;
  if (const host::Result r = SendLineEnd(context); r != host::Result::kDone) return r;
  if (const host::Result r = AwaitPrompt(context); r != host::Result::kDone) return r;
  for (int line = 0; line < 2; ++line) {
    WriteSignOnText(context, text);
    if (const host::Result r = SendLineEnd(context); r != host::Result::kDone) return r;
    if (const host::Result r = AwaitPrompt(context); r != host::Result::kDone) return r;
  }
  return host::Result::kDone;
}

}  // namespace commands
