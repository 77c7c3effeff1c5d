// The main-menu scene as shipped, played with scripted hands: the start (fade, wait, yaw turn), the slot
// rows and their buttons, the blinking marked slot, beams, hover feedback, clicks, cancels and the slot
// actions on real save files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/files.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/ui/canvas.h"
#include "engine/ui/image.h"
#include "engine/ui/text.h"
#include "engine/xr/scripted_runtime.h"
#include "engine/xr/xr_runtime.h"
#include "engine_fixture.h"
#include "game/controller_sound.h"
#include "game/fabrikon_controller.h"
#include "game/main_menu.h"
#include "game/main_menu_button.h"
#include "save/fabrikon_save_generated.h"
#include "save/sf_save.h"
#include "vrui/oculus_vr_manager.h"
#include "vrui/velour.h"

namespace fab {
namespace {

namespace fs = std::filesystem;
using engine::Color;
using engine::Vector3;
using VelourUI::Controller;

// Runs the menu scene frame by frame against a scripted headset, then reads back rows, colours,
// the beam mesh, haptic pulses and save files. Slot files are written before the menu starts, so
// that the rows are listed from them. StartMenu fills ctrls_, offset_ and menu_, which the row,
// aiming and sound helpers need, so it comes before them. A test then poses a hand or sets its
// trigger, and the change takes effect in the following Step. Hands are numbered 0 and 1 in the
// runtime, ctrls_, offset_ and the beam checks alike.
class MainMenuTest : public fabtest::EngineTest {
 protected:
  void SetUp() override {
    // The recording renderer and the scripted runtime are in place before a test loads the scene,
    // so the scene starts with both. The head stands 1.6 m up, looking straight ahead, unless a
    // test turns it before StartMenu.
    EngineTest::SetUp();
    engine::Renderer::Init(engine::RenderBackendKind::Recording);
    engine::Xr::SetRuntime(std::make_unique<engine::ScriptedRuntime>());
    rt_ = engine::Xr::Scripted();
    rt_->SetHeadPose(engine::XrPose{Vector3(0, 1.6f, 0), engine::QUATERNION_IDENTITY});
    for (int h = 0; h < 2; ++h) rt_->SetHandPose(h, engine::XrPose{PARK[h], engine::QUATERNION_IDENTITY});
  }
  // Loads the menu scene and runs its first frame.
  void StartMenu() {
    engine::SceneManager::LoadSceneNow("MainMenu");
    ctrls_ = VelourUI::Velour::GetControllers();
    ASSERT_EQ(ctrls_.size(), 2u);
    Step();
    // A controller does not sit exactly at its hand's pose. The gap is measured while both hands
    // are parked unrotated, which makes it an offset in the hand's own axes that Aim can rotate.
    // Moving a hand before StartMenu would spoil it.
    for (int h = 0; h < 2; ++h) offset_[h] = ctrls_[h]->position() - PARK[h];
    menu_ = engine::FindObjectOfType<MainMenu>();
    ASSERT_NE(menu_, nullptr);
  }
  // Starts the menu and waits until every row is listed.
  void StartAndList() {
    StartMenu();
    // At 60 frames a second this is two seconds, enough for the start wait and the rows that
    // follow at intervals.
    Step(60 * 2);
  }

  static void WriteSlot(int n, const std::string& title) {
    flatbuffers::FlatBufferBuilder fbb;
    // An empty title is stored as a null offset, so the field is absent from the save rather than
    // present with no text. The row then reads "Starting".
    auto t = title.empty() ? flatbuffers::Offset<flatbuffers::String>() : fbb.CreateString(title);
    FabrikonSave::FinishSaveBuffer(fbb, FabrikonSave::CreateSave(fbb, 0, 0, 0, t));
    engine::Files::WriteAllBytes(SFSave::GetFileName(n), {fbb.GetBufferPointer(), fbb.GetSize()});
  }
  static fs::path Bak(int n) { return SFSave::GetFileName(n).string() + ".bak"; }
  static void SetTime(int n, int after_nine) {
    using namespace std::chrono;
    // Minutes may pass 59: 60 gives ten o'clock and 120 gives eleven. The tests depend on the
    // order of the times alone.
    const system_clock::time_point t = sys_days{year{2026} / 3 / 1} + hours{9} + minutes{after_nine};
    fs::last_write_time(SFSave::GetFileName(n), fs::file_time_type::clock::from_sys(t));
  }

