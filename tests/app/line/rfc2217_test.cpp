// The telnet session of rfc2217: lines, byte by byte against the numbers of RFC 854 and RFC 2217
// written out here (never the code's constants), and the line over a socketpair on a fake clock: its
// start, its wait, its escaping, its capture and a new session on every reconnect.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <initializer_list>

#include "captured_log.h"
#include "fake_line_clock.h"
#include "fakes/temp_dir.h"
#include "host/host_context.h"
#include "line/rfc2217_line.h"
#include "line/rfc2217_session.h"
#include "line/scripted_connector.h"

namespace {

using settings::Flow;
using settings::Parity;

// Checks the telnet session alone and then the line built on it, using byte strings made from
// plain numbers. A session is begun first, then takes the converter's bytes one at a time, gives
// back those that are data and collects its replies. The converter's agreement makes it send the
// serial settings, and matching answers to all of them settle it. The line tests put the same
// bytes on a socket pair, often before the line starts, and read at the far end what the host
// sent.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (const int b : bytes) out += static_cast<char>(b);
  return out;
}

// What the host says first: WILL COM-PORT-OPTION, WILL BINARY, DO BINARY.
const std::string kGreeting = B({255, 251, 44, 255, 251, 0, 255, 253, 0});
// The converter's agreement: DO COM-PORT-OPTION, DO BINARY, WILL BINARY.
const std::string kAgreed = B({255, 253, 44, 255, 253, 0, 255, 251, 0});
// 9600,8N1, no flow control, as subnegotiations and as the converter's answers (command + 100).
const std::string kSettings9600 = B({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 2, 8, 255, 240,
                                     255, 250, 44, 3, 1, 255, 240, 255, 250, 44, 4, 1, 255, 240,
                                     255, 250, 44, 5, 1, 255, 240});
// The baud rate is four bytes, highest first: 0x25 0x80 is 37 * 256 + 128 = 9600. An answer
// carries the value the port now has, so these are the answers of a port that took everything.
const std::string kAnswers9600 = B({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 102, 8, 255, 240,
                                    255, 250, 44, 103, 1, 255, 240, 255, 250, 44, 104, 1, 255, 240,
                                    255, 250, 44, 105, 1, 255, 240});
const settings::SerialSettings k9600{9600, 8, Parity::kNone, 1, Flow::kNone};

// What one stretch of input led to: the bytes for the module, and the bytes to send back to the
// converter.
struct Fed {
  std::string data;
  std::string replies;
};

// Taking the replies also empties them, so a second call on the same session reports only what its
// own bytes caused.
Fed Feed(line::rfc2217::Session& session, const std::string& bytes) {
  Fed fed;
  for (const char c : bytes) {
    // What is tested is whether there is a byte, not its value: a NUL that is data has to be kept.
    // The cast matters where char is signed and 255 would otherwise be -1.
    if (const auto data = session.Take(static_cast<unsigned char>(c))) fed.data += static_cast<char>(*data);
  }
  fed.replies = session.TakeReplies();
  return fed;
}

TEST(Rfc2217Session, BeginsWithComPortOptionAndBinaryBothWays) {
  line::rfc2217::Session session(k9600);
  // The greeting is returned by Begin itself and is not among the replies collected later.
  EXPECT_EQ(session.Begin(), kGreeting);
}

