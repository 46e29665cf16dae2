// TFGUI_base through its descriptor: the record, the opcode table, the host calls and the pin texts.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fake_panel_host.h"
#include "modframe/gui_base.h"

namespace {

// What a probe panel was called with.
struct Seen {
  // Short tag for the call, not always the method's name: the mouse handlers log "Down", "Up" and
  // "Move", and the destructor logs "destroyed". What a, b and c hold depends on this tag;
  // arguments a call does not have stay 0.
  std::string op;
  int64_t a = 0;
  int64_t b = 0;
  int64_t c = 0;
  void* ptr = nullptr;
};
// Global rather than a member of the panel, because the last entry is written by the panel's own
// destructor and is read after the panel is gone.
std::vector<Seen> g_seen;

// Each override appends one entry, so the length of g_seen is also the number of calls made. An
// instance that will receive GO_CLOSE must come from new, since that opcode ends its life.
class ProbePanel : public TFGUI_base {
 public:
  ProbePanel(HostCallback callback, void* host_data) : TFGUI_base(callback, host_data) {}
  ~ProbePanel() override { g_seen.push_back({"destroyed"}); }

  void Open(bool flag) override { g_seen.push_back({"Open", flag ? 1 : 0}); }
  void Close() override { g_seen.push_back({"Close"}); }
  void Paint(HDC dc, PanelInfo* info) override
  {
    // The handle is only a number here: the tests send a small integer as the index word, and
    // going back through tf_word makes it comparable, so index 7 is logged as 7.
    g_seen.push_back({"Paint", static_cast<int64_t>(reinterpret_cast<tf_word>(dc)), 0, 0, info});
  }
  void OnMouseDown(PanelInfo* info, uint32_t flags, POINT at) override { Mouse("Down", info, flags, at); }
  void OnMouseUp(PanelInfo* info, uint32_t flags, POINT at) override { Mouse("Up", info, flags, at); }
  void OnMouseMove(PanelInfo* info, uint32_t flags, POINT at) override { Mouse("Move", info, flags, at); }
  void OnCall8(void* ptr) override { g_seen.push_back({"Call8", 0, 0, 0, ptr}); }
  // The unsigned value is widened to 64 bits, so bits such as 0xbf800000 stay positive in the log
  // instead of turning negative.
  void OnCall9(uint32_t opt) override { g_seen.push_back({"Call9", static_cast<int64_t>(opt)}); }
  bool OnQuery10() override
  {
    g_seen.push_back({"Query10"});
    return query_answer;
  }
  void OnCall11(int index) override { g_seen.push_back({"Call11", index}); }
  void OnCall12(int index) override { g_seen.push_back({"Call12", index}); }
  void OnCall6(int value, int index, void* ptr) override { g_seen.push_back({"Call6", value, index, 0, ptr}); }
  // Logs the pin's index and, as 1 or 0, whether its owner is this very panel. The pin's address
  // is not kept, so ptr stays null for this entry.
  void OnPinChanged(GuiPin* pin) override { g_seen.push_back({"PinChanged", pin->index, pin->owner == this ? 1 : 0}); }

  bool query_answer = false;

 private:
  // Shared by the three mouse handlers: x goes to a, y to b, the flags to c and the panel info to
  // ptr, so one table layout can check all of them.
  void Mouse(const char* name, PanelInfo* info, uint32_t flags, POINT at)
  {
    g_seen.push_back({name, at.x, at.y, static_cast<int64_t>(flags), info});
  }
};

// A panel with only the base's operations.
class BarePanel : public TFGUI_base {
 public:
  using TFGUI_base::TFGUI_base;
};

// Gives each test a fresh probe connected to a fake host. The probe is closed through its opcode
// and not with delete, so the ordinary teardown takes the same path as a real close.
class GuiBaseTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The previous test's teardown left its "Close" and "destroyed" entries in the global log.
    g_seen.clear();
    probe = new ProbePanel(&FakePanelHost::Callback, &host_data);
    // Dispatch on the fake host goes to this descriptor, so it must be set before a test sends an
    // opcode.
    host.panel = probe->Descriptor();
  }
  void TearDown() override
  {
    // GO_CLOSE destroys the panel. A test that has already closed it must set probe to null, or
    // this would dispatch into a dead object.
    if (probe != nullptr) host.Dispatch(GO_CLOSE);
  }

  FakePanelHost host;
  // Only its address matters: it is the host data pointer that the descriptor has to hand back
  // unchanged.
  int host_data = 0;
  ProbePanel* probe = nullptr;
};