  engine::Node* Row(int n) { return menu_->loadPanel->GetChild(n); }
  // The row's first text is the title and its second the empty-slot text, so both lookups depend
  // on the order in the scene. Passing true includes hidden nodes, needed because one of the two
  // is hidden in each listed row.
  engine::Text* Title(int n) { return Row(n)->GetComponentsInChildren<engine::Text>(true)[0]; }
  engine::Text* Empty(int n) { return Row(n)->GetComponentsInChildren<engine::Text>(true)[1]; }
  // The marker image hangs below the empty-slot text, so it cannot show while that text is hidden.
  engine::Node* Marker(int n) { return Empty(n)->node()->GetComponentInChildren<engine::Image>(true)->node(); }
  MainMenuButton* Button(int n, const std::string& name) {
    // Gives null when the row has no child of that name. Most callers use the result unchecked, so
    // the name must exist in the scene.
    engine::Node* b = Row(n)->Find(name);
    return b ? b->GetComponent<MainMenuButton>() : nullptr;
  }
  // Counts hidden ancestors too: a row that is itself active is still not shown while its canvas
  // is hidden.
  static bool Shown(engine::Node* n) { return n->activeInHierarchy(); }

  // Puts hand h so that its controller sits at `from` and points at `target` (read in the next frame).
  void Aim(int h, const Vector3& from, const Vector3& target) {
    const engine::Quaternion q = engine::LookRotation(engine::Normalize(target - from), Vector3(0, 1, 0));
    // The controller ends up at the hand's position plus q * offset_, so that term is subtracted
    // here to land it on `from`. Without a turn, the hand goes to from - offset_.
    rt_->SetHandPose(h, engine::XrPose{from - q * offset_[h], q});
  }
  void AimAt(int h, const MainMenuButton* b, const Vector3& from = Vector3(0.2f, 1.2f, 0.3f)) {
    Aim(h, from, b->node()->position());
  }
  void Park(int h) { rt_->SetHandPose(h, engine::XrPose{PARK[h], engine::QUATERNION_IDENTITY}); }
  void Trigger(int h, float v) { rt_->SetIndexTrigger(h, v); }

  int HoverPulses(int h) const {
    int n = 0;
    // A hover pulse is recognised by its length in samples. The list is not cleared within a test,
    // so the tests expect running totals such as 1, 2, 3.
    const int samples = VelourUI::Velour_OculusVRManager::HapticSampleCount(MainMenu::HAPTIC_HOVER);
    for (const auto& p : rt_->pulses()) n += p.hand == h && p.samples == samples;
    return n;
  }
  // Counts the starts of a source over frames: playing now and not before, or played again from the top.
  struct Starts {
    engine::AudioSource* src = nullptr;
    bool was = false;
    float at = 0;
    int count = 0;
    void Frame() {
      const bool now = src->isPlaying();
      // A play position lower than last frame's means the sound was restarted without a silent
      // frame between: 0.15 s followed by 0.02 s counts as another start. This needs one call per
      // frame.
      if (now && (!was || src->time() < at)) ++count;
      was = now;
      at = src->time();
    }
  };
  // The counter starts with `was` false, so a sound already playing at its first frame counts as a
  // start.
  Starts HoverSound(int h) { return Starts{ControllerSound::Get(*ctrls_[h])->uiHoverSound.get()}; }
  // Steps frames, counting sound starts.
  void StepCounting(int frames, std::vector<Starts*> sounds) {
    for (int i = 0; i < frames; ++i) {
      // One frame at a time, because a larger Step could hide a sound that ends and starts again
      // inside it.
      Step();
      for (Starts* s : sounds) s->Frame();
    }
  }

  const engine::Mesh* Beams() const { return menu_->mfConveyors->mesh; }
  // The end of each beam drawn last frame (two segments' far vertices are the third and fourth).
  std::vector<Vector3> BeamEnds() const {
    std::vector<Vector3> out;
    const auto& v = Beams()->vertices();
    // Each beam takes four vertices, so eight vertices give the ends at 2 and 6. Writing the bound
    // as i + 3 < size keeps it right for an empty mesh, where size - 3 would wrap round.
    for (size_t i = 0; i + 3 < v.size(); i += 4) out.push_back(v[i + 2]);
    return out;
  }

