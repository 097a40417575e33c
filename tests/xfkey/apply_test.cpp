/*
 * Runs settings writes against a simulated pad and judges them by the outcome recorded, the error
 * text and the command bytes that reached the pad. An apply queries the pad, changes fields of the
 * image it read, asks for confirmation where a callback is given, sends three chunks and a commit,
 * then reads back and compares. It enters through a physical path, an open transport or a node
 * held open by an earlier query. PadUnderTest holds the rig, pad, candidate and confirmation
 * counter that tests bend before the call. Two smaller tests check packets and target without a
 * pad.
 */
#include "xfkey/apply.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "base/error_chain.h"
#include "sim/xfkey/rig.h"
#include "xfkey/query.h"
#include "xfkey/settings.h"

namespace xfkey {
namespace {

using base::Bytes;
using Kind = sim::XfkeyFault::Kind;

// Compared as a whole with the warning of a verified apply. A call refused before the device is
// opened leaves the warning empty.
constexpr const char* kWarningText =
    "No automatic retry or rollback. Readback verifies current state only, not persistence after reconnect. "
    "A timed-out submitted write can still complete in the kernel.";
// Kept short because the cases with a missing reply have to wait until it runs out.
constexpr std::chrono::milliseconds kShort{100};

// Key a on press, lighting static, blue, and distinct bytes elsewhere so that
// every chunk of a write carries something recognisable.
Bytes padImage() {
  Bytes image(kConfigurationSize);
  // Each byte starts as its own index, so a chunk cut at the wrong offset cannot match: the second
  // chunk must begin with 60, the third with 120.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  image[0] = 0;
  image[1] = 1;
  image[2] = 0;
  image[3] = 1;
  // The byte behind the "key" field. Asking for 0x05 therefore changes the image, while asking for
  // 0x04 leaves it as it is and must end as a no-op.
  image[4] = 0x04;
  // The lighting mode as stored, reported as "static". The stored number is not the one asked for:
  // rgb-mode 4 turns this byte into 5.
  image[124] = 2;
  image[125] = 0x00;
  image[126] = 0x00;
  image[127] = 0xFF;
  return image;
}

// Builds an expected 64-byte request: the head at the start, the body from offset 4, zeros after
// it. A body may hold at most 60 bytes, since 4 + 60 fills the buffer; the 8-byte last chunk
// leaves 52 zeros behind it.
Bytes requestOf(std::initializer_list<std::uint8_t> head, std::span<const std::uint8_t> body = {}) {
  Bytes r(64, 0);
  std::copy(head.begin(), head.end(), r.begin());
  std::copy(body.begin(), body.end(), r.begin() + 4);
  return r;
}

// Gives a braced list a vector type, because EXPECT_EQ cannot compare with a bare braced list.
std::vector<std::uint8_t> commandsOf(std::initializer_list<std::uint8_t> c) { return c; }

// One genuine pad in a simulated tree.
struct PadUnderTest {
  PadUnderTest() : pad(rig.addPad("1-2")), candidate(rig.candidate("1-2")) { pad.image = padImage(); }

  // The apply on a transport opened the way the bound apply opens it, so
  // that the timeout can be short.
  base::Partial<ApplyResult> applyOpen(const configurationChanges& changes,
                                             std::chrono::milliseconds timeout = kShort) {
    // The EXPECT below records a failed open but does not stop the function, so the early return
    // is what keeps the missing transport from being dereferenced.
    auto opened = rig.open(candidate);
    EXPECT_TRUE(opened) << opened.error().Text();
    if (!opened) return {};
    auto result = applySettingsConfirmed(**opened, "1a2b3c4d", "0100", changes, true, timeout, confirm);
    (void)(*opened)->Close();
    return result;
  }

