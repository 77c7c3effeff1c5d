// Sound effects with their three copies, and the per-controller sound set made from its template.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Before the fixture, which reads recorded meshes.
#include "engine/render/mesh.h"

#include "core/test_world.h"
#include "engine/audio/audio.h"
#include "engine/scene.h"
#include "game/controller_sound.h"
#include "game/sound_effect.h"
#include "vrui/controller.h"

namespace fab {
namespace {

using engine::AudioSource;
using engine::Node;
using engine::Vector3;

// Plays sound effects and controller sounds in a test world and checks which audio sources carry
// them. A SoundEffect plays through up to three copies of its own source, which it keeps in its
// copies array and hangs under one parent node shared by all effects. ControllerSound gives each
// controller an instance of a template, while shared effects are played from the template itself.
// The tests start a sound, advance frames with Step until its clip has run out, and then look at
// the copies again.
class SoundEffectTest : public fabtest::TestWorld {
 protected:
  // An effect on the 0.3 s goal clip, positioned, at a volume of 0.8.
  SoundEffect* MakeEffect(const std::string& name = "Ding") {
    Node* n = Node::Create(name);
    auto* source = n->AddComponent<AudioSource>();
    source->clip = engine::Content::Load<engine::AudioClip>("sounds/fx_goal");
    source->volume = 0.8f;
    source->spatialBlend = 1.0f;
    source->maxDistance = 15.0f;
    // Switched on here so that the settings test can see the copies turn it off; the other values
    // have to reach the copies unchanged.
    source->playOnAwake = true;
    return n->AddComponent<SoundEffect>();
  }
  // Looks under the common parent, so the result holds the copies of every effect in the test, not
  // just those of one.
  static std::vector<AudioSource*> Copies() {
    return SoundEffect::parent()->GetComponentsInChildren<AudioSource>(true);
  }
  static int Playing() {
    int n = 0;
    for (AudioSource* s : Copies()) n += s->isPlaying();
    return n;
  }
};

// With three copies busy, a fourth play may neither make another copy nor take one over.
TEST_F(SoundEffectTest, AFourthSimultaneousPlayIsDropped) {
  SoundEffect* fx = MakeEffect();
  EXPECT_TRUE(Copies().empty()) << "copies are made on first need";
  const Vector3 at[] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  for (const Vector3& p : at) fx->PlayAtGlobalPos(p);
  std::vector<AudioSource*> copies = Copies();
  ASSERT_EQ(copies.size(), 3u);
  // The plays at x = 1, 2 and 3 land in copies 0, 1 and 2, so call order, array order and child
  // order agree.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(copies[i]->isPlaying());
    EXPECT_EQ(copies[i]->node()->position(), at[i]);
    EXPECT_EQ(fx->copies[i].get(), copies[i]);
  }
  fx->PlayAtGlobalPos(Vector3(9, 9, 9));
  EXPECT_EQ(Copies().size(), 3u);
  // The count alone would stay at 3 if a busy copy had been moved, so the positions are checked as
  // well.
  for (AudioSource* c : Copies()) EXPECT_NE(c->node()->position(), Vector3(9, 9, 9));

  // The 0.3 s clip needs about 18 frames at 60 a second, so 30 leave a margin.
  Step(30);  // half a second: the clip is over
  EXPECT_EQ(Playing(), 0);
  fx->PlayAtGlobalPos(Vector3(4, 0, 0));
  EXPECT_EQ(Copies().size(), 3u) << "a free copy is reused";
  // All three copies are free by now and the first one is taken; the other two stay silent.
  EXPECT_TRUE(fx->copies[0]->isPlaying());
  EXPECT_EQ(fx->copies[0]->node()->position(), Vector3(4, 0, 0));
  EXPECT_EQ(Playing(), 1);
}

TEST_F(SoundEffectTest, CopiesTakeTheSourceSettingsAndTheGivenVolume) {
  SoundEffect* fx = MakeEffect();
  fx->PlayAtGlobalPos(Vector3(0, 1, 0));
  // One pointer serves for all the plays below: each Step(30) frees copy 0, so the next play lands
  // on it again.
  AudioSource* copy = fx->copies[0].get();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->clip.get(), engine::Content::Load<engine::AudioClip>("sounds/fx_goal"));
  EXPECT_EQ(copy->volume, 0.8f);
  EXPECT_EQ(copy->spatialBlend, 1.0f);
  EXPECT_EQ(copy->maxDistance, 15.0f);
  // A copy that kept this flag could start by itself, without a Play call.
  EXPECT_FALSE(copy->playOnAwake);
  Step(30);

