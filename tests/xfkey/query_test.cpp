/*
 * Runs queries against a simulated pad and checks which commands reach it, in what order, and what
 * the caller gets back when one fails. A rig supplies the pad, the open transport and counters for
 * opens, closes and validations; faults added to the pad alter a write or a reply. Control goes
 * from opening a target through validation, write, wait and read to the header and length checks,
 * and a full capture repeats that for four commands. The parsing tests skip the transport and pass
 * in reply bytes directly.
 */
#include "xfkey/query.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/error_chain.h"
#include "base/hex.h"
#include "sim/models/xfkey_pad.h"
#include "sim/xfkey/rig.h"
#include "xfkey/hidraw.h"

namespace {

using namespace std::chrono_literals;
using Kind = sim::XfkeyFault::Kind;
using Bytes = std::vector<std::uint8_t>;

// The bytes run from 0x80 to 0xff without wrapping, so no two are equal and a chunk that is lost,
// doubled or swapped changes the result.
std::vector<std::uint8_t> countingImage() {
  std::vector<std::uint8_t> image(128);
  std::iota(image.begin(), image.end(), std::uint8_t{0x80});
  return image;
}

class QueryTest : public ::testing::Test {
 protected:
  QueryTest() : pad(rig.addPad("1-2")) { pad.image = countingImage(); }

  std::unique_ptr<xfkey::hidrawTransport> open() {
    auto target = rig.open(rig.candidate("1-2"));
    EXPECT_TRUE(target.has_value()) << target.error().Text();
    return target ? std::move(*target) : nullptr;
  }

  // The rig must be declared before the pad: members are initialised in declaration order, and the
  // reference comes from a call on the rig.
  sim::XfkeyRig rig;
  sim::XfkeyPad& pad;
};

TEST_F(QueryTest, FullQueryIsFourExchangesInOrder) {
  auto target = open();
  // Opening a target already validates, so the count is taken here and subtracted later.
  int validatedAtOpen = rig.validations();
  auto [capture, err] = xfkey::queryCapture(*target, true);
  ASSERT_FALSE(err.has_value()) << err->Text();

  EXPECT_EQ(pad.commands(), (Bytes{0x01, 0x06, 0x07, 0x08}));
  for (const Bytes& request : pad.requests()) {
    EXPECT_EQ(request.size(), 64u);
    // Skipping the AF byte and the command leaves 62 of the 64 bytes.
    EXPECT_EQ(std::count(request.begin() + 2, request.end(), 0), 62) << "queries carry zeros only";
  }
  EXPECT_EQ(rig.validations() - validatedAtOpen, 4) << "every exchange validates first";
  EXPECT_EQ(capture.Identity, (xfkey::Identity{0x0112, 0x0100, "1a2b3c4d"}));
  ASSERT_NE(capture.Readback, nullptr);
  // The 128 bytes arrive in three replies of 62, 62 and 4. The readback holds them as hex text,
  // Settings as raw bytes.
  EXPECT_EQ(capture.Readback->Configuration, base::HexEncode(countingImage()));
  EXPECT_EQ(capture.Settings, countingImage());
}

TEST_F(QueryTest, IdentityAloneWithoutTheFullFlag) {
  auto target = open();
  auto [capture, err] = xfkey::queryCapture(*target, false);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(pad.commands(), (Bytes{0x01}));
  EXPECT_EQ(capture.Readback, nullptr);
  EXPECT_TRUE(capture.Settings.empty());
}

// The list of sent commands ends with the one that failed: no later query is sent and none is
// repeated. The readback stays null even when some of its parts have arrived.
TEST_F(QueryTest, QueryRunStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::function<void(sim::XfkeyPad&)> setup;
    std::string error;
    Bytes sent;
    bool identity;  // the capture keeps the identity
  };
  // The last number of a WrongLength or ShortWrite fault is the length to produce. Replies are
  // refused both above and below 64 bytes. An unsupported model fails after a well-formed reply,
  // so its text has no "AF 01" prefix, and its identity is not kept.
  const std::vector<Case> cases = {
      {"another model", [](sim::XfkeyPad& p) { p.model = 0x0113; }, "unsupported model 0113, require 0112", {0x01},
       false},
      {"reply of 65 bytes", [](sim::XfkeyPad& p) { p.addFault({Kind::WrongLength, 0x07, 1, {}, 65}); },
       "AF 07: command 07: need 64 reply bytes, got 65", {0x01, 0x06, 0x07}, true},
      {"short reply", [](sim::XfkeyPad& p) { p.addFault({Kind::WrongLength, 0x01, 1, {}, 10}); },
       "AF 01: command 01: need 64 reply bytes, got 10", {0x01}, false},
      {"answer for another command", [](sim::XfkeyPad& p) { p.addFault({Kind::WrongHeader, 0x06}); },
       "AF 06: command 06: wrong reply header", {0x01, 0x06}, true},
      {"short write", [](sim::XfkeyPad& p) { p.addFault({Kind::ShortWrite, 0x08, 1, {}, 64}); },
       "AF 08: short report write: 64 of 65; no retry", {0x01, 0x06, 0x07, 0x08}, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new rig for each case keeps a fault or a changed model from reaching the next one.
    sim::XfkeyRig r;
    sim::XfkeyPad& p = r.addPad("1-2");
    tc.setup(p);
    auto target = r.open(r.candidate("1-2"));
    ASSERT_TRUE(target.has_value());
    auto [capture, err] = xfkey::queryCapture(**target, true);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Text(), tc.error);
    EXPECT_EQ(p.commands(), tc.sent);
    EXPECT_EQ(capture.Identity.Model, tc.identity ? 0x0112 : 0);
    EXPECT_EQ(capture.Readback, nullptr);
  }
}