TEST(Rfc2217Session, KeepsDataAndConsumesEveryCommand) {
  struct Case {
    const char* name;
    std::string in;        // after the converter agreed to binary both ways
    std::string data;      // what reaches the module
    std::string replies;   // what the host answers
  };
  // An unwanted DO (253) is refused with WONT (252) and an unwanted WILL (251) with DONT (254), so
  // 253 24 brings 252 24. A request that changes nothing gets no answer, or two polite ends would
  // answer each other for ever. Inside a subnegotiation, 255 followed by neither 240 nor 255 ends
  // it, and what comes after that command is data again: the cut-off case still delivers its d.
  const Case cases[] = {
      {"plain call line", "12 345\r\n", "12 345\r\n", ""},
      {"IAC IAC is one 255", B({'a', 255, 255, 'b', 255, 255}), B({'a', 255, 'b', 255}), ""},
      {"Windows-1250 bytes pass", B({0xE6, 0x9A, 0xE8, 0x9E}), B({0xE6, 0x9A, 0xE8, 0x9E}), ""},
      {"NOP, GA, AYT, DM, BRK carry no data", B({'x', 255, 241, 255, 249, 255, 246, 255, 242, 255, 243, 'y'}), "xy",
       ""},
      {"notifications in the stream", B({'1', 255, 250, 44, 107, 0x30, 255, 240, '2', 255, 250, 44, 106, 0x60, 255,
                                         240, '3'}),
       "123", ""},
      {"IAC IAC inside a subnegotiation", B({255, 250, 44, 110, 255, 255, 'q', 255, 240, 'z'}), "z", ""},
      {"an oversized subnegotiation is dropped, its end still found",
       B({255, 250, 24}) + std::string(500, 'x') + B({255, 240, 'k'}), "k", ""},
      {"a subnegotiation cut off by a command", B({255, 250, 44, 101, 255, 241, 'd'}), "d", ""},
      {"other options refused", B({255, 253, 24, 255, 253, 31, 255, 251, 5, 255, 251, 44}),
       "", B({255, 252, 24, 255, 252, 31, 255, 254, 5, 255, 254, 44})},
      {"echo refused, its DONT not answered", B({255, 251, 1, 255, 254, 1}), "", B({255, 254, 1})},
      {"suppress go-ahead agreed once", B({255, 251, 3, 255, 253, 3, 255, 251, 3, 255, 253, 3}), "",
       B({255, 253, 3, 255, 251, 3})},
      {"binary again is no news", B({255, 253, 0, 255, 251, 0}), "", ""},
      {"binary dropped is answered", B({255, 252, 0, 255, 254, 0}), "", B({255, 254, 0, 255, 252, 0})},
      {"CR NUL is data in binary", B({'\r', 0, '\r', '\n'}), B({'\r', 0, '\r', '\n'}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line::rfc2217::Session session(k9600);
    session.Begin();
    // Brings the session into the state each case starts from. The agreement itself must yield the
    // settings once and no data.
    const Fed agreed = Feed(session, kAgreed);
    EXPECT_EQ(agreed.replies, kSettings9600);
    EXPECT_EQ(agreed.data, "");
    // Byte by byte, so that every state is left between two reads as it is at a chunk's end.
    const Fed fed = Feed(session, c.in);
    EXPECT_EQ(fed.data, c.data);
    EXPECT_EQ(fed.replies, c.replies);
  }
}

TEST(Rfc2217Session, AnswersTheGreetingOfARealConverter) {
  // What ser2net 4.3 sends on a connection to telnet(rfc2217): WILL SGA, DO SGA, WILL ECHO, DONT ECHO,
  // DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
  line::rfc2217::Session session(k9600);
  session.Begin();
  const Fed fed = Feed(session, B({255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0,
                                   255, 253, 44}));
  // DO and WILL for suppress go-ahead and DONT for echo are the only answers; DONT ECHO and the
  // agreement to binary bring none. The settings follow the DO for option 44, which comes last
  // here.
  EXPECT_EQ(fed.replies, B({255, 253, 3, 255, 251, 3, 255, 254, 1}) + kSettings9600);
  // The settings are sent but not yet confirmed, and sending alone does not settle the session.
  EXPECT_FALSE(session.Settled());
  Feed(session, kAnswers9600);
  EXPECT_TRUE(session.Settled());
  EXPECT_FALSE(session.Problem());
}

TEST(Rfc2217Session, WithoutBinaryALoneCrComesAsCrNul) {
  line::rfc2217::Session session(k9600);
  session.Begin();
  // The converter refuses binary both ways.
  EXPECT_EQ(Feed(session, B({255, 254, 0, 255, 252, 0, 255, 253, 44})).replies, kSettings9600);
  // The NUL right after a CR is dropped and CR LF stays as it is. In the last group a 255 stands
  // between the CR and the 0, so that 0 is data and is kept.
  EXPECT_EQ(Feed(session, B({'a', '\r', 0, 'b', '\r', '\n', '\r', 255, 255, 0})).data,
            B({'a', '\r', 'b', '\r', '\n', '\r', 255, 0}));
  const unsigned char out[] = {'S', '\r', 'T', '\r', '\n', 255, '\r'};
  // A CR that no LF follows gets a NUL, and so does the one at the very end, where no next byte is
  // known. The 255 is doubled, so 7 bytes become 10.
  EXPECT_EQ(session.Escape(out, sizeof out), B({'S', '\r', 0, 'T', '\r', '\n', 255, 255, '\r', 0}));
}

TEST(Rfc2217Session, EscapesIacInWhatTheHostSends) {
  line::rfc2217::Session session(k9600);
  session.Begin();
  Feed(session, kAgreed);
  const unsigned char out[] = {'<', 255, '\r', 255, 255, 0};
  // With binary agreed a CR stays alone and a 0 passes as it is. Only the three 255s are doubled:
  // 6 bytes become 9.
  EXPECT_EQ(session.Escape(out, sizeof out), B({'<', 255, 255, '\r', 255, 255, 255, 255, 0}));
}

TEST(Rfc2217Session, SendsEverySerialSettingAsItsSubnegotiation) {
  struct Case {
    settings::SerialSettings serial;
    std::string settings;
  };
  // The values on the wire: parity none, odd and even are 1, 2 and 3; flow control none, XON/XOFF
  // and RTS/CTS are 1, 2 and 3. 230400 needs a third byte of the rate: 3 * 65536 + 0x84 * 256 =
  // 196608 + 33792.
  const Case cases[] = {
      {k9600, kSettings9600},
      {{19200, 7, Parity::kEven, 2, Flow::kRtsCts},
       B({255, 250, 44, 1, 0, 0, 0x4B, 0x00, 255, 240, 255, 250, 44, 2, 7, 255, 240, 255, 250, 44, 3, 3, 255, 240,
          255, 250, 44, 4, 2, 255, 240, 255, 250, 44, 5, 3, 255, 240})},
      {{300, 7, Parity::kOdd, 1, Flow::kXonXoff},
       B({255, 250, 44, 1, 0, 0, 0x01, 0x2C, 255, 240, 255, 250, 44, 2, 7, 255, 240, 255, 250, 44, 3, 2, 255, 240,
          255, 250, 44, 4, 1, 255, 240, 255, 250, 44, 5, 2, 255, 240})},
      {{230400, 8, Parity::kNone, 1, Flow::kNone},
       B({255, 250, 44, 1, 0, 0x03, 0x84, 0x00, 255, 240, 255, 250, 44, 2, 8, 255, 240, 255, 250, 44, 3, 1, 255,
          240, 255, 250, 44, 4, 1, 255, 240, 255, 250, 44, 5, 1, 255, 240})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(settings::Describe(c.serial));
    line::rfc2217::Session session(c.serial);
    session.Begin();
    EXPECT_EQ(Feed(session, kAgreed).replies, c.settings);
    // The converter's answers are the requests with 100 added to each command.
    std::string answers = c.settings;
    // Finds each 255 250 44 and raises the byte after it, so command 1 becomes 101. The length
    // stays the same, and moving on by 3 keeps the search from finding the same header again.
    for (std::size_t at = 0; (at = answers.find(B({255, 250, 44}), at)) != std::string::npos; at += 3) {
      answers[at + 3] = static_cast<char>(answers[at + 3] + 100);
    }
    Feed(session, answers);
    EXPECT_TRUE(session.Settled());
  }
}

TEST(Rfc2217Session, TellsWhyTheFarPortIsNotAsAsked) {
  struct Case {
    const char* name;
    std::string answer;
    const char* mentions;
  };
  // Apart from the refusal, each answer is well formed but carries another value than the one
  // asked for: 0x4B 0x00 is 19200 where 9600 was wanted. Parity and flow control are named by
  // their number on the wire.
  const Case cases[] = {
      {"COM-PORT-OPTION refused", B({255, 254, 44}), "refused COM-PORT-OPTION"},
      {"another baud rate kept", B({255, 250, 44, 101, 0, 0, 0x4B, 0x00, 255, 240}), "the baud rate 9600 (it answered the baud rate 19200)"},
      {"7 data bits kept", B({255, 250, 44, 102, 7, 255, 240}), "8 data bits (it answered 7 data bits)"},
      {"even parity kept", B({255, 250, 44, 103, 3, 255, 240}), "the parity 1"},
      {"two stop bits kept", B({255, 250, 44, 104, 2, 255, 240}), "1 stop bits"},
      {"hardware flow kept", B({255, 250, 44, 105, 3, 255, 240}), "the flow control 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line::rfc2217::Session session(k9600);
    session.Begin();
    Feed(session, kAgreed);
    Feed(session, c.answer);
    ASSERT_TRUE(session.Problem().has_value());
    EXPECT_NE(session.Problem()->find(c.mentions), std::string::npos) << *session.Problem();
    // Every setting is now answered as asked, yet the earlier problem must still keep the session
    // from counting as settled.
    Feed(session, kAnswers9600);
    EXPECT_FALSE(session.Settled()) << "a problem of this connection stays";
    // Begin is the one step here that clears a problem, so it has to run for every new connection.
    session.Begin();
    EXPECT_FALSE(session.Problem()) << "a new connection starts clean";
  }
}

class Rfc2217LineTest : public testing::Test {
 protected:
  // A connection whose far end is returned; what the converter says is already on its way.
  int Connection(const std::string& converterSays) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    fds.push_back(pair[0]);
    theirs.push_back(pair[1]);
    // An empty text stands for a converter that stays silent.
    if (!converterSays.empty()) Say(pair[1], converterSays);
    return pair[1];
  }
  static void Say(int fd, const std::string& bytes) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the non-blocking socket has nothing more, so it also clears what was heard: a
  // second call returns only newer bytes.
  static std::string Heard(int fd) {
    std::string got;
    char chunk[512];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    return got;
  }
  // Leaves the line unstarted, so that a test can check a start that fails. Connections are taken
  // from the queue, and one has to be there before Start.
  std::unique_ptr<line::Rfc2217Line> Make(const settings::SerialSettings& serial = k9600,
                                          line::Capture* capture = nullptr) {
    return std::make_unique<line::Rfc2217Line>(std::make_unique<linetest::ScriptedConnector>(&fds, "rfc2217:scripted:1"), serial, clock, log.log,
                                               capture);
  }
  // Stops at the first read that brings no byte, which costs one full wait on the fake clock.
  std::string ReadAll(line::Line& l, int waitMs = 100) {
    std::string got;
    unsigned char byte = 0;
    while (l.ReadByte(byte, waitMs) == CENTRALA_READ_BYTE) got += static_cast<char>(byte);
    return got;
  }
  void TearDown() override {
    // A test that closes a far end itself must take it out of the list, or it would be closed
    // twice, and by then the number may belong to another descriptor.
    for (const int fd : theirs) ::close(fd);
  }

  fakes::FakeLineClock clock;
  fakes::CapturedLog log;
  std::deque<int> fds;
  std::vector<int> theirs;
};

TEST_F(Rfc2217LineTest, StartSetsTheFarPortAndKeepsTheDataThatCameMeanwhile) {
  fakes::TempDir dir;
  line::Capture capture;
  ASSERT_FALSE(capture.Open("capture.bin"));
  // A and the escaped 255 lie between the agreement and the answers, so they arrive while Start is
  // still waiting. They must be kept for the first reads, ahead of what follows.
  const int converter = Connection(kAgreed + B({'A', 255, 255}) + kAnswers9600 + B({'B', 255, 241, '\r', '\n'}));
  auto l = Make(k9600, &capture);
  const app::Outcome failed = l->Start();
  ASSERT_FALSE(failed) << failed->message;
  EXPECT_EQ(Heard(converter), kGreeting + kSettings9600);
  EXPECT_EQ(ReadAll(*l), B({'A', 255, 'B', '\r', '\n'}));
  l.reset();
  // Captured after the telnet layer: the doubled 255 is one byte and the NOP between B and the
  // line end is missing.
  EXPECT_EQ(fakes::ReadFile("capture.bin"), B({'A', 255, 'B', '\r', '\n'})) << "the capture holds the data only";
}

TEST_F(Rfc2217LineTest, StartFailsForAConverterThatRefusesOrKeepsOtherSettingsOrSaysNothing) {
  struct Case {
    const char* name;
    std::string converterSays;
    int exitCode;
    const char* mentions;
  };
  // A converter that answers wrongly gives 78, one that does not answer in time gives 69. The rate
  // in the second case is 0x12 0xC0: 18 * 256 + 192 = 4800.
  const Case cases[] = {
      {"refused", B({255, 254, 44}), 78, "refused COM-PORT-OPTION"},
      {"another rate", kAgreed + B({255, 250, 44, 101, 0, 0, 0x12, 0xC0, 255, 240}), 78, "it answered the baud rate 4800"},
      {"silent", "", 69, "telnet mode"},
      {"agreed, never answered", kAgreed, 69, "within 5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection(c.converterSays);
    auto l = Make();
    const std::int64_t before = clock.now;
    const app::Outcome failed = l->Start();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exitCode, c.exitCode);
    EXPECT_NE(failed->message.find(c.mentions), std::string::npos) << failed->message;
    EXPECT_NE(failed->message.find("rfc2217:scripted:1"), std::string::npos) << failed->message;
    // Even the two cases that run into the timeout must not wait longer than it.
    EXPECT_LE(clock.now - before, line::kNegotiationTimeoutMs);
  }
}

TEST_F(Rfc2217LineTest, CommandsAloneNeverShortenTheWait) {
  const int converter = Connection(kAgreed + kAnswers9600);
  auto l = Make();
  ASSERT_FALSE(l->Start());
  unsigned char byte = 0;
  for (int wait : {1, 250, 1000}) {
    // Sends the commands just before the first poll of each wait. The poll then returns early with
    // bytes that hold no data, and the line must go on waiting for the rest. The flag lives in the
    // lambda, so later polls of the same wait add nothing.
    clock.beforePoll = [&, once = true]() mutable {
      if (once) Say(converter, B({255, 241, 255, 250, 44, 107, 0, 255, 240}));  // NOP, a modem-state notice
      once = false;
    };
    const std::int64_t start = clock.now;
    EXPECT_EQ(l->ReadByte(byte, wait), CENTRALA_READ_QUIET);
    EXPECT_EQ(clock.now - start, wait);
  }
}

TEST_F(Rfc2217LineTest, WritesEscapedData) {
  const int converter = Connection(kAgreed + kAnswers9600);
  auto l = Make();
  ASSERT_FALSE(l->Start());
  // Throws away the greeting and the settings, so that the next call hears the written data alone.
  Heard(converter);
  const unsigned char out[] = {'T', 255, 'S', '\r'};
  EXPECT_EQ(l->Write(out, sizeof out), 0);
  // Four bytes become five: the 255 is doubled, and the CR gets no NUL because binary was agreed.
  EXPECT_EQ(Heard(converter), B({'T', 255, 255, 'S', '\r'}));
}

TEST_F(Rfc2217LineTest, ALostConnectionIsReconnectedAndSetUpAgain) {
  const int first = Connection(kAgreed + kAnswers9600 + "one\r\n" + B({255}));  // cut inside a command
  auto l = Make();
  ASSERT_FALSE(l->Start());
  EXPECT_EQ(ReadAll(*l), "one\r\n");
  ::close(first);
  // The far end was closed just above and is the first entry of the list.
  theirs.erase(theirs.begin());
  // Had the cut command's IAC outlived its connection, the first byte here would be taken for a command.
  const int second = Connection("t" + kAgreed + kAnswers9600 + "wo\r\n");
  std::string got;
  unsigned char byte = 0;
  // At most 200 reads of 100 ms, 20 s on the fake clock; a line that never came back would end the
  // loop and fail below.
  for (int i = 0; i < 200 && got.size() < 5; ++i) {
    if (l->ReadByte(byte, 100) == CENTRALA_READ_BYTE) got += static_cast<char>(byte);
  }
  EXPECT_EQ(got, "two\r\n") << "the half command of the lost connection is gone with it";
  EXPECT_EQ(l->reconnects(), 1);
  EXPECT_EQ(Heard(second), kGreeting + kSettings9600) << "every connection is set up again";
  EXPECT_NE(log.Text().find("connected again"), std::string::npos);
}

TEST_F(Rfc2217LineTest, SettingsRefusedAfterAReconnectAreLoggedOnceAndTheLineReadsOn) {
  const int first = Connection(kAgreed + kAnswers9600);
  auto l = Make();
  ASSERT_FALSE(l->Start());
  ::close(first);
  theirs.erase(theirs.begin());
  // Two problems on one connection: the rate 19200 in place of 9600, then a refusal of option 44.
  // At a start the first alone would be a failure; after a reconnect the line must log it and go
  // on delivering data.
  Connection(kAgreed + B({255, 250, 44, 101, 0, 0, 0x4B, 0x00, 255, 240, 255, 254, 44}) + "data\r\n");
  std::string got;
  unsigned char byte = 0;
  for (int i = 0; i < 200 && got.size() < 6; ++i) {
    if (l->ReadByte(byte, 100) == CENTRALA_READ_BYTE) got += static_cast<char>(byte);
  }
  EXPECT_EQ(got, "data\r\n");
  const std::string text = log.Text();
  const std::size_t at = text.find("did not take the baud rate 9600");
  ASSERT_NE(at, std::string::npos) << text;
  // Searches on from just past the first hit, so a second message would be found wherever it
  // stands in the rest of the log.
  EXPECT_EQ(text.find("did not take", at + 1), std::string::npos) << "once per connection\n" << text;
  EXPECT_EQ(text.find("refused COM-PORT-OPTION"), std::string::npos) << "the first problem only\n" << text;
}

}  // namespace