  fx->PlayAtGlobalPos(Vector3(0, 1, 0), 0.25f);
  EXPECT_EQ(copy->volume, 0.25f);
  Step(30);
  // Without a volume argument the copy keeps the 0.25 of the previous play; it does not return to
  // the source's 0.8.
  fx->PlayAtGlobalPos(Vector3(0, 1, 0));
  EXPECT_EQ(copy->volume, 0.25f) << "a negative volume leaves it as it is";
  EXPECT_EQ(fx->node()->GetComponent<AudioSource>()->volume, 0.8f) << "the effect's own source is untouched";
}

TEST_F(SoundEffectTest, PhysicsPositionsPlayWhereTheScaledWorldShowsThem) {
  StartWorld();
  world_node->SetPosition(Vector3(0, 1, 2));
  world_node->SetLocalScale(Vector3(0.5f, 0.5f, 0.5f));
  SoundEffect* fx = MakeEffect();
  fx->PlayAtPhysicsPos(Vector3(4, 0, 0));
  ASSERT_TRUE(fx->copies[0]);
  // The physics point (4, 0, 0) scaled by 0.5 is (2, 0, 0), and adding the world's origin (0, 1,
  // 2) gives (2, 1, 2).
  EXPECT_EQ(fx->copies[0]->node()->position(), Vector3(2, 1, 2));
}

TEST_F(SoundEffectTest, CopiesSurviveASceneChange) {
  SoundEffect* fx = MakeEffect();
  fx->PlayAtGlobalPos(Vector3(1, 0, 0));
  // Held as a Ref so that the check after the load can ask whether the node still exists.
  engine::Ref<Node> parent(SoundEffect::parent());
  EXPECT_EQ(parent->name, "Sound effects");
  engine::SceneManager::LoadSceneNow("Empty");
  Step(1);
  EXPECT_TRUE(parent);
  // The old parent must still be the one in use, with its copy; a fresh parent would leave the
  // earlier copies out of reach.
  EXPECT_EQ(SoundEffect::parent(), parent.get());
  EXPECT_EQ(Copies().size(), 1u);
}

// Both ways of playing have to cope with the missing source: no exception, no copy made, and a log
// line naming the node.
TEST_F(SoundEffectTest, AnEffectWithoutASourcePlaysNothing) {
  auto* fx = Node::Create("Mute")->AddComponent<SoundEffect>();
  EXPECT_NO_THROW(fx->PlayAtGlobalPos(Vector3(0, 0, 0)));
  EXPECT_NO_THROW(fx->PlayAtPhysicsPos(Vector3(0, 0, 0)));
  EXPECT_TRUE(Copies().empty());
  EXPECT_TRUE(LoggedContaining("SoundEffect Mute: no audio source"));
}

class ControllerSoundTest : public fabtest::TestWorld {
 protected:
  VelourUI::Controller* MakeController(int index) {
    Node* hand = Node::Create(index == 0 ? "LeftHand" : "RightHand");
    // The hands stand away from the origin, so an instance left unparented at the world's origin
    // would fail the position checks.
    hand->SetPosition(Vector3(index ? 0.3f : -0.3f, 1.2f, 0.4f));
    auto* c = hand->AddComponent<VelourUI::Controller>();
    c->_Initialize(index);
    return c;
  }
};

TEST_F(ControllerSoundTest, EachControllerGetsOneInstanceAtItsOrigin) {
  VelourUI::Controller* left = MakeController(0);
  VelourUI::Controller* right = MakeController(1);
  ControllerSound* l = ControllerSound::Get(*left);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->node()->parent(), left->node());
  EXPECT_EQ(l->node()->localPosition(), engine::ZERO3);
  EXPECT_EQ(l->node()->position(), left->node()->position());
  EXPECT_EQ(ControllerSound::Get(*left), l);
  ControllerSound* r = ControllerSound::Get(*right);
  EXPECT_NE(r, l);
  EXPECT_EQ(r->node()->parent(), right->node());
  EXPECT_NE(l, ControllerSound::prefab()) << "instances are copies of the template";
  // The references inside an instance must lead to its own child nodes. If they still led to the
  // template, both hands would play through one source.
  EXPECT_TRUE(l->gripSound->node()->IsChildOf(l->node())) << "an instance's sources are its own";
}