// The steps share one open target, so a reply left over from one exchange is still there for the
// next. That is what the final step relies on.
TEST_F(QueryTest, ExchangeGivesLateAndBadRepliesWithTheirError) {
  auto target = open();
  pad.addFault({Kind::NoReply, 0x06, 1});
  auto silent = xfkey::queryWithTimeout(*target, 0x06, 50ms);
  ASSERT_TRUE(silent.err.has_value());
  EXPECT_EQ(silent.err->Text(), "i/o timeout");
  EXPECT_TRUE(base::ErrorIs(*silent.err, ETIMEDOUT));
  EXPECT_TRUE(silent.value.empty());

  pad.addFault({Kind::WrongHeader, 0x07, 1});
  auto wrong = xfkey::queryWithTimeout(*target, 0x07, 500ms);
  ASSERT_TRUE(wrong.err.has_value());
  EXPECT_EQ(wrong.err->Text(), "command 07: wrong reply header");
  ASSERT_EQ(wrong.value.size(), 64u) << "the reply comes with its error";
  // The reply to command 07 is labelled 08; the bytes are handed back unchanged, so a caller can
  // see what arrived.
  EXPECT_EQ(wrong.value[1], 0x08);

  pad.addFault({Kind::LateReply, 0x08, 1, 20ms});
  auto slow = xfkey::queryWithTimeout(*target, 0x08, 500ms);
  EXPECT_FALSE(slow.err.has_value()) << "a reply within the deadline is fine";

  pad.addFault({Kind::LateReply, 0x01, 1, 300ms});
  auto start = std::chrono::steady_clock::now();
  auto late = xfkey::queryWithTimeout(*target, 0x01, 50ms);
  ASSERT_TRUE(late.err.has_value());
  EXPECT_EQ(late.err->Text(), "i/o timeout");
  // The reply is due after 300 ms, so returning within 250 ms shows that the 50 ms deadline ended
  // the wait and not the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms) << "the wait stops at the deadline";

  // The late identity reply is still queued; the next exchange must not
  // take it for its own answer.
  std::this_thread::sleep_for(300ms);
  // The queued reply carries command 01, so the header check for 06 refuses it. Without that
  // check, identity bytes would pass for settings.
  auto next = xfkey::queryWithTimeout(*target, 0x06, 500ms);
  ASSERT_TRUE(next.err.has_value());
  EXPECT_EQ(next.err->Text(), "command 06: wrong reply header");
}

TEST_F(QueryTest, OnlyReadOnlyQueriesAreSent) {
  auto target = open();
  int validations = rig.validations();
  // Commands 02 and 04 are known to the transport, which would send them, so their refusal has to
  // come from the query itself.
  for (std::uint8_t command : {0x00, 0x02, 0x03, 0x04, 0x05, 0x09, 0xaf, 0xff}) {
    SCOPED_TRACE(command);
    auto [reply, err] = xfkey::query(*target, command);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Text(), fmt::format("query {:02x} is not authorised", command));
  }
  EXPECT_TRUE(pad.requests().empty());
  EXPECT_EQ(rig.validations(), validations) << "a refused query does not even validate";
}

TEST_F(QueryTest, FailedValidationSendsNothing) {
  auto target = open();
  // The descriptor is already open when the node changes, so it is the validation before the write
  // that stops the request.
  rig.tree().recreateNode("1-2");
  auto [reply, err] = xfkey::query(*target, 0x01);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Text(), "selected descriptor, path or node changed");
  EXPECT_TRUE(pad.requests().empty());
}