  // Must stay declared before pad and candidate: members are initialised in declaration order, and
  // both of the others come out of the rig, the candidate only after the pad has been added.
  sim::XfkeyRig rig;
  sim::XfkeyPad& pad;
  Candidate candidate;
  int confirmations = 0;
  // Captures this, so a copied PadUnderTest would go on counting in the original. A test that
  // replaces the callback also loses the count.
  confirmApply confirm = [this](const Bytes&, const Bytes&) -> base::Result<bool> {
    ++confirmations;
    return true;
  };
};

TEST(Apply, WritesTheWholeImageInThreeChunksAndACommitThenVerifies) {
  PadUnderTest t;
  Changes changes({{"rgb-mode", 4}});
  // The last argument makes the apply ask for confirmation even if the image would not change;
  // UnchangedImageWritesNothing shows the difference it makes.
  auto applied = liveApplyBound(t.rig.system(), t.rig.tree().roots(), "1-2", "1a2b3c4d", "0100", changes, true,
                                t.confirm, &t.candidate, true);
  ASSERT_FALSE(applied.err) << applied.err->Text();

  Bytes next = padImage();
  next[124] = 5;
  EXPECT_EQ(t.pad.image, next);
  // Four query commands, three chunks (0x02), the commit (0x04), then a readback that repeats 0x06
  // to 0x08 but not 0x01. That makes 11 requests, and the first write is at index 4.
  EXPECT_EQ(t.pad.commands(), commandsOf({0x01, 0x06, 0x07, 0x08, 0x02, 0x02, 0x02, 0x04, 0x06, 0x07, 0x08}));
  // Only byte 124 differs, and still every chunk goes out.
  const std::span<const std::uint8_t> image(next);
  ASSERT_EQ(t.pad.requests().size(), 11u);
  // The head carries the offset and the length of the chunk: 0 and 60, 60 and 60, 120 and 8,
  // together 128 bytes.
  EXPECT_EQ(t.pad.requests()[4], requestOf({0xAF, 0x02, 0, 60}, image.subspan(0, 60)));
  EXPECT_EQ(t.pad.requests()[5], requestOf({0xAF, 0x02, 60, 60}, image.subspan(60, 60)));
  EXPECT_EQ(t.pad.requests()[6], requestOf({0xAF, 0x02, 120, 8}, image.subspan(120, 8)));
  EXPECT_EQ(t.pad.requests()[7], requestOf({0xAF, 0x04, 0, 0}));

  const ApplyResult& r = applied.value;
  EXPECT_EQ(r.Outcome, "readback-verified");
  EXPECT_EQ(r.Changes, (std::vector<base::changeView>{{"lighting", "static", "cycle-fast"}}));
  EXPECT_TRUE(r.CommitEcho);
  EXPECT_TRUE(r.ReadbackVerified);
  EXPECT_TRUE(r.WriteAttempted);
  // Stays false even after a full success, because the readback shows the current state and says
  // nothing about the state after a reconnect.
  EXPECT_FALSE(r.PersistenceVerified);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Warning, kWarningText);
  EXPECT_EQ(t.confirmations, 1);
  EXPECT_EQ(t.rig.closes(), t.rig.opens());
}

// On the node its query keeps open, the apply writes onto what that query
// read: the four packets and the readback follow the query's four
// requests, on one open, and nothing is asked for again.
TEST(Apply, OnTheHeldNodeTheQueryIsNotRepeated) {
  PadUnderTest t;
  auto held = queryHeld(t.rig.system(), t.rig.tree().roots(), t.candidate);
  ASSERT_FALSE(held.err) << held.err->Text();
  ASSERT_TRUE(held.value.Transport);
  // The query must leave its node open, or the apply would have nothing to write on.
  EXPECT_EQ(t.rig.closes(), 0);
  auto applied = applyHeld(*held.value.Transport, held.value.Capture, {"1a2b3c4d", "0100"}, Changes({{"key", 0x05}}));
  ASSERT_FALSE(applied.err) << applied.err->Text();
  EXPECT_EQ(applied.value.Outcome, "readback-verified");
  // The same sequence as a bound apply, but here the first four commands came from queryHeld. A
  // second 0x01 would mean that the apply had queried again.
  EXPECT_EQ(t.pad.commands(), commandsOf({0x01, 0x06, 0x07, 0x08, 0x02, 0x02, 0x02, 0x04, 0x06, 0x07, 0x08}));
  EXPECT_EQ(t.pad.image[4], 0x05);
  EXPECT_EQ(t.rig.opens(), 1);
  // applyHeld closes the node that queryHeld opened, so the caller has nothing left to close after
  // it.
  EXPECT_EQ(t.rig.closes(), 1);
  EXPECT_EQ(t.confirmations, 0);

  // Nothing to change, or a node that is no longer the pad's: nothing is
  // sent, and the node is closed all the same.
  struct Case {
    const char* name;
    std::function<void(PadUnderTest&)> arrange;
    std::string outcome;
    std::string error;
  };
  const Case cases[] = {
      {"the image the pad holds", [](PadUnderTest&) {}, "no-op", ""},
      {"node re-created since the query", [](PadUnderTest& u) { u.rig.tree().recreateNode("1-2"); },
       "failed-before-upload", "write-1: selected descriptor, path or node changed; no further commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadUnderTest u;
    auto query = queryHeld(u.rig.system(), u.rig.tree().roots(), u.candidate);
    ASSERT_TRUE(query.value.Transport);
    c.arrange(u);
    // 0x04 is the key that padImage already holds, so the no-op case asks for what is there, and
    // the other case asks for a real change that the node check has to stop.
    const Changes change(c.outcome == "no-op" ? base::Changes{{"key", 0x04}} : base::Changes{{"key", 0x05}});
    auto result = applyHeld(*query.value.Transport, query.value.Capture, {"1a2b3c4d", "0100"}, change);
    EXPECT_EQ(result.err ? result.err->Text() : "", c.error);
    EXPECT_EQ(result.value.Outcome, c.outcome);
    EXPECT_FALSE(result.value.WriteAttempted);
    // Only the query's own four commands; applyHeld added none.
    EXPECT_EQ(u.pad.commands(), commandsOf({0x01, 0x06, 0x07, 0x08}));
    EXPECT_EQ(u.rig.closes(), u.rig.opens());
  }
}

TEST(Apply, PacketsOfPreviewAreTheFourRequests) {
  const Bytes image = padImage();
  std::array<packet, 4> packets = preview(image);
  const std::span<const std::uint8_t> bytes(image);
  EXPECT_EQ(Bytes(packets[0].begin(), packets[0].end()), requestOf({0xAF, 0x02, 0, 60}, bytes.subspan(0, 60)));
  EXPECT_EQ(Bytes(packets[1].begin(), packets[1].end()), requestOf({0xAF, 0x02, 60, 60}, bytes.subspan(60, 60)));
  EXPECT_EQ(Bytes(packets[2].begin(), packets[2].end()), requestOf({0xAF, 0x02, 120, 8}, bytes.subspan(120, 8)));
  EXPECT_EQ(Bytes(packets[3].begin(), packets[3].end()), requestOf({0xAF, 0x04, 0, 0}));

  EXPECT_TRUE(validateEcho(Bytes(packets[3].begin(), packets[3].end()), packets[3]));
  // Two replies that must fail for different reasons: one begins with the right 64 bytes but is
  // one byte too long, the other has the right length and different contents.
  Bytes longer(packets[3].begin(), packets[3].end());
  longer.push_back(0);
  for (const Bytes& reply : {longer, Bytes(packets[2].begin(), packets[2].end())}) {
    auto echoed = validateEcho(reply, packets[3]);
    ASSERT_FALSE(echoed);
    EXPECT_EQ(echoed.error().Text(), "write echo mismatch: stop without commit or retry");
  }
}

// Where the apply stops decides what the user may believe about the pad.
TEST(Apply, ClosingStateAtEveryFailurePoint) {
  struct Case {
    const char* name;
    std::function<void(PadUnderTest&)> arrange;
    std::string outcome;
    bool writeAttempted;
    bool commitEcho;
    std::string error;
    std::vector<std::uint8_t> commands;  // what reached the pad
  };
  // Every case gets through the query, so its four commands open each expected list and "with"
  // appends whatever went out after them.
  const std::vector<std::uint8_t> query = {0x01, 0x06, 0x07, 0x08};
  auto with = [&query](std::initializer_list<std::uint8_t> more) {
    std::vector<std::uint8_t> all = query;
    all.insert(all.end(), more);
    return all;
  };
  // In a fault, the number after the command says which occurrence of it is hit. {NoReply, 0x07,
  // 2} spares the query's 0x07 and strikes the one in the readback. The rows follow the course of
  // an apply: before the first packet the pad is known to be unchanged, from the first packet on
  // its state is unknown, and CommitEcho is true only once the fourth packet has been echoed
  // correctly.
  const Case cases[] = {
      {"identity shows another version", [](PadUnderTest& t) { t.pad.version = 0x0101; }, "failed-before-upload", false,
       false, "current identity differs from explicitly expected target", query},
      {"confirmation refuses with an error",
       [](PadUnderTest& t) { t.confirm = [](const Bytes&, const Bytes&) -> base::Result<bool> {
                            return base::Error("settings changed after preview; no settings write sent");
                          }; },
       "failed-before-upload", false, false, "settings changed after preview; no settings write sent", query},
      {"confirmation declines",
       [](PadUnderTest& t) { t.confirm = [](const Bytes&, const Bytes&) -> base::Result<bool> { return false; }; },
       "cancelled", false, false, "", query},
      {"node re-created before the first packet",
       [](PadUnderTest& t) {
         // Four requests mean that the query is complete and no chunk has gone out. Swapping the
         // node at that moment must be caught by the check ahead of write-1, which is why the
         // error names write-1 while WriteAttempted stays false.
         t.rig.validateHook = [&t](int) {
           if (t.pad.requests().size() == 4) t.rig.tree().recreateNode("1-2");
         };
       },
       "failed-before-upload", false, false, "write-1: selected descriptor, path or node changed; no further commands",
       query},
      {"first echo differs", [](PadUnderTest& t) { t.pad.addFault({Kind::WrongEcho, 0x02, 1}); }, "failed-state-unknown",
       true, false, "write-1: write echo mismatch: stop without commit or retry", with({0x02})},
      {"first reply has another header", [](PadUnderTest& t) { t.pad.addFault({Kind::WrongHeader, 0x02, 1}); },
       "failed-state-unknown", true, false, "write-1: command 02: wrong reply header; no further commands",
       with({0x02})},
      {"echo of packet 2 never comes", [](PadUnderTest& t) { t.pad.addFault({Kind::NoReply, 0x02, 2}); },
       "failed-state-unknown", true, false, "write-2: i/o timeout; no further commands", with({0x02, 0x02})},
      {"packet 3 written short",
       [](PadUnderTest& t) { t.pad.addFault({Kind::ShortWrite, 0x02, 3, std::chrono::milliseconds(0), 10}); },
       "failed-state-unknown", true, false, "write-3: short report write: 10 of 65; no retry; no further commands",
       with({0x02, 0x02, 0x02})},
      {"commit echo differs", [](PadUnderTest& t) { t.pad.addFault({Kind::WrongEcho, 0x04, 1}); },
       "failed-state-unknown", true, false, "write-4: write echo mismatch: stop without commit or retry",
       with({0x02, 0x02, 0x02, 0x04})},
      {"readback after the commit times out", [](PadUnderTest& t) { t.pad.addFault({Kind::NoReply, 0x07, 2}); },
       "failed-state-unknown", true, true, "post-commit readback: i/o timeout; no rollback",
       with({0x02, 0x02, 0x02, 0x04, 0x06, 0x07})},
      {"readback reply malformed", [](PadUnderTest& t) { t.pad.addFault({Kind::WrongLength, 0x08, 2, {}, 65}); },
       "failed-state-unknown", true, true, "post-commit readback: command 08: need 64 reply bytes, got 65; no rollback",
       with({0x02, 0x02, 0x02, 0x04, 0x06, 0x07, 0x08})},
      {"pad keeps its old image", [](PadUnderTest& t) { t.pad.keepImageOnCommit = true; }, "readback-mismatch", true,
       true, "post-commit configuration differs from intended bytes; no rollback, persistence unverified",
       with({0x02, 0x02, 0x02, 0x04, 0x06, 0x07, 0x08})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pad for each case, since faults, hooks and replaced callbacks would otherwise carry
    // over into the next.
    PadUnderTest t;
    c.arrange(t);
    auto applied = t.applyOpen(Changes({{"key", 0x05}}));
    EXPECT_EQ(applied.err ? applied.err->Text() : "", c.error);
    // The error is delivered twice, as the returned error and as text in the result, and the two
    // must agree. A declined confirmation leaves both empty.
    EXPECT_EQ(applied.value.Error, c.error);
    EXPECT_EQ(applied.value.Outcome, c.outcome);
    EXPECT_EQ(applied.value.WriteAttempted, c.writeAttempted);
    EXPECT_EQ(applied.value.CommitEcho, c.commitEcho);
    // False in every row, also where the commit was echoed: an echo alone does not show what the
    // pad now holds.
    EXPECT_FALSE(applied.value.ReadbackVerified);
    EXPECT_EQ(t.pad.commands(), c.commands);
    // Only these two outcomes promise an untouched pad, so only here is the image compared.
    if (c.outcome == "failed-before-upload" || c.outcome == "cancelled") {
      EXPECT_EQ(t.pad.image, padImage());
    }
  }
}

TEST(Apply, TimeoutStaysATimeoutForCallers) {
  PadUnderTest t;
  t.pad.addFault({Kind::NoReply, 0x02, 2});
  auto start = Clock::now();
  auto applied = t.applyOpen(Changes({{"key", 0x05}}));
  ASSERT_TRUE(applied.err);
  // The system code has to be found through the sentence wrapped around it, so callers need not
  // search the text for a timeout.
  EXPECT_TRUE(base::ErrorIs(*applied.err, ETIMEDOUT));
  // With kShort at 100 ms, a second leaves room for a slow machine and still shows that the wait
  // is bounded.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

// The sentence around a failed exchange names the step; the exchange's own
// error stays reachable beneath it.
TEST(Apply, FailedExchangeStaysReachableAsTheCause) {
  struct Case {
    const char* name;
    sim::XfkeyFault fault;
    std::string message;
  };
  const Case cases[] = {
      {"echo of packet 2", {Kind::NoReply, 0x02, 2}, "write-2: i/o timeout; no further commands"},
      {"readback after the commit", {Kind::NoReply, 0x07, 2}, "post-commit readback: i/o timeout; no rollback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadUnderTest t;
    t.pad.addFault(c.fault);
    auto applied = t.applyOpen(Changes({{"key", 0x05}}));
    ASSERT_TRUE(applied.err);
    EXPECT_EQ(applied.err->Text(), c.message);
    ASSERT_NE(applied.err->Cause(), nullptr);
    // The cause is the bare exchange error, without the step name in front or the advice behind
    // it: "write-2: i/o timeout; no further commands" has the cause "i/o timeout".
    EXPECT_EQ(applied.err->Cause()->Text(), "i/o timeout");
  }
}

TEST(Apply, UnchangedImageWritesNothing) {
  PadUnderTest t;
  // The bound apply of a selected pad asks even when nothing changes.
  auto asked = liveApplyBound(t.rig.system(), t.rig.tree().roots(), "1-2", "1a2b3c4d", "0100", Changes({{"key", 0x04}}),
                              true, t.confirm, &t.candidate, true);
  EXPECT_FALSE(asked.err);
  EXPECT_EQ(asked.value.Outcome, "no-op");
  EXPECT_TRUE(asked.value.Changes.empty());
  EXPECT_EQ(t.confirmations, 1);

  // Without the last argument a no-op is settled without asking, so the counter stays at 1.
  auto silent = liveApplyBound(t.rig.system(), t.rig.tree().roots(), "1-2", "1a2b3c4d", "0100", Changes({{"key", 0x04}}), true, t.confirm, &t.candidate);
  EXPECT_FALSE(silent.err);
  EXPECT_EQ(silent.value.Outcome, "no-op");
  EXPECT_EQ(t.confirmations, 1);

  // Both calls query the pad to learn that nothing would change, and neither sends a chunk or a
  // commit.
  EXPECT_EQ(t.pad.commands(), commandsOf({0x01, 0x06, 0x07, 0x08, 0x01, 0x06, 0x07, 0x08}));
  EXPECT_EQ(t.rig.closes(), 2);
}

TEST(Apply, BoundApplyRefusesBeforeOpeningTheDevice) {
  struct Case {
    const char* name;
    std::string path;
    std::string identifier;
    std::string version;
    base::Changes changes;
    bool authorised;
    std::function<void(PadUnderTest&, Candidate&)> arrange;
    std::string error;
  };
  auto none = [](PadUnderTest&, Candidate&) {};
  // Each row departs from a valid call in one respect, so its message can only come from that
  // departure.
  const Case cases[] = {
      {"not authorised", "1-2", "1a2b3c4d", "0100", {{"key", 5}}, false, none,
       "settings write requires explicit authorisation; no device access"},
      {"no path", "", "1a2b3c4d", "0100", {{"key", 5}}, true, none, "apply requires explicit --path"},
      {"short identifier", "1-2", "1a2b3c4", "0100", {{"key", 5}}, true, none,
       "--expect-identifier (8 hex digits) and --expect-version (4 hex digits) are required"},
      {"version not hexadecimal", "1-2", "1a2b3c4d", "01x0", {{"key", 5}}, true, none, "invalid hex string"},
      {"empty change", "1-2", "1a2b3c4d", "0100", {}, true, none, "at least one explicit settings field is required"},
      {"no pad at the path", "9-9", "1a2b3c4d", "0100", {{"key", 5}}, true, none,
       "no compatible candidate for physical path \"9-9\""},
      {"node re-created since selection", "1-2", "1a2b3c4d", "0100", {{"key", 5}}, true,
       [](PadUnderTest& t, Candidate&) { t.rig.tree().recreateNode("1-2"); },
       "selected descriptor, path or node changed; no settings write sent"},
      {"another record was selected", "1-2", "1a2b3c4d", "0100", {{"key", 5}}, true,
       [](PadUnderTest&, Candidate& c) { c.Revision = "0101"; },
       "selected descriptor, path or node changed; no settings write sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadUnderTest t;
    // A copy, so that a case can alter the selected record while the simulated tree stays as it
    // is, or alter the tree while the record stays.
    Candidate expected = t.candidate;
    c.arrange(t, expected);
    auto applied = liveApplyBound(t.rig.system(), t.rig.tree().roots(), c.path, c.identifier, c.version, Changes(c.changes), c.authorised, t.confirm,
                                  &expected);
    ASSERT_TRUE(applied.err);
    EXPECT_EQ(applied.err->Text(), c.error);
    // An empty outcome sets these refusals apart from "failed-before-upload", which is reported
    // once the pad has been opened and queried.
    EXPECT_EQ(applied.value.Outcome, "");
    EXPECT_EQ(applied.value.Warning, "");
    EXPECT_EQ(t.rig.opens(), 0);
    EXPECT_TRUE(t.pad.requests().empty());
  }
}

TEST(ApplyTarget, ValidatesAndMatchesTheIdentity) {
  const Identity pad{0x0112, 0x0100, "1a2b3c4d"};
  struct Case {
    ApplyTarget target;
    Identity identity;
    std::string error;
    bool matches;
  };
  // Length is checked before content: "100" fails for its three digits, while "1a2b3c4g" has the
  // right length and fails as hexadecimal. Letter case does not matter. The row with 0x0113 is a
  // valid target that still must not match, because the first number of the identity counts too,
  // though the target has no field for it.
  const Case cases[] = {
      {{"1a2b3c4d", "0100"}, pad, "", true},
      {{"1A2B3C4D", "0100"}, pad, "", true},
      {{"1a2b3c4d", "0101"}, pad, "", false},
      {{"1a2b3c4e", "0100"}, pad, "", false},
      {{"1a2b3c4d", "0100"}, {0x0113, 0x0100, "1a2b3c4d"}, "", false},
      {{"1a2b3c4d", "100"}, pad, "--expect-identifier (8 hex digits) and --expect-version (4 hex digits) are required",
       false},
      {{"1a2b3c4g", "0100"}, pad, "invalid hex string", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.ExpectIdentifier + "/" + c.target.ExpectVersion);
    auto valid = validate(c.target);
    EXPECT_EQ(valid ? "" : valid.error().Text(), c.error);
    // Called for invalid targets as well; matches must then answer false and not rely on validate
    // having passed.
    EXPECT_EQ(matches(c.target, c.identity), c.matches);
  }
}

}  // namespace
}  // namespace xfkey