// Every sound and effect of the shipped set exists with a clip, effects play positioned.
TEST_F(ControllerSoundTest, ShippedTemplateHasAClipForEverySoundAndEffect) {
  ControllerSound* p = ControllerSound::prefab();
  ASSERT_NE(p, nullptr);
  // Pairs each name with the address of its field, so that a failure in the loop tells which sound
  // is missing.
  const std::pair<const char*, const engine::Ref<AudioSource>*> sounds[] = {
      {"gripSound", &p->gripSound},
      {"uiHoverSound", &p->uiHoverSound},
      {"uiHover2Sound", &p->uiHover2Sound},
      {"uiSelectSound", &p->uiSelectSound},
      {"portalHoverSound", &p->portalHoverSound},
      {"portalActivationSound", &p->portalActivationSound},
      {"hoverFloatingItemSound", &p->hoverFloatingItemSound},
      {"hoverConveyorItemSound", &p->hoverConveyorItemSound},
      {"hover2ItemSound", &p->hover2ItemSound},
      {"expandMachineSound", &p->expandMachineSound},
  };
  // Gathers the clips of all three groups, 10 sounds, 5 machine hovers and 12 effects, for the
  // duplicate check at the end.
  std::vector<const engine::AudioClip*> clips;
  for (auto [name, s] : sounds) {
    ASSERT_TRUE(*s) << name;
    ASSERT_TRUE((*s)->clip) << name;
    clips.push_back((*s)->clip.get());
  }
  // A clip no longer than the starting offset would leave nothing to hear.
  EXPECT_GT(p->portalActivationSound->clip->length(), 0.25f) << "played from 0.25 s in";
  ASSERT_EQ(p->machineHoverSound.size(), 5u) << "constructor, assembler, forge, mine, any other";
  for (const auto& s : p->machineHoverSound) {
    ASSERT_TRUE(s && s->clip);
    EXPECT_TRUE(s->loop);
    clips.push_back(s->clip.get());
  }
  const std::pair<const char*, const engine::Ref<SoundEffect>*> effects[] = {
      {"createConveyorEffect", &p->createConveyorEffect},
      {"destroyConveyorEffect", &p->destroyConveyorEffect},
      {"constructorEffect", &p->constructorEffect},
      {"assemblerEffect", &p->assemblerEffect},
      {"forgeProgressEffect", &p->forgeProgressEffect},
      {"forgeFinalEffect", &p->forgeFinalEffect},
      {"goalEffect", &p->goalEffect},
      {"goalCompleteEffect", &p->goalCompleteEffect},
      {"goalDependentEffect", &p->goalDependentEffect},
      {"mineEffect", &p->mineEffect},
      {"itemEnterEffect", &p->itemEnterEffect},
      {"itemPassthroughEffect", &p->itemPassthroughEffect},
  };
  for (auto [name, fx] : effects) {
    ASSERT_TRUE(*fx) << name;
    auto* source = (*fx)->node()->GetComponent<AudioSource>();
    ASSERT_TRUE(source && source->clip) << name;
    EXPECT_EQ(source->spatialBlend, 1.0f) << name;
    EXPECT_EQ(source->clip->channels(), 1) << name << ": positioned sounds are mono";
    // A copy is free again only once it stops playing, so an effect's clip has to come to an end.
    EXPECT_FALSE(source->loop) << name;
    clips.push_back(source->clip.get());
  }
  // Sorting brings equal pointers together, so adjacent_find catches any clip used twice. It
  // compares clip objects, not their audio.
  std::sort(clips.begin(), clips.end());
  EXPECT_EQ(std::adjacent_find(clips.begin(), clips.end()), clips.end()) << "a clip of its own for each";
}

TEST_F(ControllerSoundTest, SharedEffectsPlayThroughTheTemplate) {
  StartWorld();
  // Played from the template without any controller; the copy still goes under the common parent.
  // The world is neither moved nor scaled, so physics and global positions are equal.
  ControllerSound::prefab()->itemEnterEffect->PlayAtPhysicsPos(Vector3(1, 2, 3));
  auto copies = SoundEffect::parent()->GetComponentsInChildren<AudioSource>(true);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0]->isPlaying());
  EXPECT_EQ(copies[0]->node()->position(), Vector3(1, 2, 3));
}

TEST_F(ControllerSoundTest, MachineHoverVolumesAreKeptWhenTheInstanceStarts) {
  ControllerSound* s = ControllerSound::Get(*MakeController(1));
  // The volumes are recorded when the instance starts, so one frame has to pass before they are
  // read.
  Step(1);
  ASSERT_EQ(s->machineHoverVolume.size(), s->machineHoverSound.size());
  for (size_t i = 0; i < s->machineHoverSound.size(); ++i)
    EXPECT_EQ(s->machineHoverVolume[i], ControllerSound::prefab()->machineHoverSound[i]->volume);
  s->machineHoverSound[0]->volume = 0.01f;  // ramps as hover sounds do
  Step(1);
  // The recorded volume must stay the template's. Recording it again each frame would pick up the
  // ramped 0.01 and lose the full level.
  EXPECT_EQ(s->machineHoverVolume[0], ControllerSound::prefab()->machineHoverSound[0]->volume);
}

}  // namespace
}  // namespace fab
