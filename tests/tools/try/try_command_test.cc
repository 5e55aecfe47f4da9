// `vornlink try` against a DMS on loopback.
#include "vornlink/try/try_command.h"

#include <gtest/gtest.h>

#include "command_test.h"
#include "dms_fixture.h"
#include "testing/case_file.h"
#include "testing/test_env.h"
#include "transport/transport_test_support.h"
#include "vornlink/try/dms_place.h"

namespace vornlink {
namespace {

class TryTest : public testing::CommandTest {
 protected:
  TryTest()
      : dms_([this](const std::string& request) {
          if (request.find("<job>") != std::string::npos) {
            return testing::ValidationReply(testing::Between(request, "<ro>", "</ro>"),
                                            testing::Between(request, "<line>", "</line>"), "0");
          }
          return testing::ForwardReply(forward_code_, "booked");
        }) {
    testing::DmsSetup setup;
    setup.port = dms_.port_text();
    setup.log_file = env_.ModuleFile("log");
    testing::WriteBytes(env_.ModuleFile("xml"), testing::SettingsDocument(setup));
  }

  int Try(const std::vector<std::string>& args) {
    return Run(RunTryCommand, env_.env().ModulePath(), args);
  }

  testing::ScopedFakeEnv env_;
  std::string forward_code_ = "success";
  testing::ScriptedDms dms_;
};

TEST_F(TryTest, BothExchangesShownStepByStepAndNothingOfTheSiteWritten) {
  EXPECT_EQ(Try({"--transaction", "4711,654321.B,240607,081503,7,F04,12,3,Oil,OIL-1,2.5,0"}), 0)
      << out_;
  std::vector<std::string> texts =
      testing::ReadTexts(VORNLINK_TOOLS_TEST_DATA, "try_exchanges.txt");
  texts.push_back("waiting          for the DMS at 127.0.0.1 port " + dms_.port_text() +
                  ", at most 120 s");
  texts.push_back("connection       TCP 127.0.0.1 port " + dms_.port_text());
  EXPECT_EQ(testing::Missing(out_, texts), "") << out_;
  EXPECT_EQ(dms_.requests().size(), 2u);
  EXPECT_FALSE(testing::FileExists(env_.ModuleFile("$$$")));
  EXPECT_FALSE(testing::FileExists(env_.ModuleFile("log")));
}

TEST_F(TryTest, OutcomesOtherThanSuccessFailTheTry) {
  forward_code_ = "locked";
  EXPECT_TRUE(Try({"--only", "forward", "--verbose"}) == 1 && !Says("== Job validation") &&
              Says("outcome          RETRY LATER") &&
              Says("    r Compare  reply[locked] with spec[locked] -> (RETRYLATER spec index[1])"))
      << out_;
  forward_code_ = "rejected";
  EXPECT_TRUE(Try({"--only", "forward"}) == 1 &&
              Says("outcome          FAILED: the worker would park the line"))
      << out_;
  // A job number of the wrong width never reaches the DMS.
  const size_t sent = dms_.requests().size();
  EXPECT_TRUE(Try({"--only", "validate", "--job", "12.A"}) == 1 &&
              Says("request          nothing was sent") && Says("c[WrongLength]"))
      << out_;
  EXPECT_EQ(dms_.requests().size(), sent);
  EXPECT_EQ(Try({"--only", "everything"}), 2);
}

// A connection that fails shows the request it was to send, header lines as they go out, its
// secrets masked, and what to look at.
TEST_F(TryTest, AFailedConnectionShowsTheRequestUnsentAndTheRemedy) {
  testing::DmsSetup setup;
  setup.transport = "HTTP";
  setup.url = "http://dms:pw-in-url@127.0.0.1:1/ws";
  setup.header = "SOAPAction: q\n\nX-Api-Key: k-1";
  testing::WriteBytes(env_.ModuleFile("xml"), testing::SettingsDocument(setup));
  EXPECT_TRUE(Try({"--only", "validate", "--verbose"}) == 1 && !Says("pw-in-url") && !Says("k-1") &&
              Says("h IJV URL               [http://dms:********@127.0.0.1:1/ws]"))
      << out_;
  EXPECT_EQ(testing::Missing(
                out_, {"request          NOT SENT, the connection failed first; it was to be a "
                       "POST with 3 header lines",
                       "    | SOAPAction: q\n    | X-Api-Key: ********\n    | Authorization: Basic "
                       "********\n    |\n    | <job><ro>",
                       "library adds     Host; User-Agent: KMR - Connection; Content-Length: ",
                       "remedy           nothing accepts connections at "
                       "http://dms:********@127.0.0.1:1/ws (JU): is the DMS running"}),
            "")
      << out_;
  setup.transport = "TCP";
  setup.port = "1";
  testing::WriteBytes(env_.ModuleFile("xml"), testing::SettingsDocument(setup));
  EXPECT_TRUE(Try({"--only", "forward"}) == 1 && Says("request          nothing was sent") &&
              Says("remedy           nothing accepts connections at 127.0.0.1 port 1 (SR and PO)"))
      << out_;
}

// Over HTTP the heads show as they went over the wire, in their order and their secrets masked,
// then a refusal's body and what to look at; a certificate that is not trusted shows what it says.
TEST_F(TryTest, HttpShowsTheWireARefusalsBodyAndAnUntrustedCertificate) {
  const testing::HttpTestServers& servers = testing::TestServers();
  ASSERT_TRUE(servers.ok) << servers.error;
  testing::DmsSetup setup;
  setup.transport = "HTTP";
  setup.url = servers.Url("http", "/missing");
  setup.header = "X-Api-Key: k-1";
  testing::WriteBytes(env_.ModuleFile("xml"), testing::SettingsDocument(setup));
  EXPECT_EQ(Try({"--only", "forward"}), 1) << out_;
  const size_t request = out_.find("request as sent  POST /missing HTTP/1.1\n    | ");
  const size_t response = out_.find("response         HTTP/1.");
  const size_t body = out_.find("    | no such test path");
  EXPECT_TRUE(request < response && response < body && body != std::string::npos && !Says("k-1") &&
              Says("    | X-Api-Key: ********") &&
              Says("remedy           the DMS has no such service at " + setup.url))
      << out_;

  setup.transport = "HTTPS";
  setup.url = servers.Url("unknown", "/ok");
  testing::WriteBytes(env_.ModuleFile("xml"), testing::SettingsDocument(setup));
  EXPECT_TRUE(Try({"--only", "forward"}) == 1 && Says("certificate      subject ") &&
              Says("remedy           the DMS's certificate is not trusted"))
      << out_;
#if !defined(_WIN32)  // Windows does not tell the fingerprint
  EXPECT_TRUE(Says("                   SHA-256 ")) << out_;
#endif
}

// The made-up booking goes to a DMS elsewhere only with --yes (no terminal here to ask at).
TEST_F(TryTest, ABookingElsewhereNeedsYes) {
  testing::DmsSetup setup;
  setup.transport = "HTTPS";
  setup.url = "https://dms:pw@127.0.0.1.example.com:8443/ws";
  testing::WriteBytes(env_.ModuleFile("xml"), testing::SettingsDocument(setup));
  EXPECT_TRUE(Try({"--job", "654321.B"}) == 2 && !Says("pw@") &&
              Says("nothing sent: the forward exchange books a made-up transaction (TransNo ") &&
              Says("at the DMS at https://dms:********@127.0.0.1.example.com:8443/ws, which is "
                   "not on this machine; add --yes"))
      << out_;
  setup.url = "http://[::1]:1/ws";  // on this machine: tried at once (and refused there)
  testing::WriteBytes(env_.ModuleFile("xml"), testing::SettingsDocument(setup));
  EXPECT_TRUE(Try({"--only", "forward"}) == 1 && Says("remedy           nothing accepts")) << out_;
  EXPECT_TRUE(Try({"--only", "valid"}) == 2 && Says("--only takes forward or validate, not valid"))
      << out_;

  for (const char* here : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1"})
    EXPECT_TRUE(IsThisMachine(here)) << here;
  for (const char* elsewhere : {"127.0.0.1.example.com", "127.0.0", "10.0.0.1", "dms", ""})
    EXPECT_FALSE(IsThisMachine(elsewhere)) << elsewhere;
  EXPECT_EQ(HostOfUrl("https://u:p@w@dms.example.com:8443/ws?a=b@c"), "dms.example.com");
  EXPECT_EQ(HostOfUrl("http://[::1]:80/"), "::1");
}

}  // namespace
}  // namespace vornlink