TEST_F(GuiBaseTest, DescriptorHoldsTenWordsInItsOwnOrder)
{
  // Construct into storage full of garbage: every word the constructor does not set must read 0.
  alignas(BarePanel) unsigned char storage[sizeof(BarePanel)];
  std::memset(storage, 0xAB, sizeof storage);
  // Placement new leaves the storage with the test, so the panel is ended by an explicit
  // destructor call and must not be sent GO_CLOSE.
  auto* panel = new (storage) BarePanel(&FakePanelHost::Callback, &host_data);
  const PanelDescriptor* d = panel->Descriptor();
  const unsigned char magic_bytes[4] = {0x4d, 0x50, 0x46, 0x54};
  // Compared as bytes in memory, so the order in which the magic is stored counts, not just its
  // integer value.
  EXPECT_EQ(0, std::memcmp(d, magic_bytes, 4));
  EXPECT_EQ(1, d->version);
  EXPECT_EQ(&TFGUI_base::DispatchEntry, d->dispatch);
  EXPECT_EQ(&host_data, d->host_data);
  // Cast to the base first, because the expected address is that of the TFGUI_base part, whatever
  // the layout of the derived class.
  EXPECT_EQ(static_cast<void*>(static_cast<TFGUI_base*>(panel)), d->object);
  EXPECT_EQ(0, d->reserved0);
  EXPECT_EQ(0, d->reserved1);
  EXPECT_EQ(0, d->reserved2);
  EXPECT_EQ(0, d->reserved3);
  EXPECT_EQ(0, d->reserved4);
  EXPECT_TRUE(host.calls.empty()) << "the base does not call the host while it is constructed";
  panel->~BarePanel();
}

TEST_F(GuiBaseTest, OpenPassesTrueOnlyForIndexOne)
{
  const struct {
    tf_word index;
    int64_t flag;
  } cases[] = {{1, 1}, {0, 0}, {2, 0}, {-1, 0}, {0x101, 0}};
  // 2 and -1 show that nonzero is not enough, and 0x101 that the index is not cut to its low byte,
  // which would be 1. The value word is 1 in every case, so the flag cannot come from there.
  for (const auto& c : cases) {
    g_seen.clear();
    EXPECT_EQ(0, host.Dispatch(GO_OPEN, c.index, 1));
    ASSERT_EQ(1u, g_seen.size());
    EXPECT_EQ("Open", g_seen[0].op);
    EXPECT_EQ(c.flag, g_seen[0].a) << "index " << c.index;
  }
}

TEST_F(GuiBaseTest, CloseRunsCloseThenDestroysAndAnswersOne)
{
  EXPECT_EQ(1, host.Dispatch(GO_CLOSE));
  // Cleared before the assertions: a failing ASSERT leaves the test at once, and TearDown would
  // otherwise close the destroyed panel again.
  probe = nullptr;
  ASSERT_EQ(2u, g_seen.size());
  EXPECT_EQ("Close", g_seen[0].op);
  EXPECT_EQ("destroyed", g_seen[1].op);
}

