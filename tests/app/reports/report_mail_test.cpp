// The report's mail as its headers must be: recipients of one strict form only, texts that cannot
// add a header, base64 as RFC 4648 gives it; and the names of the month's files. The expected
// encodings are fixed strings, taken from Python's base64 module.
#include <gtest/gtest.h>

#include "reports/report_delivery.h"
#include "reports/report_mail.h"

namespace {

TEST(MailAddress, TakesOnlyTheStrictFormOfAnAddress) {
  struct Case {
    const char* address;
    bool good;
  };
  // Dots and hyphens are accepted inside a part but not at the edges tried here: a leading dot or
  // hyphen before the @, a hyphen at either end of a label, an empty label, a final dot. Display
  // names, quoted names, comments and address literals are refused although mail standards know
  // them. One literal is split because the a after \x8D is a hex digit and would be drawn into the
  // escape.
  const Case cases[] = {
      {"ops@example.org", true},
      {"first.last+reports@mail.example.co.uk", true},
      {"A_B%c-d@x-y.example", true},
      {"ops@localhost", true},
      {"", false},
      {"example.org", false},
      {"@example.org", false},
      {"ops@", false},
      {"ops@@example.org", false},
      {"a@b@example.org", false},
      {"-oQ/tmp/x@example.org", false},  // would be an option of sendmail
      {".ops@example.org", false},
      {"ops@example.org\nBcc: all@example.org", false},
      {"ops@example.org\r", false},
      {"ops@example.org, other@example.org", false},
      {"Ops <ops@example.org>", false},
      {"\"ops\"@example.org", false},
      {"ops(comment)@example.org", false},
      {"ops@exa mple.org", false},
      {"ops@-example.org", false},
      {"ops@example-.org", false},
      {"ops@example..org", false},
      {"ops@example.org.", false},
      {"ops@[127.0.0.1]", false},
      {"op\xC5\xA1@example.org", false},
      {"ops@\xC4\x8D"
       "akovec.hr",
       false},
      {"ops@example.org;rm", false},
      {"ops@example.org|x", false},
  };
  for (const Case& c : cases) {
    // An empty problem is the answer for a good address, so the wording of a refusal is left free.
    EXPECT_EQ(reports::MailAddressProblem(c.address).empty(), c.good) << c.address;
  }
  // The limits are tried from both sides for the local part, 64 letters accepted and 65 refused;
  // the label of 64 letters is one too many.
  EXPECT_EQ(reports::MailAddressProblem(std::string(64, 'a') + "@example.org"), "");
  EXPECT_NE(reports::MailAddressProblem(std::string(65, 'a') + "@example.org"), "") << "local part past 64";
  EXPECT_NE(reports::MailAddressProblem("a@" + std::string(64, 'b') + ".org"), "") << "label past 63";
}

TEST(HeaderText, KeepsPlainAsciiEncodesTheRestAndRefusesLineBreaks) {
  struct Case {
    const char* name;
    std::string text;
    // No value means the text is refused, which differs from the empty header that an empty text
    // gives.
    std::optional<std::string> header;
  };
  // Plain ASCII passes unchanged unless it holds =?, which a mail reader could take for the start
  // of an encoded word. The long text shows the split: 45 bytes give 60 base64 characters, 72 with
  // the wrapping, and another four would pass the 75 that RFC 2047 allows a word. The second word
  // goes on a line that begins with a space, so it continues the same header. The overlong line
  // feed is refused because a lax decoder would turn it into a real one.
  const Case cases[] = {
      {"plain", "Centrala: report of 2026-03, site zagreb", "Centrala: report of 2026-03, site zagreb"},
      {"empty", "", ""},
      {"utf-8",
       "Izvje\xC5\xA1taj, \xC4\x8C"
       "akovec",
       "=?UTF-8?B?SXp2amXFoXRhaiwgxIxha292ZWM=?="},
      {"looks encoded", "a=?b", "=?UTF-8?B?YT0/Yg==?="},
      {"long, split on a character's edge",
       "Mjese\xC4\x8Dni izvje\xC5\xA1taj poziva za centralu \xC4\x8C"
       "akovec \xE2\x80\x93 o\xC5\xBEujak 2026",
       "=?UTF-8?B?TWplc2XEjW5pIGl6dmplxaF0YWogcG96aXZhIHphIGNlbnRyYWx1IMSMYWtv?=\n"
       " =?UTF-8?B?dmVjIOKAkyBvxb51amFrIDIwMjY=?="},
      {"line feed", "report\nBcc: all@example.org", std::nullopt},
      {"carriage return", "report\rBcc: all@example.org", std::nullopt},
      {"tab", "a\tb", std::nullopt},
      {"nul", std::string("a\0b", 3), std::nullopt},
      {"C1 control",
       "a\xC2\x85"
       "b",
       std::nullopt},
      {"not utf-8", "a\xC4", std::nullopt},
      {"overlong line feed",
       "a\xC0\x8A"
       "b",
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::HeaderText(c.text), c.header) << c.name;
}

TEST(Base64Lines, GivesTheVectorsOfRfc4648InLinesOf76) {
  struct Case {
    std::string bytes;
    std::string lines;
  };
  // Each line ends in a line feed, a short last one too, while no bytes give no line at all. The
  // last case reaches both signs of the alphabet: 00 FF FE splits into 0, 15, 63 and 62, which are
  // A, P, / and +. Its length is given so that the leading NUL is kept.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg==\n"},
      {"fo", "Zm8=\n"},
      {"foo", "Zm9v\n"},
      {"foob", "Zm9vYg==\n"},
      {"fooba", "Zm9vYmE=\n"},
      {"foobar", "Zm9vYmFy\n"},
      {std::string("\0\xFF\xFE", 3), "AP/+\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::Base64Lines(c.bytes), c.lines) << c.bytes;
  // 57 bytes are one whole line of 76 characters; one more byte begins a second.
  std::string line;
  // Three letters a encode to YWFh, so 19 rounds give the 76 characters that stand for 57 bytes.
  for (int i = 0; i < 19; ++i) line += "YWFh";
  // A full line must not be followed by an empty one; only the 58th byte, YQ== on its own, opens a
  // second.
  EXPECT_EQ(reports::Base64Lines(std::string(57, 'a')), line + "\n");
  EXPECT_EQ(reports::Base64Lines(std::string(58, 'a')), line + "\nYQ==\n");
}

TEST(ReportMail, RefusesARecipientOrSubjectThatWouldAddAHeader) {
  reports::ReportMail mail{{"ops@example.org"}, "Centrala: report of 2026-03", "text\n", {}, ""};
  // The unspoiled mail has to compose first. Each copy below differs from it in one field, so its
  // refusal can only come from that field.
  ASSERT_TRUE(reports::ComposeReportMail(mail));
  reports::ReportMail badTo = mail;
  // The good recipient stays in the list: one bad address is enough to refuse the whole mail.
  badTo.to.push_back("x@example.org\nBcc: all@example.org");
  EXPECT_FALSE(reports::ComposeReportMail(badTo));
  reports::ReportMail badSubject = mail;
  badSubject.subject = "report\r\nBcc: all@example.org";
  EXPECT_FALSE(reports::ComposeReportMail(badSubject));
  reports::ReportMail badName = mail;
  // Besides the line feed, the name holds a quote, which would close a quoted file name in the
  // attachment's header.
  badName.attachments.push_back({"a\"\nb.csv", "text/csv", "x"});
  EXPECT_FALSE(reports::ComposeReportMail(badName));
  reports::ReportMail nobody = mail;
  // An empty list has no bad address in it, so it needs a refusal of its own.
  nobody.to.clear();
  EXPECT_FALSE(reports::ComposeReportMail(nobody));
}

TEST(ReportFileStem, NamesTheFilesByTheMonthAndTheCheckedSiteAlone) {
  struct Case {
    std::string site;
    reports::Month month;
    std::string stem;
  };
  // An empty stem means the site was refused. An empty site is accepted and leaves out its part
  // together with the hyphen. Dots, hyphens and underscores may stand inside a site but a dot or
  // hyphen may not begin it, and a slash is refused, so the stem cannot lead into another
  // directory. Year and month are padded to four and two digits: year 999, month 1 gives 0999-01.
  const Case cases[] = {
      {"", {2026, 3}, "centrala-report-2026-03"},
      {"zagreb", {2026, 12}, "centrala-report-zagreb-2026-12"},
      {"Split-2.hr_x", {999, 1}, "centrala-report-Split-2.hr_x-0999-01"},
      {"../etc", {2026, 3}, ""},
      {"a/b", {2026, 3}, ""},
      {".hidden", {2026, 3}, ""},
      {"-x", {2026, 3}, ""},
      {"\xC4\x8D"
       "akovec",
       {2026, 3},
       ""},
      {"a b", {2026, 3}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(reports::ReportFileStem(c.site, c.month), c.stem) << c.site;
}

}  // namespace
