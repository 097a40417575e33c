/*
 * Runs the command-line program against a simulated pad and checks the printed text, the exit
 * status and the bytes the pad holds afterwards. The pad's settings are one 128-byte image: the
 * action type in byte 0, the action's own fields after it, the lighting mode in byte 124 and the
 * colour in bytes 125 to 127. A change goes through a query, the card, the change list, the write
 * with its commit and a readback, and the tests fail or disturb that path at chosen points. Hooks
 * on the rig and counts of the requests the pad has received place those disturbances. A few tests
 * call the report check and the description helpers directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "cli/commands.h"
#include "cli/descriptions.h"
#include "cli/entry.h"
#include "cli/readback.h"
#include "sim/commands/command_rig.h"
#include "base/names.h"
#include "drivers/registry.h"
#include "xfkey/driver.h"
#include "xfkey/query.h"
#include "xfkey/settings.h"
#include "sim/writers.h"
#include "sim/xfkey/rig.h"

namespace cli {
namespace {

using base::Bytes;
using Kind = sim::XfkeyFault::Kind;

// Held as std::string so that adding a C string such as kCardTop concatenates; two C strings
// cannot be added.
const std::string kHeader(sim::kHeader);
const std::string kHint(sim::kHint);
constexpr const char* kCardTop =
    "[1] XFKEY One Key Max (0112)\n"
    "  USB path   1-2\n"
    "  Supports   key, trigger, mouse, media, macro, rgb\n";
// Tests use this line as proof that a run got through its readback, so it must match the program's
// closing line exactly, newline included.
constexpr const char* kSaved = "Settings saved. All 128 readback bytes match.\n";

Bytes keyboardPad() { return sim::xfkeyKeyboardImage(); }

// Puts an action at the front of the keyboard image and leaves the lighting bytes alone. The first
// five bytes are cleared beforehand because a short action would otherwise keep parts of the old
// key: media {2, 0xE9, 0} would leave 1 and 0x04 in bytes 3 and 4. The list must not be longer
// than the image, as the copy has no bound of its own.
Bytes withAction(std::initializer_list<std::uint8_t> action) {
  Bytes image = keyboardPad();
  std::fill_n(image.begin(), 5, 0);
  std::copy(action.begin(), action.end(), image.begin());
  return image;
}

struct RunOutput {
  int status = 0;
  std::string out;
  std::string err;
};

// The whole program against one simulated pad at 1-2: every family's
// driver over the simulated system the pad is plugged into.
struct PadCommand {
  PadCommand() : pad(rig.addPad("1-2")) {
    pad.image = keyboardPad();
  }

  RunOutput run(const std::vector<std::string>& args) { return run(args, drivers()); }
  // Takes a registry so that a test can wrap the drivers with call hooks. The member named pad
  // does not get in the way of pad::Registry, since a name before :: is looked up among namespaces
  // and types only; the same holds for drivers::Builtin below.
  RunOutput run(const std::vector<std::string>& args, const pad::Registry& registry) {
    sim::StringWriter out, err;
    auto result = runPublic(args, Streams{-1, &out, &err}, registry);
    return {ExitCode(base::ErrorOf(result)), out.str(), err.str()};
  }
  pad::Registry drivers() { return drivers::Builtin(rig.system()); }

  // Looks for command bytes 0x02 (write) and 0x04 (commit), the two that change the pad. It covers
  // everything the pad has received since it was built, so a test that expects no write has to ask
  // before it makes a real one.
  bool wrote() const {
    for (std::uint8_t c : pad.commands()) {
      if (c == 0x02 || c == 0x04) return true;
    }
    return false;
  }

  // Must stay declared before pad: members are initialised in declaration order, and the
  // constructor gets the pad reference by calling addPad on this rig.
  sim::XfkeyRig rig;
  sim::XfkeyPad& pad;
};

TEST(XfkeyInspect, CardOfEachStoredLayout) {
  struct Case {
    const char* name;
    Bytes image;
    std::string card;  // after the common top
  };
  Bytes modifiers = keyboardPad();
  // Modifiers are a bit mask: 5 is ctrl (1) plus alt (4).
  modifiers[2] = 5;
  Bytes unknown = keyboardPad();
  unknown[0] = 7;
  Bytes noMode = keyboardPad();
  // The action bytes stay valid here. A lighting mode that cannot be decoded is enough to make the
  // whole layout unknown, so the card shows no key either.
  noMode[124] = 0;
  // The stored forms behind these cards: mouse {1, 5, 10, 0xFD, 0} is the button mask left (1)
  // plus middle (4), x, y as a signed byte (0xFD is -3) and wheel. Media holds its code low byte
  // first, so 0xB6, 0 is 0x00b6. Multi holds its interval high byte first (0, 50), then the
  // repeat, the number of keys and the keys.
  const Case cases[] = {
      {"keyboard", keyboardPad(),
       "  Key        a\n  On         press\n  Mode       static\n  Colour     #0000FF\n"},
      {"keyboard with modifiers", modifiers,
       "  Key        ctrl+alt+a\n  On         press\n  Mode       static\n  Colour     #0000FF\n"},
      {"mouse", withAction({1, 5, 10, 0xFD, 0}),
       "  Action     mouse left+middle (x=10, y=-3, wheel=0)\n  Mode       static\n  Colour     #0000FF\n"},
      {"media", withAction({2, 0xB6, 0}), "  Action     media prev (0x00b6)\n  Mode       static\n  Colour     #0000FF\n"},
      {"unnamed media", withAction({2, 0x01, 0}), "  Action     media 0x0001\n  Mode       static\n  Colour     #0000FF\n"},
      {"multi", withAction({3, 0, 50, 2, 2, 0x04, 0x05}),
       "  Action     multi a,b (interval=50 ms, repeat=2)\n  Mode       static\n  Colour     #0000FF\n"},
      {"unknown type", unknown,
       "  Layout     Unknown (unsupported configuration)\n"
       "  Raw type   0x07 (byte 0)\n"
       "  Raw 0-15   07010001040000000000000000000000\n"
       "Fields are not decoded. Changes are blocked.\n"},
      {"unknown lighting byte", noMode,
       "  Layout     Unknown (unsupported configuration)\n"
       "  Raw type   0x00 (byte 0)\n"
       "  Raw 0-15   00010001040000000000000000000000\n"
       "Fields are not decoded. Changes are blocked.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadCommand t;
    t.pad.image = c.image;
    RunOutput r = t.run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kHeader) + kCardTop + c.card);
    EXPECT_EQ(r.err, "");
    // The exact list shows that inspecting sends the four query commands once, in this order, and
    // nothing that writes, for an unknown layout too. Other tests rely on this count of four.
    EXPECT_EQ(t.pad.commands(), (std::vector<std::uint8_t>{0x01, 0x06, 0x07, 0x08}));
  }
}

TEST(XfkeyInspect, QueryFailureIsReportedWithoutACard) {
  PadCommand t;
  t.pad.model = 0x0113;
  RunOutput r = t.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kHeader);
  EXPECT_EQ(r.err, std::string("Error: unsupported model 0113, require 0112.\n") + kHint);
}

// A pad whose node does not open keeps its place and number in the
// listing, and the pads after it are still read.
TEST(XfkeyInspect, APadThatCannotBeOpenedIsListedWithTheRest) {
  PadCommand t;
  t.rig.addPad("1-3").image = keyboardPad();
  const std::string refused = t.rig.tree().nodePath("1-2");
  // Only the open of the first pad's node fails. The path is taken beforehand and compared, so the
  // node at 1-3 opens as usual.
  t.rig.system().failing = [&](sim::Op op, const std::string& path) -> std::optional<int> {
    if (op == sim::Op::Open && path == refused) return EACCES;
    return std::nullopt;
  };
  RunOutput r = t.run({});
  EXPECT_EQ(r.status, 1);
  // The refused pad still gets its number and the common top, with a status row in place of the
  // decoded settings. One refused pad makes the status 1 although the other was read.
  EXPECT_EQ(r.out, kHeader + kCardTop +
                       "  Status     refused\n"
                       "\n"
                       "[2] XFKEY One Key Max (0112)\n"
                       "  USB path   1-3\n"
                       "  Supports   key, trigger, mouse, media, macro, rgb\n"
                       "  Key        a\n  On         press\n  Mode       static\n  Colour     #0000FF\n");
  EXPECT_TRUE(r.err.starts_with("Error: open ")) << r.err;
  EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
  EXPECT_TRUE(t.pad.commands().empty());
}

TEST(XfkeyCommands, EachCommandShowsItsChangeAndSaves) {
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> args;
    std::string output;  // after the header and the common top of the card
    // Lists just the bytes that may differ. The saved image is compared whole, so a write that
    // touches any other byte fails the case.
    std::function<void(Bytes&)> expect;  // turns the old image into the saved one
  };
  const Bytes mouse = withAction({1, 1, 0, 0, 0});
  const Bytes media = withAction({2, 0xE9, 0});
  const char* keyCard = "  Key        a\n  On         press\n";
  const char* mouseCard = "  Action     mouse left (x=0, y=0, wheel=0)\n";
  const Case cases[] = {
      {"key", keyboardPad(), {"key", "b"},
       std::string(keyCard) + "Changes:\n  key: a -> b\n" + kSaved, [](Bytes& i) { i[4] = 0x05; }},
      {"key with modifiers keeps the trigger", withAction({0, 2, 0, 1, 0x04}), {"key", "ctrl+shift+f13"},
       "  Key        a\n  On         release\nChanges:\n  key: a -> f13\n  modifiers: none -> ctrl,shift\n" +
           std::string(kSaved),
       [](Bytes& i) {
         // 3 is ctrl (1) plus shift (2). Byte 1 is left out on purpose: the release trigger
         // already stored there has to survive a change of key.
         i[2] = 3;
         i[4] = 0x68;
       }},
      {"key replacing media fires on press", media, {"key", "f13"},
       "  Action     media volumeup (0x00e9)\nChanges:\n"
       "  action: media volumeup (0x00e9) -> keyboard f13 (press)\n" +
           std::string(kSaved),
       [](Bytes& i) {
         // Bytes 1 and 2 held the media code (0xE9, 0), which would read as a trigger and
         // modifiers under type 0. All five bytes are therefore set anew, with press as the
         // trigger.
         i[1] = 1;
         i[2] = 0;
         i[3] = 1;
         i[4] = 0x68;
         i[0] = 0;
       }},
      {"trigger", keyboardPad(), {"trigger", "both"},
       std::string(keyCard) + "Changes:\n  trigger: press -> both\n" + kSaved, [](Bytes& i) { i[1] = 3; }},
      {"mouse", keyboardPad(), {"mouse", "left+right", "--x", "10", "--y=-3"},
       std::string(keyCard) + "Changes:\n  action: keyboard a (press) -> mouse left+right (x=10, y=-3, wheel=0)\n" +
           kSaved,
       [](Bytes& i) {
         // Every byte changes its meaning with the type: byte 1 goes from trigger to button mask
         // (left 1 plus right 2), byte 3 takes y, where -3 is stored as 256 - 3 = 0xFD, and byte 4
         // goes from the key to the wheel.
         i[0] = 1;
         i[1] = 3;
         i[2] = 10;
         i[3] = 0xFD;
         i[4] = 0;
       }},
      {"media", mouse, {"media", "previous"},
       std::string(mouseCard) + "Changes:\n  action: mouse left (x=0, y=0, wheel=0) -> media prev (0x00b6)\n" +
           kSaved,
       [](Bytes& i) {
         // The argument "previous" is another name for the code the change list prints as prev.
         // Bytes 3 and 4 are already zero in the mouse image, so they need no entry.
         i[0] = 2;
         i[1] = 0xB6;
         i[2] = 0;
       }},
      {"macro", keyboardPad(), {"macro", "a,b", "--interval", "300"},
       std::string(keyCard) + "Changes:\n  action: keyboard a (press) -> multi a,b (interval=300 ms, repeat=1)\n" +
           kSaved,
       [](Bytes& i) {
         // 300 ms is 0x012C, high byte first. The next 1 is the repeat used when none is given,
         // and the 2 counts the keys that follow.
         Bytes multi{3, 0x01, 0x2C, 1, 2, 0x04, 0x05};
         std::copy(multi.begin(), multi.end(), i.begin());
       }},
      {"rgb with colour", keyboardPad(), {"rgb", "breathe", "00ff00"},
       "  Mode       static\n  Colour     #0000FF\nChanges:\n  lighting: static -> breathe\n"
       "  colour: #0000FF -> #00FF00\n" +
           std::string(kSaved),
       [](Bytes& i) {
         // Going from 0000FF to 00FF00 changes green (126) and blue (127); red (125) is zero in
         // both colours.
         i[124] = 3;
         i[126] = 0xFF;
         i[127] = 0;
       }},
      {"rgb on a mouse pad changes the lighting alone", mouse, {"rgb", "off"},
       "  Mode       static\n  Colour     #0000FF\nChanges:\n  lighting: static -> off\n" + std::string(kSaved),
       [](Bytes& i) { i[124] = 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadCommand t;
    t.pad.image = c.image;
    RunOutput r = t.run(c.args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kHeader) + kCardTop + c.output);
    // Starts from the case's own image, not from the pad, so the expected bytes owe nothing to
    // what the program wrote.
    Bytes saved = c.image;
    c.expect(saved);
    EXPECT_EQ(t.pad.image, saved);
  }
}

TEST(XfkeyCommands, NothingToChangeSendsNoWrite) {
  PadCommand t;
  RunOutput r = t.run({"key", "a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kHeader) + kCardTop +
                       "  Key        a\n  On         press\nNo changes needed.\nNo settings write sent.\n");
  // The printed line alone would not prove this; the pad's own record of commands does.
  EXPECT_FALSE(t.wrote());
}

TEST(XfkeyCommands, RefusalsBeforeAnyWrite) {
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> args;
    std::string message;  // as the 80-column error line wraps it
    // False for what the arguments and the model settle by themselves, true where the stored
    // action has to be known first. A refusal that moves to the other side of the query fails the
    // case.
    bool queried;  // the pad is asked before the refusal
    // Empty by default, so the other cases expect the header alone. The both-edge case is refused
    // only once the stored key has been decoded and shown, so its card is already printed.
    std::string card = "";  // a refusal after the card comes with it
  };
  Bytes unknown = keyboardPad();
  unknown[0] = 7;
  const Case cases[] = {
      {"layer", keyboardPad(), {"key", "key2", "b", "--layer", "2"}, "XFKEY One Key Max (0112) does not support --layer",
       false},
      {"other control", keyboardPad(), {"mouse", "knob1-press", "left"},
       "XFKEY One Key Max (0112) has a single key and does not support knob1-press", false},
      {"led", keyboardPad(), {"led", "reactive"},
       "XFKEY One Key Max (0112) does not support led; use \"tessapad rgb\" instead", false},
      {"macro with modifiers", keyboardPad(), {"macro", "ctrl+c,ctrl+v"},
       "XFKEY One Key Max (0112) does not support modifiers in macro sequences; use base key names only", false},
      {"firmware", keyboardPad(), {"firmware"}, "XFKEY One Key Max (0112) does not support firmware updates", false},
      // Its settings image holds no action that does nothing.
      {"no action", keyboardPad(), {"key", "none"}, "XFKEY One Key Max (0112) cannot store a control without an action",
       false},
      {"trigger without a keyboard key", withAction({1, 1, 0, 0, 0}), {"trigger", "both"},
       "trigger requires a configured keyboard key; set one with \"tessapad key\" first", true},
      {"undecodable layout", unknown, {"key", "b"}, "unsupported current action layout: unsupported action type 07",
       true},
      {"both-edge key to another action", withAction({0, 3, 0, 1, 0x04}), {"media", "mute"},
       "cannot convert keyboard mode 3: ambiguous release layout", true,
       std::string(kCardTop) + "  Key        a\n  On         both\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadCommand t;
    t.pad.image = c.image;
    RunOutput r = t.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.message + ".\n" + kHint);
    // Both directions are checked: an early refusal must leave the pad unasked, and a late one
    // must come after at least one request.
    EXPECT_EQ(t.pad.requests().empty(), !c.queried);
    EXPECT_FALSE(t.wrote());
    EXPECT_EQ(r.out, kHeader + c.card);
  }
}

TEST(XfkeyCommands, ClosingLinesTellWhereTheApplyStopped) {
  struct Case {
    const char* name;
    // Called on the fresh pad before the run, to plant the fault the command will meet.
    std::function<void(PadCommand&)> arrange;
    std::string closing;
    std::string message;  // as the 80-column error line wraps it
  };
  const char* stop = "Stop. No automatic retry or rollback.\n";
  const Case cases[] = {
      {"node re-created before the first packet",
       [](PadCommand& t) {
         // Four requests are the finished query, so the node is replaced after the change list is
         // made and before the first write packet. The hook itself reports no error: the command
         // has to notice the changed node on its own, and since nothing was sent it can say that
         // it stopped before the upload.
         t.rig.validateHook = [&t](int) -> std::optional<base::Error> {
           if (t.pad.requests().size() == 4) t.rig.tree().recreateNode("1-2");
           return std::nullopt;
         };
       },
       "Stopped before settings upload.\n", "write-1: selected descriptor, path or node changed; no further commands"},
      {"first echo differs", [](PadCommand& t) { t.pad.addFault({Kind::WrongEcho, 0x02, 1}); },
       "Device state uncertain. A submitted write can still complete.\n",
       "write-1: write echo mismatch: stop without commit or retry"},
      {"pad keeps its old image", [](PadCommand& t) { t.pad.keepImageOnCommit = true; },
       "Device state uncertain. A submitted write can still complete.\n",
       "post-commit configuration differs from intended bytes; no rollback, persistence unverified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadCommand t;
    c.arrange(t);
    RunOutput r = t.run({"key", "b"});
    EXPECT_EQ(r.status, 1);
    // The card and the change list come out in full in all three cases, because each fault strikes
    // after the query. What differs is the closing line: once a write packet has gone out, the
    // pad's state counts as uncertain.
    EXPECT_EQ(r.out, std::string(kHeader) + kCardTop + "  Key        a\n  On         press\nChanges:\n  key: a -> b\n" +
                         c.closing + stop);
    EXPECT_EQ(r.err, "Error: " + c.message + ".\n" + kHint);
  }
}

// The node stays open and locked from the query the change list is made
// from to the readback, so the write goes onto the image that list was made
// from: a second run that tries to write in between is refused before it
// sends a byte, and this run's key is the one the pad holds; a node locked
// before the run refuses it the same way.
TEST(XfkeyCommands, TheNodeIsLockedFromTheQueryToTheReadback) {
  const std::string inUse =
      "Error: another tessapad run or another program is using this pad (lock hidraw node: resource temporarily "
      "unavailable); try again when it has finished.\n" + kHint;
  PadCommand t;
  std::optional<RunOutput> second;
  std::size_t before = 0;
  sim::DriverCalls calls;
  // Runs the second command inside the first one, at the moment before its write. The inner run
  // uses the plain drivers, not the watched ones, so this hook is not entered again.
  calls.beforeWrite = [&] {
    before = t.pad.requests().size();
    second = t.run({"key", "c"});
    EXPECT_EQ(t.pad.requests().size(), before) << "the second run reached the pad";
  };
  RunOutput r = t.run({"key", "b"}, sim::Watched(t.drivers(), calls));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(kSaved)) << r.out;
  // Shows that the hook ran at all. Without it, the lines below would read an empty optional.
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 1);
  EXPECT_EQ(second->err, inUse);
  EXPECT_EQ(second->out, kHeader);
  // 0x05 is b, the first run's key; the refused run asked for c.
  EXPECT_EQ(t.pad.image[4], 0x05);
  // Every open is matched by a close, the refused run's included, so the lock taken next cannot
  // meet one left over from these runs.
  EXPECT_EQ(t.rig.closes(), t.rig.opens());

  const int held = t.rig.system().holdLock(t.rig.tree().nodePath("1-2"));
  // The pad still counts the first run's requests, so the refusal is judged by an unchanged number
  // and not by an empty list.
  const std::size_t sent = t.pad.requests().size();
  RunOutput refused = t.run({"key", "c"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, inUse);
  EXPECT_EQ(t.pad.requests().size(), sent);
  t.rig.system().closeHeld(held);
}

// A program that ignores the lock and rewrites the pad after the preview:
// the whole image goes out as the change list showed it, so the pad ends
// holding what the run said, and the readback proves that.
TEST(XfkeyCommands, AWriteUnderTheLockPutsBackThePreviewedImage) {
  PadCommand t;
  Bytes other = keyboardPad();
  // Changes a lighting byte that the key command does not touch. Had the run sent only the changed
  // key, or built its write from a later read, this 5 would remain on the pad.
  other[124] = 5;
  t.pad.swapImage = sim::XfkeyPad::ImageSwap{1, other};
  RunOutput r = t.run({"key", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) + kCardTop + "  Key        a\n  On         press\nChanges:\n  key: a -> b\n" +
                       kSaved);
  Bytes previewed = keyboardPad();
  previewed[4] = 0x05;
  // Compares the whole image: the new key must be there and the lighting must be back at what the
  // card showed.
  EXPECT_EQ(t.pad.image, previewed);
}

// The readback proved the new image before the node would not close: the
// confirmed line stands, and the close error still fails the run.
TEST(XfkeyCommands, ACloseErrorAfterAFullReadbackKeepsTheConfirmation) {
  PadCommand t;
  t.rig.closeHook = [&t](int) -> std::optional<base::Error> {
    // Eleven requests are the whole exchange, query to readback, so only the close after the
    // readback fails. The number has to follow if the exchange gains or loses a packet; otherwise
    // the error would come at another point or not at all.
    if (t.pad.requests().size() == 11) return base::Error::FromErrno("close", "/dev/hidraw3", EIO);
    return std::nullopt;
  };
  RunOutput r = t.run({"key", "b"});
  // Status 1 and the saved line belong together here: the output tells what was proven about the
  // pad, the status tells that the run did not end cleanly.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kHeader) + kCardTop + "  Key        a\n  On         press\nChanges:\n  key: a -> b\n" +
                       kSaved);
  EXPECT_EQ(r.err, std::string("Error: close /dev/hidraw3: input/output error.\n") + kHint);
  EXPECT_EQ(t.pad.image[4], 0x05);
}

// A query that answers for another pad, or without settings, never reaches
// the card.
TEST(XfkeySelected, RefusesAReportThatIsNotTheSelectedPad) {
  struct Case {
    const char* name;
    // Damages one field of a good report. Configuration is hexadecimal text, two digits to a byte,
    // so cutting it to 254 characters leaves 127 bytes, one short of the 128 needed.
    std::function<void(xfkey::QueryReport&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"other path", [](xfkey::QueryReport& r) { r.PhysicalPath = "1-3"; }, "unsupported or changed device identity/path"},
      {"other model", [](xfkey::QueryReport& r) { r.Identity.Model = 0x0113; },
       "unsupported or changed device identity/path"},
      {"short identifier", [](xfkey::QueryReport& r) { r.Identity.Identifier = "1a2b"; },
       "the pad reported identifier \"1a2b\" and version \"0100\"; expected 8 and 4 hexadecimal digits"},
      {"identifier that is no hexadecimal", [](xfkey::QueryReport& r) { r.Identity.Identifier = "1a2b3c4g"; },
       "the pad reported identifier \"1a2b3c4g\" and version \"0100\"; expected 8 and 4 hexadecimal digits"},
      {"no settings", [](xfkey::QueryReport& r) { r.Readback.reset(); }, "device settings are missing"},
      {"short settings", [](xfkey::QueryReport& r) { r.Readback->Configuration.resize(254); },
       "device settings need exactly 128 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadCommand t;
    xfkey::Candidate candidate = t.rig.candidate("1-2");
    auto report = xfkey::querySelected(t.rig.system(), t.rig.tree().roots(), true, candidate);
    ASSERT_FALSE(report.err) << report.err->Text();
    xfkey::ApplyTarget target;
    // The undamaged report has to pass first, so that the refusal further down can only come from
    // the damage.
    ASSERT_TRUE(xfkey::ProvenImage(candidate, report.value, target));
    c.damage(report.value);
    auto result = xfkey::ProvenImage(candidate, report.value, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), c.message);
  }
}

TEST(ActionDescription, NamesEveryKind) {
  // The fields are trigger, modifiers and key: 2 is release, 9 is ctrl (1) plus super (8), and
  // 0x68 is f13.
  EXPECT_EQ(actionDescription(base::Action(base::KeyboardAction{2, 9, 0x68})), "keyboard ctrl+super+f13 (release)");
  EXPECT_EQ(actionDescription(base::Action(base::MouseAction{0, 0, 0, 1})), "mouse none (x=0, y=0, wheel=1)");
  EXPECT_EQ(actionDescription(base::Action(base::MediaAction{0x00b6})), "media prev (0x00b6)");
  // An action that could not be decoded arrives as an empty optional and still gets a text.
  EXPECT_EQ(actionDescription(std::optional<base::Action>()), "unsupported action");
}


// The pad's settings as a fresh query reads them, named as its rows name
// them: a keyboard action by its key, trigger and modifiers, any other by
// the action; then the lighting.
padState xfkeyState(PadCommand& t) {
  // Returned empty when the query fails, no readback comes or the image is not 128 bytes long. The
  // caller asserts on this for the first state, since an empty one gives nothing to compare.
  padState state;
  auto queried = xfkey::querySelected(t.rig.system(), t.rig.tree().roots(), true, t.rig.candidate("1-2"));
  if (queried.err || !queried.value.Readback) return state;
  auto image = base::HexDecode(queried.value.Readback->Configuration);
  // Checked before any indexing, as the lighting is read from the last bytes of the image.
  if (!image || image->size() != 128) return state;
  const Bytes& i = *image;
  auto action = xfkey::decodeAction(i);
  state["action"] = action ? actionDescription(*action) : "undecodable";
  // Only under type 0 do bytes 1, 2 and 4 mean trigger, modifiers and key. For media, byte 1 is
  // part of the code and would be named as a trigger by mistake.
  if (i[0] == 0) {
    state["key"] = xfkey::settingName(base::KeyTable(), i[4]);
    state["trigger"] = xfkey::settingName(base::TriggerTable(), i[1]);
    state["modifiers"] = base::modifierName(i[2]);
  }
  state["lighting"] = xfkey::lightingName(i);
  state["colour"] = xfkey::colourText(i);
  return state;
}

TEST(XfkeyReadBack, EverySavedChangeReadsBackAsItsRows) {
  const Bytes mouse = withAction({1, 1, 0, 0, 0});
  const Bytes media = withAction({2, 0xE9, 0});
  Bytes dark = keyboardPad();
  dark[124] = 6;  // off
  Bytes lit = keyboardPad();
  lit[2] = 0x09;  // ctrl+super
  Bytes breathing = keyboardPad();
  breathing[124] = 3;
  std::string keys;
  // Builds 115 letters, starting over at a after z. With five bytes ahead of them, the keys fill
  // bytes 5 to 119 and stay clear of the lighting at 124. The separator is wrapped in std::string
  // because a C string plus a char would move the pointer instead of joining.
  for (int k = 0; k < 115; ++k) keys += std::string(k ? "," : "") + static_cast<char>('a' + k % 26);
  struct Case {
    Bytes image;
    std::vector<std::string> args;
  };
  // Macros at both ends of the stroke limit, lighting from a lit pad and
  // from one that is off, and every kind of action replacing every other.
  const std::vector<Case> cases{
      {keyboardPad(), {"key", "b"}},
      {lit, {"key", "ctrl+shift+f13"}},
      {lit, {"key", "z"}},
      {keyboardPad(), {"key", "alt+super+0"}},
      {lit, {"trigger", "release"}},
      {mouse, {"key", "f24"}},
      {media, {"key", "ctrl+a"}},
      {keyboardPad(), {"trigger", "both"}},
      {keyboardPad(), {"macro", "a"}},
      {keyboardPad(), {"macro", "a,b,c", "--interval", "300", "--repeat", "5"}},
      {mouse, {"macro", keys}},
      {keyboardPad(), {"media", "play"}},
      {mouse, {"media", "playpause"}},
      {media, {"media", "previous"}},
      {keyboardPad(), {"media", "0x0001"}},
      {keyboardPad(), {"mouse", "left"}},
      {media, {"mouse", "left+right+middle", "--x", "-127", "--y", "127"}},
      {keyboardPad(), {"mouse", "wheelup"}},
      {mouse, {"mouse", "none", "--wheel", "-5", "--x", "3"}},
      {breathing, {"rgb", "static"}},
      {keyboardPad(), {"rgb", "breathe", "00ff00"}},
      {keyboardPad(), {"rgb", "off"}},
      {dark, {"rgb", "static"}},
      {dark, {"rgb", "flash", "000000"}},
      {dark, {"rgb", "cycle-fast"}},
      {mouse, {"rgb", "toggle"}},
      {media, {"rgb", "held", "123456"}},
  };
  for (const Case& c : cases) {
    std::string name;
    // Cut to 20 characters so that the 115-key macro does not flood the trace.
    for (const std::string& arg : c.args) name += " " + arg.substr(0, 20);
    SCOPED_TRACE(name);
    PadCommand t;
    t.pad.image = c.image;
    // Read from the pad by a query of its own and not from the case's image, so before and after
    // are decoded in the same way.
    padState before = xfkeyState(t);
    ASSERT_FALSE(before.empty());
    RunOutput r = t.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Rows printed by a run that did not save promise nothing about the pad, so the case is
    // recorded as failed and the loop goes on to the next.
    if (!r.out.ends_with(kSaved)) {
      ADD_FAILURE() << r.out;
      continue;
    }
    const auto rows = shownRows(r.out, [](const std::string& s) { return s; });
    padState after = xfkeyState(t);
    // An action row stands for the whole action; without one, the key,
    // trigger and modifiers rows do.
    for (padState* state : {&before, &after}) {
      if (rows.contains("action")) {
        // Taken from both states, so that a part which vanishes or appears with a new kind of
        // action does not count as an unannounced change. Erasing a name that is absent does
        // nothing.
        for (const char* part : {"key", "trigger", "modifiers"}) state->erase(part);
      } else {
        state->erase("action");
      }
    }
    // Compares three things: the state before, the rows the run showed and the state after. An
    // empty text means that the rows account for what the pad now holds.
    EXPECT_EQ(brokenPromises(before, rows, after), "") << r.out;
  }
}

// The single key's whole state: its action, its trigger and its lighting,
// written back in one image.
TEST(XfkeyLayout, ExportAppliesToNothingAndCopiesTheWholeKey) {
  struct Case {
    const char* name;
    Bytes image;
    std::string layout;
  };
  const std::string top = "# tessapad layout: XFKEY One Key Max (0112), USB path 1-2\n";
  const Case cases[] = {
      {"keyboard", withAction({0, 2, 3, 1, 0x04}), top + "key ctrl+shift+a\ntrigger release\nrgb static 0000ff\n"},
      {"media", withAction({2, 0xE9, 0}), top + "media volumeup\nrgb "},
      {"mouse", withAction({1, 1, 0, 0, 0}), top + "mouse left\nrgb "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PadCommand from;
    from.pad.image = c.image;
    RunOutput exported = from.run({"export"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Only the beginning is compared, because the media and mouse cases give their layout no
    // further than the start of the rgb line.
    EXPECT_TRUE(exported.out.starts_with(c.layout)) << exported.out;

    const std::string path = testing::TempDir() + "xfkey-layout";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(exported.out.c_str(), file);
    std::fclose(file);
    // Applying a pad's own export must find nothing to change, which shows that the export lost
    // nothing the program would write.
    RunOutput same = from.run({"apply", path});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_TRUE(same.out.ends_with("No settings write sent.\n")) << same.out;
    EXPECT_FALSE(from.wrote());

    // Starts as the plain keyboard image, so the media and mouse layouts also have to replace an
    // action of another kind.
    PadCommand to;
    RunOutput dry = to.run({"apply", path, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(dry.out.ends_with("Dry run: nothing written.\n")) << dry.out;
    // Asked before the real apply, since wrote() looks at everything this pad has received.
    EXPECT_FALSE(to.wrote());
    RunOutput copied = to.run({"apply", path});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_TRUE(copied.out.ends_with(kSaved)) << copied.out;
    // Byte for byte, so leftovers count: the media image has zeros in bytes 3 and 4, where the
    // target held 1 and 0x04 from its key, and the write has to clear them.
    EXPECT_EQ(to.pad.image, from.pad.image);
    // The first line of a layout names the USB path; the texts can be equal because both rigs put
    // their pad at 1-2.
    EXPECT_EQ(to.run({"export"}).out, exported.out);
    std::remove(path.c_str());
  }

  // A layout's line for a key that does nothing is refused with its place.
  PadCommand t;
  const std::string path = testing::TempDir() + "xfkey-none-layout";
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("rgb static 00ff00\nkey none\n", file);
  std::fclose(file);
  RunOutput refused = t.run({"apply", path});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: " + path + ":2: XFKEY One Key Max (0112) cannot store a control without an action.\n" +
                             kHint);
  // The valid rgb line is not applied on its own: the file is refused as a whole before the pad
  // gets a single request.
  EXPECT_TRUE(t.pad.requests().empty());
  std::remove(path.c_str());
}

}  // namespace
}  // namespace cli