TEST_F(GuiBaseTest, OpcodesMapTheirArguments)
{
  PanelInfo info{120, 80};
  int marker = 0;
  // The mouse flags travel as the raw bits of the float argument. As a float, 0x205 is a tiny
  // subnormal number, so a numeric conversion would give 0 where the bit copy gives 0x205.
  const float flags_word = std::bit_cast<float>(uint32_t{0x00000205});
  // Index and value differ in each row, so swapped arguments show up. GO_CALL_6 sends index 11 and
  // value 22 and expects the value first: a is 22, b is 11. Words an operation does not use are
  // still filled, as the 9 sent with GO_PIN_CHANGED, and must not reach the log.
  const struct {
    int32_t opcode;
    tf_word index;
    tf_word value;
    void* ptr;
    float opt;
    Seen expected;
  } cases[] = {
      {GO_PAINT, 7, 3, &info, 0.0f, {"Paint", 7, 0, 0, &info}},
      {GO_MOUSE_DOWN, 31, 47, &info, flags_word, {"Down", 31, 47, 0x205, &info}},
      {GO_MOUSE_UP, -2, 1000, &info, 0.0f, {"Up", -2, 1000, 0, &info}},
      {GO_MOUSE_MOVE, 5, 6, &info, 1.0f, {"Move", 5, 6, 0x3f800000, &info}},
      {GO_CALL_6, 11, 22, &marker, 0.0f, {"Call6", 22, 11, 0, &marker}},
      {GO_PIN_CHANGED, 3, 9, nullptr, 0.0f, {"PinChanged", 3, 1, 0, nullptr}},
      {GO_CALL_8, 1, 2, &marker, 0.0f, {"Call8", 0, 0, 0, &marker}},
      {GO_CALL_9, 1, 2, nullptr, -1.0f, {"Call9", 0xbf800000, 0, 0, nullptr}},
      {GO_CALL_11, 44, 2, nullptr, 0.0f, {"Call11", 44, 0, 0, nullptr}},
      {GO_CALL_12, 55, 2, nullptr, 0.0f, {"Call12", 55, 0, 0, nullptr}},
  };
  for (const auto& c : cases) {
    g_seen.clear();
    EXPECT_EQ(0, host.Dispatch(c.opcode, c.index, c.value, c.ptr, c.opt)) << "opcode " << c.opcode;
    // Stops here if nothing was logged, since the next line reads entry 0.
    ASSERT_EQ(1u, g_seen.size()) << "opcode " << c.opcode;
    const Seen& s = g_seen[0];
    EXPECT_EQ(c.expected.op, s.op);
    EXPECT_EQ(c.expected.a, s.a) << c.expected.op;
    EXPECT_EQ(c.expected.b, s.b) << c.expected.op;
    EXPECT_EQ(c.expected.c, s.c) << c.expected.op;
    EXPECT_EQ(c.expected.ptr, s.ptr) << c.expected.op;
  }
}

TEST_F(GuiBaseTest, QueryAnswersWhatThePanelSays)
{
  EXPECT_EQ(0, host.Dispatch(GO_QUERY_10));
  probe->query_answer = true;
  EXPECT_EQ(1, host.Dispatch(GO_QUERY_10));

  // Shows the answer of a panel that does not override the query. It is dispatched through its own
  // descriptor, because the fixture's host points at the probe, and it lives on the stack, so it
  // is never closed by opcode.
  BarePanel bare(&FakePanelHost::Callback, nullptr);
  EXPECT_EQ(0, bare.Descriptor()->dispatch(bare.Descriptor(), GO_QUERY_10, 0, 0, nullptr, 0.0f));
}