  // Low enough to point under the menu.
  static inline const Vector3 PARK[2] = {{-0.3f, 0.5f, 0.1f}, {0.3f, 0.5f, 0.1f}};
  // Borrowed: the runtime itself was handed over to engine::Xr in SetUp.
  engine::ScriptedRuntime* rt_ = nullptr;
  std::vector<Controller*> ctrls_;
  Vector3 offset_[2];
  // Null until StartMenu, and of no use once another scene has replaced the menu.
  MainMenu* menu_ = nullptr;
};

TEST_F(MainMenuTest, StartWaitsThenTurnsToTheHeadYawAndListsRowsATenthApart) {
  // The head is pitched as well as turned, so the test can tell a menu that copies the whole
  // rotation from one that takes the yaw. It is set before the scene starts, since the turn
  // happens during the start.
  rt_->SetHeadPose(engine::XrPose{Vector3(0, 1.6f, 0), engine::Euler(20, 30, 0)});
  StartMenu();
  // The cast gives null for another class, and the comparison then fails.
  EXPECT_EQ(dynamic_cast<FabrikonController*>(ctrls_[1]), ctrls_[1]) << "the game's controller class";
  ASSERT_TRUE(menu_->canvas);
  const double start = engine::Time::time;
  // -1 means not seen yet, so each time is stored once, at the first frame the row shows.
  std::vector<double> shown_at(MainMenu::N_ROWS, -1);
  double canvas_at = -1;
  for (int i = 0; i < 60 * 2; ++i) {
    Step();
    const double t = engine::Time::time - start;
    if (canvas_at < 0 && Shown(menu_->canvas->node())) canvas_at = t;
    for (int n = 0; n < MainMenu::N_ROWS; ++n)
      if (shown_at[n] < 0 && canvas_at >= 0 && Shown(Row(n))) shown_at[n] = t;
  }
  // Visibility is sampled once per frame, so a time can be off by about a frame. The tolerance of
  // 1.5 frames is 0.025 s.
  EXPECT_NEAR(canvas_at, MainMenu::START_WAIT, 1.5 / 60);
  for (int n = 0; n < MainMenu::N_ROWS; ++n) {
    ASSERT_GE(shown_at[n], 0) << "row " << n;
    if (n > 0) {
      // Measured from the row before, so rounding to whole frames does not add up down the list.
      EXPECT_NEAR(shown_at[n] - shown_at[n - 1], MainMenu::ROW_INTERVAL, 1.5 / 60) << "row " << n;
    }
  }
  EXPECT_GT(shown_at[0], canvas_at) << "the rows are hidden when the canvas appears";
  const Vector3 e = menu_->node()->eulerAngles();
  EXPECT_NEAR(e.y, 30, 0.01f);
  // Adding 360 before taking the remainder makes 0, 360 and -360 all come out as 0.
  EXPECT_NEAR(std::fmod(e.x + 360, 360), 0, 0.01f) << "yaw only";
  EXPECT_NEAR(std::fmod(e.z + 360, 360), 0, 0.01f) << "yaw only";
}

TEST_F(MainMenuTest, RowsShowTheSlotsAsTheirFilesAre) {
  WriteSlot(0, "2 of 5 goals");
  WriteSlot(1, "");
  engine::Files::WriteAllBytes(SFSave::GetFileName(2), std::vector<uint8_t>{1, 2, 3});  // damaged
  engine::Files::WriteAllBytes(Bak(2), std::vector<uint8_t>{1});
  WriteSlot(3, "kept");
  engine::Files::WriteAllBytes(Bak(3), std::vector<uint8_t>{1});
  StartAndList();
  struct Case {
    int slot;
    const char* title;  // null: the empty-slot text shows
    bool marker, del, undel;
  };
  const Case cases[] = {
      {0, "2 of 5 goals", false, true, false},
      {1, "Starting", false, true, false},
      {2, nullptr, true, false, true},       // unreadable file, deleted save kept
      {3, "kept", false, true, false},       // a deleted save behind a save is not offered
      {4, nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_TRUE(Shown(Row(c.slot)));
    EXPECT_EQ(Shown(Title(c.slot)->node()), c.title != nullptr);
    EXPECT_EQ(Shown(Empty(c.slot)->node()), c.title == nullptr);
    if (c.title) {
      // Guarded because a null title cannot be compared with a string.
      EXPECT_EQ(Title(c.slot)->text, c.title);
    }
    EXPECT_EQ(Shown(Marker(c.slot)), c.marker);
    EXPECT_TRUE(Shown(Button(c.slot, "LoadGame")->node()));
    EXPECT_EQ(Shown(Button(c.slot, "Delete")->node()), c.del);
    EXPECT_EQ(Shown(Button(c.slot, "Undelete")->node()), c.undel);
    // The index is checked on hidden buttons too, since Delete and Undelete change places as files
    // change.
    for (const char* b : {"LoadGame", "Delete", "Undelete"}) EXPECT_EQ(Button(c.slot, b)->extra_index, c.slot);
  }
}

TEST_F(MainMenuTest, TheEarliestWrittenSlotBlinks) {
  WriteSlot(0, "a");
  WriteSlot(2, "b");
  WriteSlot(3, "c");
  // Times are set after the files are written, because writing renews them. Slots 0, 2 and 3 get
  // ten, nine and eleven o'clock, so slot 2 is the earliest although it is neither first nor last.
  SetTime(0, 60);
  SetTime(2, 0);
  SetTime(3, 120);
  StartAndList();
  EXPECT_EQ(menu_->blink_index, 2);
  // Both start outside the 0 to 1 range of a colour channel, so the first sample replaces them.
  float lo = 2, hi = -1;
  for (int i = 0; i < 70; ++i) {  // more than one period of cos(6 t)
    Step();
    lo = std::min(lo, Title(2)->color.y);
    hi = std::max(hi, Title(2)->color.y);
    EXPECT_EQ(Title(0)->color, menu_->textColor);
    EXPECT_EQ(Title(3)->color, menu_->textColor);
    // The expected colour is computed from fixedTime, the same clock the menu's blink has to
    // follow to match this closely.
    const Color want = menu_->BlinkColor(engine::Time::fixedTime);
    EXPECT_NEAR(Title(2)->color.y, want.y, 1e-4f);
  }
  // Either colour may have the larger green channel, hence min and max. The 0.02 allows for frames
  // that fall beside a peak.
  EXPECT_NEAR(lo, std::min(menu_->textColor.y, menu_->textMostRecentColor.y), 0.02f);
  EXPECT_NEAR(hi, std::max(menu_->textColor.y, menu_->textMostRecentColor.y), 0.02f);
}

TEST_F(MainMenuTest, BeamsEndOnTheCanvasOrRunSevenMetres) {
  StartAndList();
  MainMenuButton* play = Button(1, "LoadGame");
  AimAt(1, play);
  Aim(0, Vector3(-0.3f, 1.2f, 0.3f), Vector3(-0.3f, 1.2f, -5));  // away from the menu
  Step(2);
  const auto ends = BeamEnds();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NEAR(glm::length(ends[0] - ctrls_[0]->position()), MainMenu::LINE_LENGTH, 1e-3f);
  const Vector3 canvas_point = ends[1];
  // The offset from a point of the plane has no part along the plane's normal, so their dot
  // product is zero.
  EXPECT_NEAR(glm::dot(canvas_point - menu_->canvas->node()->position(), menu_->canvas->node()->forward()), 0,
              1e-3f)
      << "on the canvas plane";
  EXPECT_TRUE(MainMenu::BtnContainsPoint(play, canvas_point));
  const auto& colors = Beams()->colors();
  EXPECT_EQ(colors[0], engine::Color32::FromColor(menu_->beamColor));
  // Colours are per vertex, so index 4 is the first vertex of the second beam, the one on the
  // button.
  EXPECT_EQ(colors[4], engine::Color32::FromColor(menu_->beamSelectColor));
  EXPECT_EQ(play->TintedGraphic()->color, play->altColors[0]);
}

TEST_F(MainMenuTest, PointingPulsesOncePerButtonChange) {
  StartAndList();
  Starts sound = HoverSound(1);
  AimAt(1, Button(0, "LoadGame"));
  StepCounting(10, {&sound});
  EXPECT_EQ(HoverPulses(1), 1);
  EXPECT_EQ(sound.count, 1);
  // No frame passes off the buttons here, so the second pulse must come from the change of button.
  AimAt(1, Button(1, "LoadGame"));  // straight to the next button
  StepCounting(10, {&sound});
  EXPECT_EQ(HoverPulses(1), 2);
  EXPECT_EQ(sound.count, 2);
  Aim(1, Vector3(0.2f, 1.2f, 0.3f), menu_->canvas->node()->position() + Vector3(0, 0.5f, 0));  // the heading
  StepCounting(10, {&sound});
  EXPECT_EQ(HoverPulses(1), 2) << "no pulse for leaving";
  // This is the button pointed at before the heading. It pulses again because leaving it ended
  // that hover.
  AimAt(1, Button(1, "LoadGame"));
  StepCounting(10, {&sound});
  EXPECT_EQ(HoverPulses(1), 3);
  EXPECT_EQ(sound.count, 3);
  EXPECT_EQ(HoverPulses(0), 0) << "the other hand points at nothing";
}

TEST_F(MainMenuTest, ReleasingOnTheButtonClicksMovingOffCancels) {
  WriteSlot(2, "to delete");
  StartAndList();
  MainMenuButton* del = Button(2, "Delete");
  const Vector3 from(0.2f, 1.2f, 0.3f);
  // A failed ASSERT inside the lambda leaves the lambda and not the test, so the file checks after
  // it still run.
  auto press_and_release = [&](const std::vector<Vector3>& path) {
    AimAt(1, del, from);
    Step(3);
    Trigger(1, 1);
    Step(3);
    // Holds the hand that pressed for as long as the press lasts.
    ASSERT_EQ(menu_->ctrl_clicking.get(), ctrls_[1]);
    // Moving the hand (turned any way: the press froze the direction) along the path.
    for (const Vector3& p : path) {
      Aim(1, p, p + Vector3(1, -1, 0));
      Step(3);
    }
    Trigger(1, 0);
    Step(3);
  };
  // With the direction frozen, moving the hand 0.5 m sideways shifts the ray sideways too, so it
  // misses the button at release.
  press_and_release({from + Vector3(0.5f, 0, 0)});
  EXPECT_TRUE(engine::Files::Exists(SFSave::GetFileName(2))) << "released off the button: cancelled";
  press_and_release({from + Vector3(0.5f, 0, 0), from});
  EXPECT_FALSE(engine::Files::Exists(SFSave::GetFileName(2))) << "back on the button before the release";
  EXPECT_TRUE(engine::Files::Exists(Bak(2)));
  // Gives the rows a second to be listed again from the changed files.
  Step(60);
  EXPECT_TRUE(Shown(Empty(2)->node())) << "listed again";
  EXPECT_TRUE(Shown(Marker(2)));
  EXPECT_FALSE(Shown(del->node()));
  MainMenuButton* undel = Button(2, "Undelete");
  ASSERT_TRUE(Shown(undel->node()));
  AimAt(1, undel, from);
  Step(3);
  Trigger(1, 1);
  Step(3);
  Trigger(1, 0);
  Step(60);
  EXPECT_TRUE(engine::Files::Exists(SFSave::GetFileName(2)));
  EXPECT_FALSE(engine::Files::Exists(Bak(2)));
  EXPECT_EQ(Title(2)->text, "to delete");
  EXPECT_TRUE(Shown(Title(2)->node()));
}

TEST_F(MainMenuTest, WhileHeldTheBeamKeepsItsDirectionAndShowsThePress) {
  StartAndList();
  MainMenuButton* play = Button(0, "LoadGame");
  const Vector3 from(0.2f, 1.2f, 0.3f);
  AimAt(1, play, from);
  Step(3);
  ASSERT_EQ(BeamEnds().size(), 2u);
  // Taken before the press, as the reference for the frozen direction.
  const Vector3 dir = engine::Normalize(BeamEnds()[1] - ctrls_[1]->position());
  Trigger(1, 1);
  Step(2);
  Aim(1, from, from + Vector3(0, 0, -1));  // turned away, same place
  Step(3);
  const auto ends = BeamEnds();
  ASSERT_EQ(ends.size(), 1u) << "only the clicking hand's beam";
  // While held, the beam runs its full length instead of stopping at the canvas.
  EXPECT_NEAR(glm::length(ends[0] - ctrls_[1]->position()), MainMenu::LINE_LENGTH, 1e-3f);
  EXPECT_NEAR(glm::dot(engine::Normalize(ends[0] - ctrls_[1]->position()), dir), 1, 1e-4f);
  EXPECT_EQ(play->TintedGraphic()->color, play->altColors[1]) << "pressed colour";
  EXPECT_EQ(Beams()->colors()[0], engine::Color32::FromColor(menu_->beamSelectColor));
  Trigger(1, 0);
  Step();
  EXPECT_EQ(SFSave::CurrentSaveFileName, SFSave::GetFileName(0)) << "the frozen ray still met the button";
}

TEST_F(MainMenuTest, PressingOnNothingHidesTheBeamsAndClicksNothing) {
  WriteSlot(1, "safe");
  StartAndList();
  const Vector3 from(0.2f, 1.2f, 0.3f);
  Aim(1, from, from + Vector3(0, 0, -1));
  Aim(0, Vector3(-0.3f, 1.2f, 0.3f), Vector3(-0.3f, 1.2f, -5));
  Step(3);
  EXPECT_EQ(BeamEnds().size(), 2u);
  Trigger(1, 1);
  Step(3);
  EXPECT_EQ(Beams()->vertexCount(), 0) << "no beams while pressing on nothing";
  // The trigger is still down from a press that began on nothing, so bringing both hands onto
  // Delete must neither hover nor turn into a click on release.
  AimAt(1, Button(1, "Delete"), from);
  AimAt(0, Button(1, "Delete"), Vector3(-0.3f, 1.2f, 0.3f));
  Step(5);
  EXPECT_EQ(Beams()->vertexCount(), 0) << "not even the other hand's";
  EXPECT_EQ(HoverPulses(1), 0);
  Trigger(1, 0);
  Step(3);
  EXPECT_EQ(BeamEnds().size(), 2u) << "back after the release";
  EXPECT_TRUE(engine::Files::Exists(SFSave::GetFileName(1)));
  EXPECT_EQ(HoverPulses(1), 1) << "hovering starts again";
}

TEST_F(MainMenuTest, LoadGameTakesTheSlotToTheGameScene) {
  StartAndList();
  // No file was written for slot 3, so this also covers choosing an empty slot.
  AimAt(1, Button(3, "LoadGame"));
  Step(3);
  Trigger(1, 1);
  Step(3);
  Trigger(1, 0);
  Step(3);
  // The chosen slot is read from static state, which outlives the menu scene.
  EXPECT_EQ(SFSave::CurrentSaveFileName, SFSave::GetFileName(3));
  EXPECT_EQ(engine::SceneManager::GetActiveScene()->name(), "SampleScene");
}

TEST_F(MainMenuTest, RaysMeetTheCanvasOnlyInFront) {
  StartAndList();
  const engine::Node* c = menu_->canvas->node();
  // The canvas's forward points away from the player, so stepping 2 m back along it gives an
  // origin in front.
  const Vector3 o = c->position() - c->forward() * 2.0f;
  struct Case {
    const char* what;
    Vector3 origin, direction;
    bool hits;
  };
  const Case cases[] = {
      {"straight at it", o, c->forward(), true},
      {"slanted", o, engine::Normalize(c->forward() + c->right() * 0.3f), true},
      {"away from it", o, -c->forward(), false},
      {"along the plane", o, c->right(), false},
      {"from behind, going further", c->position() + c->forward(), c->forward(), false},
  };
  for (const Case& k : cases) {
    // A far-off start value, so a reported hit that leaves the point unwritten fails the plane
    // check.
    Vector3 hit(99, 99, 99);
    EXPECT_EQ(menu_->TryIntersectRay(k.origin, k.direction, &hit), k.hits) << k.what;
    if (k.hits) {
      EXPECT_NEAR(glm::dot(hit - c->position(), c->forward()), 0, 1e-4f) << k.what;
    }
  }
  // The button test ignores the distance off the plane and looks at the rectangle only.
  MainMenuButton* play = Button(0, "LoadGame");
  const engine::Node* b = play->node();
  EXPECT_TRUE(MainMenu::BtnContainsPoint(play, b->position() + c->forward() * 0.05f));
  // 0.2 m to the side lies outside the button's rectangle, although still on its plane.
  EXPECT_FALSE(MainMenu::BtnContainsPoint(play, b->position() + b->right() * 0.2f));
  EXPECT_FALSE(MainMenu::BtnContainsPoint(nullptr, b->position()));
}

}  // namespace
}  // namespace fab