TEST(ParseTest, Replies) {
  Bytes identity(64, 0);
  identity[0] = 0xaf;
  identity[1] = 0x01;
  // Bytes 2 and 3 are the model, high byte first: 01 12 gives 0x0112. Bytes 4 and 5 give 0xbeef
  // the same way, and bytes 6 to 9 become lower-case hex that keeps its leading zeros, "000ab0ff".
  identity[2] = 0x01;
  identity[3] = 0x12;
  identity[4] = 0xbe;
  identity[5] = 0xef;
  identity[6] = 0x00;
  identity[7] = 0x0a;
  identity[8] = 0xb0;
  identity[9] = 0xff;
  identity[10] = 0x77;  // not part of the identifier
  auto parsed = xfkey::parseIdentity(identity);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, (xfkey::Identity{0x0112, 0xbeef, "000ab0ff"}));
  identity[1] = 0x06;
  EXPECT_EQ(xfkey::parseIdentity(identity).error().Text(), "command 01: wrong reply header");

  auto reply = [](std::uint8_t command, std::uint8_t fill) {
    Bytes r(64, fill);
    r[0] = 0xaf;
    r[1] = command;
    return r;
  };
  Bytes r6 = reply(0x06, 0x11), r7 = reply(0x07, 0x22), r8 = reply(0x08, 0x33);
  // The first two replies supply 62 bytes each, so the third needs just four, at indexes 2 to 5.
  // Index 6 is the first that must not show up in the result.
  r8[6] = 0x99;  // past the image
  auto readback = xfkey::parseReadback(r6, r7, r8);
  ASSERT_TRUE(readback.has_value());
  // Two hex digits per byte: 124, 124 and 8 digits make 256, which is 128 bytes.
  EXPECT_EQ(readback->Configuration, std::string(124, '1') + std::string(124, '2') + std::string(8, '3'));

  EXPECT_EQ(xfkey::parseReadback(r7, r7, r7).error().Text(), "command 06: wrong reply header");
  // Six bytes would hold all four image bytes needed from this reply, yet the length rule still
  // refuses it.
  EXPECT_EQ(xfkey::parseReadback(r6, r7, Bytes(r8.begin(), r8.begin() + 6)).error().Text(),
            "command 08: need 64 reply bytes, got 6");
  EXPECT_EQ(xfkey::validateReply(Bytes{}, 0x01).error().Text(), "command 01: need 64 reply bytes, got 0");
}

TEST(QuerySelectedTest, OpensQueriesAndCloses) {
  sim::XfkeyRig rig;
  sim::XfkeyPad& pad = rig.addPad("1-2");
  pad.image = countingImage();
  // The same candidate serves all three queries, which is what makes it stale after the node is
  // re-created.
  xfkey::Candidate candidate = rig.candidate("1-2");

  auto [report, err] = xfkey::querySelected(rig.system(), rig.tree().roots(), true, candidate);
  ASSERT_FALSE(err.has_value()) << err->Text();
  EXPECT_EQ(report.PhysicalPath, "1-2");
  EXPECT_EQ(report.Identity.Identifier, "1a2b3c4d");
  ASSERT_NE(report.Readback, nullptr);
  EXPECT_EQ(report.Readback->Configuration, base::HexEncode(countingImage()));
  EXPECT_EQ(rig.opens(), 1);
  EXPECT_EQ(rig.closes(), 1);

  pad.model = 0x0200;
  auto refused = xfkey::querySelected(rig.system(), rig.tree().roots(), true, candidate);
  ASSERT_TRUE(refused.err.has_value());
  EXPECT_EQ(refused.err->Text(), "unsupported model 0200, require 0112");
  // Once the target has been opened, the report names the pad even if the query fails. When the
  // open is refused, as in the stale case below, the path stays empty.
  EXPECT_EQ(refused.value.PhysicalPath, "1-2");
  EXPECT_EQ(rig.closes(), 2) << "closed on failure too";

  rig.tree().recreateNode("1-2");
  auto stale = xfkey::querySelected(rig.system(), rig.tree().roots(), true, candidate);
  ASSERT_TRUE(stale.err.has_value());
  EXPECT_EQ(stale.err->Text(), "selected descriptor, path or node changed");
  EXPECT_EQ(stale.value.PhysicalPath, "");
  // Still 2: the stale candidate does not add to the count of opens.
  EXPECT_EQ(rig.opens(), 2);
}

}  // namespace