TEST_F(GuiBaseTest, UnknownOpcodesAnswerZeroAndCallNothing)
{
  // 0x10000 has only zeros in its low 16 bits, so a dispatcher that narrowed the opcode would take
  // it for 0.
  for (int32_t opcode : {13, 14, 20, 255, 0x10000, -1}) {
    EXPECT_EQ(0, host.Dispatch(opcode, 1, 1, &host, 1.0f)) << opcode;
  }
  EXPECT_TRUE(g_seen.empty());
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(GuiBaseTest, HostCallsCarryTheDescriptorAndThePanelInfo)
{
  PanelInfo info{100, 100};
  probe->Invalidate();
  probe->CaptureMouse(&info);
  // Set by hand, so the true answer has to come from the host and not from a flag the panel might
  // keep after CaptureMouse.
  host.captured = true;
  EXPECT_TRUE(probe->IsMouseCaptured(&info));
  probe->ReleaseMouse(&info);
  EXPECT_FALSE(probe->IsMouseCaptured(&info));

  const std::vector<int32_t> expected = {GH_INVALIDATE, GH_CAPTURE_MOUSE, GH_IS_MOUSE_CAPTURED, GH_RELEASE_MOUSE,
                                         GH_IS_MOUSE_CAPTURED};
  EXPECT_EQ(expected, host.Opcodes());
  EXPECT_EQ(nullptr, host.calls[0].ptr);
  // Starts at 1 because call 0 is Invalidate, which carries no panel info.
  for (size_t i = 1; i < host.calls.size(); ++i) EXPECT_EQ(&info, host.calls[i].ptr) << i;
}

TEST_F(GuiBaseTest, SetTextNeverPassesANullAddress)
{
  const GuiPin pin = probe->GetGuiPin(2);
  EXPECT_EQ(2, pin.index);
  EXPECT_EQ(probe, pin.owner);
  // The cast gives both list elements the type const char*, which the braced list needs in order
  // to deduce one element type.
  for (const char* text : {"", static_cast<const char*>(nullptr)}) {
    host.calls.clear();
    pin.SetText(text);
    ASSERT_EQ(1u, host.calls.size());
    EXPECT_EQ(GH_SET_PIN_TEXT, host.calls[0].opcode);
    EXPECT_EQ(2, host.calls[0].index);
    // Must hold before the next line reads through the pointer.
    ASSERT_NE(nullptr, host.calls[0].ptr);
    EXPECT_EQ('\0', *static_cast<const char*>(host.calls[0].ptr));
  }
  pin.SetText("(1.0,2.0)");
  EXPECT_EQ("(1.0,2.0)", host.pins[2]);
}

TEST_F(GuiBaseTest, GetTextCopiesTheHostsText)
{
  host.pins[0] = "(1.5,-2.0)";
  const modframe::OwnedText text = probe->GetGuiPin(0).GetText();
  // A text that merely pointed into the host's string would now read differently; the copy still
  // has its 10 characters.
  host.pins[0].assign("overwritten after the copy");
  EXPECT_STREQ("(1.5,-2.0)", text.c_str());
  EXPECT_EQ(10u, text.size());
  EXPECT_TRUE(text.ok());
  ASSERT_EQ(1u, host.calls.size());
  EXPECT_EQ(GH_GET_PIN_TEXT, host.calls[0].opcode);
  EXPECT_EQ(0, host.calls[0].index);
}

TEST_F(GuiBaseTest, NoTextFromTheHostReadsAsEmpty)
{
  host.answer_null_text = true;
  const modframe::OwnedText text = probe->GetGuiPin(0).GetText();
  EXPECT_TRUE(text.empty());
  EXPECT_STREQ("", text.c_str());
}

TEST(PixelConversion, TruncatesTowardZeroAndStaysDefinedOutOfRange)
{
  // RoundPixel adds 0.5 and then truncates: 2.49 becomes 2.99 and gives 2, 2.5 becomes 3.0 and
  // gives 3, -1.7 becomes -1.2 and gives -1. Converting an out-of-range float or a NaN to int is
  // undefined in C++, so those rows fix the results: the nearest int limit, and 0 for NaN.
  const struct {
    float value;
    int truncated;
    int rounded;
  } cases[] = {
      {0.0f, 0, 0},
      {2.49f, 2, 2},
      {2.5f, 2, 3},
      {-0.4f, 0, 0},
      {-0.6f, 0, 0},  // −0.6 + 0.5 = −0.1 truncates to 0: the drawing rule is "add 0.5, truncate"
      {-1.7f, -1, -1},
      {3.0e9f, INT_MAX, INT_MAX},
      {-3.0e9f, INT_MIN, INT_MIN},
      {INFINITY, INT_MAX, INT_MAX},
      {-INFINITY, INT_MIN, INT_MIN},
      {NAN, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.truncated, modframe::TruncToInt(c.value)) << c.value;
    EXPECT_EQ(c.rounded, modframe::RoundPixel(c.value)) << c.value;
  }
}

TEST(PixelConversion, LimitedPixelsStayWithinGdiCoordinates)
{
  // 2^27 - 1 = 134217727. The range is symmetric, unlike that of int, so INT_MIN ends at -limit,
  // and a position one step outside either end moves back by one.
  const int limit = (1 << 27) - 1;
  const struct {
    int position;
    int limited;
  } cases[] = {{0, 0},
               {-5, -5},
               {199, 199},
               {limit, limit},
               {limit + 1, limit},
               {-limit, -limit},
               {-limit - 1, -limit},
               {INT_MAX, limit},
               {INT_MIN, -limit}};
  for (const auto& c : cases) EXPECT_EQ(c.limited, modframe::LimitPixel(c.position)) << c.position;
}

}  // namespace
