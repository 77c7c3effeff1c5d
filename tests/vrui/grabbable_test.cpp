// GrabbableObject driven through the real dispatch: hover colouring, carrying, throwing, and that its
// material copies and outline objects do not pile up.
#include <gtest/gtest.h>

#include <string>

#include "engine/content.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "hands_fixture.h"
#include "vrui/grabbable_object.h"

namespace fabtest {
namespace {

using engine::Color;
using engine::Quaternion;
using engine::Vector3;
using VelourUI::GrabbableObject;

// Records the calls that reach it through the virtual steps.
class CountingGrabbable : public GrabbableObject {
 public:
  // The call on to the base is what keeps the hover colouring working; the count alone would leave
  // a grabbable that never highlights. OnTriggerUp forwards for the same reason.
  void OnEnter(VelourUI::Controller* c) override {
    ++enters;
    GrabbableObject::OnEnter(c);
  }
  void OnTriggerUp(VelourUI::Controller* c) override {
    ++ups;
    GrabbableObject::OnTriggerUp(c);
  }
  int enters = 0, ups = 0;
};

// The tolerance applies per axis, so the two points may lie up to about 1.7 times eps apart. The
// text in `what` tells a failing call from the others.
void ExpectNear(const Vector3& a, const Vector3& b, float eps, const char* what) {
  EXPECT_NEAR(a.x, b.x, eps) << what;
  EXPECT_NEAR(a.y, b.y, eps) << what;
  EXPECT_NEAR(a.z, b.z, eps) << what;
}

class GrabbableTest : public HandsTest {
 protected:
  // None gives a node with a collider but no rigidbody, so tests that ask for the body must expect
  // null in that case.
  enum class Body { None, Dynamic, Kinematic };

  // Builds a block with an edge of 0.1, so a hotspot within 0.05 of its centre on each axis is
  // inside. The two material slots matter: later checks expect two outline slots and two tint
  // copies. The grabbable is added last, when collider, mesh, renderer and body are already on the
  // node, and showOutline is set before the first frame runs.
  template <class T = GrabbableObject>
  T* Make(const Vector3& at, Body body = Body::None, bool outline = true) {
    engine::Node* n = engine::Node::Create("Block");
    n->SetPosition(at);
    n->AddComponent<engine::BoxCollider>()->SetSize(Vector3(0.1f));
    n->AddComponent<engine::MeshFilter>()->mesh = engine::Content::Load<engine::Mesh>("meshes/cube");
    auto* r = n->AddComponent<engine::MeshRenderer>();
    r->materials = {engine::Content::Load<engine::Material>("materials/lit_white"),
                    engine::Content::Load<engine::Material>("materials/lit_red")};
    if (body != Body::None) {
      auto* rb = n->AddComponent<engine::Rigidbody>();
      // Without gravity a released body moves by its throw velocity alone, which keeps the
      // distance check simple.
      rb->SetUseGravity(false);
      rb->SetKinematic(body == Body::Kinematic);
    }
    T* g = n->AddComponent<T>();
    g->showOutline = outline;
    return g;
  }
  // Looks on the grabbable's own node, so it returns the block's renderer and not the one on the
  // outline child.
  static engine::MeshRenderer* R(GrabbableObject* g) { return g->GetComponent<engine::MeshRenderer>(); }
};

TEST_F(GrabbableTest, HoverOutlinesEveryMeshAndLeaveRemovesTheOutlines) {
  GrabbableObject* g = Make({0, 1, 1});
  // The pose is read in the next frame, so each change of hand or trigger in these tests needs a
  // Step before its effect can be checked.
  Hand(1, {0, 1, 1});
  Step();
  engine::MeshRenderer* outline = g->OutlineOf(R(g));
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->node()->name, "Outline");
  EXPECT_EQ(outline->node()->parent(), g->node());
  EXPECT_EQ(outline->node()->GetComponent<engine::MeshFilter>()->mesh, g->GetComponent<engine::MeshFilter>()->mesh);
  ASSERT_EQ(outline->materials.size(), 2u);
  // Both slots hold the same material object, so one colour change reaches the whole mesh.
  EXPECT_EQ(outline->materials[0], outline->materials[1]);
  EXPECT_EQ(outline->materials[0]->GetColor("g_vOutlineColor"), g->highlightColor);
  const Color masked = outline->materials[0]->GetColor("g_vMaskedOutlineColor");
  EXPECT_NEAR(masked.x, 0.8f, 1e-5f);
  // The expected alpha works out as 0.667 * 0.8 + 0.2 = 0.7336.
  EXPECT_NEAR(masked.w, 0.667f * 0.8f + 0.2f, 1e-5f);
  // The outline is not outlined in turn, and the object's own materials are untouched.
  EXPECT_EQ(g->OutlineOf(outline), nullptr);
  // Comparing pointers works because loading the same path again yields the same shared material;
  // a tinted copy would differ.
  EXPECT_EQ(R(g)->materials[0], engine::Content::Load<engine::Material>("materials/lit_white"));

  Trigger(1, 0.8f);
  Step();
  EXPECT_EQ(g->OutlineOf(R(g)), outline) << "the outline object is reused for the drag colour";
  EXPECT_EQ(outline->materials[0]->GetColor("g_vOutlineColor"), g->dragColor);

  // The trigger is released a frame before the hand leaves, so the drag ends first and the leave
  // then ends a plain hover.
  Trigger(1, 0);
  Step();
  Park(1);
  Step();
  EXPECT_EQ(g->OutlineOf(R(g)), nullptr);
  // The outline pointer from the start is still readable here because the node is marked for
  // destruction but not yet freed.
  EXPECT_TRUE(outline->node()->IsDestroyPending());
}

TEST_F(GrabbableTest, CarriedRigidlyByARotatingHand) {
  // The grab point is off centre by (0.03, 0.02, 0), still inside the box. With no offset, a
  // turning hand would not move the block's centre and the position check would prove little.
  GrabbableObject* g = Make({0.03f, 1.02f, 1});
  g->node()->SetRotation(engine::Euler(0, 30, 0));
  Hand(1, {0, 1, 1});
  Step();
  Trigger(1, 0.8f);
  Step();
  Controller* c = ctrls_[1];
  // Taken after the grab frame and expressed in the hand's own frame. A rigid carry keeps this
  // vector and the relative rotation constant however the hand moves.
  const Vector3 rel_pos = engine::Inverse(c->rotation()) * (g->node()->position() - c->position());
  const Quaternion rel_rot = engine::Inverse(c->rotation()) * g->node()->rotation();

  for (int i = 1; i <= 20; ++i) {
    const Quaternion q = engine::Euler(i * 2.0f, i * 4.5f, i * -1.0f);
    // Hand() sets an identity rotation, so the pose is given directly. offset_ was measured with
    // an unrotated hand; the checks use the controller's actual position, so they don't depend on
    // where the hotspot lands.
    rt_->SetHandPose(1, engine::XrPose{Vector3(0.01f * i, 1, 1 + 0.005f * i) - offset_[1], q});
    Step();
  }
  ExpectNear(engine::Inverse(c->rotation()) * (g->node()->position() - c->position()), rel_pos, 1e-4f,
             "offset in the hand's frame");
  const Quaternion now = engine::Inverse(c->rotation()) * g->node()->rotation();
  // A quaternion and its negative describe the same rotation, so the dot product may be 1 or -1;
  // the absolute value accepts both.
  EXPECT_NEAR(std::abs(glm::dot(now, rel_rot)), 1.0f, 1e-4f);
}

TEST_F(GrabbableTest, ReleaseOfEachKindOfBody) {
  struct Case {
    Body body;
    // A dynamic body is switched to kinematic for the carry and back on release, while a body that
    // was kinematic before stays so. Without a body neither flag is read.
    bool kinematic_while_carried;
    bool kinematic_after;
    bool thrown;
  };
  const Case cases[] = {
      {Body::None, false, false, false},
      {Body::Kinematic, true, true, false},
      {Body::Dynamic, true, false, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(static_cast<int>(cs.body));
    // Each case starts from a fresh fixture. The first TearDown closes the SetUp that the test
    // framework ran, and the framework's own TearDown closes the last SetUp, so the pairs stay
    // balanced.
    TearDown();
    SetUp();
    GrabbableObject* g = Make({0, 1, 1}, cs.body);
    auto* rb = g->GetComponent<engine::Rigidbody>();
    Hand(1, {0, 1, 1});
    Step();
    Trigger(1, 0.8f);
    Step();
    if (rb) {
      EXPECT_EQ(rb->isKinematic, cs.kinematic_while_carried);
    }
    // Carry at 1.2 m/s along x, then let go while still moving.
    Vector3 p(0, 1, 1);
    // A step of 0.02 m at 60 frames a second gives the 1.2 m/s; after 12 frames the hand is at x =
    // 0.24.
    for (int i = 0; i < 12; ++i) {
      p.x += 0.02f;
      Hand(1, p);
      Step();
    }
    // The tolerance is wider than one 0.02 m step, so the block may trail the hand by a frame.
    ExpectNear(g->node()->position(), ctrls_[1]->position(), 0.03f, "carried along");
    Trigger(1, 0);
    // The hand moves on in the very frame of the release; stopping it first would lower the speed
    // the throw is taken from.
    p.x += 0.02f;
    Hand(1, p);
    Step();
    if (rb) {
      EXPECT_EQ(rb->isKinematic, cs.kinematic_after);
      EXPECT_EQ(g->carriedBody(), nullptr);
      if (cs.thrown) {
        EXPECT_NEAR(rb->velocity().x, 1.2f, 0.05f);
      }
    }
    // Left alone for 10 frames: only a thrown body flies on.
    const Vector3 released = g->node()->position();
    // The hand jumps to its parking place at x = 10. A block still attached would be dragged along
    // and fail the distance check.
    Park(1);
    Step(10);
    const float moved = g->node()->position().x - released.x;
    // A thrown body covers 1.2 * 10 / 60 = 0.2 m in the ten frames; the other two kinds must stay
    // where they were let go.
    EXPECT_NEAR(moved, cs.thrown ? 1.2f * 10 / 60 : 0.0f, 0.02f);
  }
}

TEST_F(GrabbableTest, TintingRestoresExactlyTheOriginalMaterials) {
  GrabbableObject* g = Make({0, 1, 1}, Body::None, /*outline=*/false);
  // Copies the list of pointers, not the materials, so the later comparison proves that the same
  // objects are back in the same slots.
  const std::vector<engine::Material*> originals = R(g)->materials;
  Hand(1, {0, 1, 1});
  Step();
  ASSERT_TRUE(g->tinted());
  EXPECT_NE(R(g)->materials[0], originals[0]);
  EXPECT_EQ(R(g)->materials[1]->color(), GrabbableObject::ColorCombine(originals[1]->color(), g->highlightColor));
  EXPECT_EQ(g->OutlineOf(R(g)), nullptr);
  Trigger(1, 0.8f);
  Step();
  // The drag colour is combined with the original colour, not with the highlighted one; otherwise
  // each change would add to the previous tint.
  EXPECT_EQ(R(g)->materials[0]->color(), GrabbableObject::ColorCombine(originals[0]->color(), g->dragColor));
  engine::Material* copy = R(g)->materials[0];
  Trigger(1, 0);
  Step();
  Park(1);
  Step();
  EXPECT_FALSE(g->tinted());
  EXPECT_EQ(R(g)->materials, originals);
  EXPECT_TRUE(copy->IsDestroyPending());
  // Shared originals keep their colour.
  EXPECT_EQ(originals[0]->color(), Color(1, 1, 1, 1));
}

TEST_F(GrabbableTest, ColorCombine) {
  struct Case {
    // The mask's alpha is the blend weight and the base keeps its own alpha. In the last row,
    // white with a black mask of weight 0.25 gives 1 * 0.75 + 0 * 0.25 = 0.75, and alpha stays
    // 0.3.
    Color base, mask, want;
  };
  const Case cases[] = {
      {{0.2f, 0.4f, 0.6f, 0.9f}, {1, 0, 0, 0}, {0.2f, 0.4f, 0.6f, 0.9f}},
      {{0.2f, 0.4f, 0.6f, 0.9f}, {1, 0, 0, 1}, {1, 0, 0, 0.9f}},
      {{0, 0, 0, 1}, {1, 0.5f, 0.25f, 0.5f}, {0.5f, 0.25f, 0.125f, 1}},
      {{1, 1, 1, 0.3f}, {0, 0, 0, 0.25f}, {0.75f, 0.75f, 0.75f, 0.3f}},
  };
  for (const Case& c : cases) {
    const Color got = GrabbableObject::ColorCombine(c.base, c.mask);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6f) << i;
  }
}

TEST_F(GrabbableTest, RendererAddedLaterIsOutlinedAtTheNextColourChange) {
  GrabbableObject* g = Make({0, 1, 1});
  // ChangeColor is called directly, without hand or frame, and makes its outlines at once. This
  // first call sees the block's renderer alone, because the children are added afterwards.
  g->ChangeColor(g->highlightColor);
  engine::Node* child = engine::Node::Create("Handle", g->node());
  child->AddComponent<engine::MeshFilter>()->mesh = engine::Content::Load<engine::Mesh>("meshes/sphere");
  auto* r = child->AddComponent<engine::MeshRenderer>();
  r->materials = {engine::Content::Load<engine::Material>("materials/lit_white")};
  // A renderer without a mesh filter has nothing to outline.
  engine::Node* bare = engine::Node::Create("Bare", g->node());
  auto* bare_r = bare->AddComponent<engine::MeshRenderer>();
  EXPECT_EQ(g->OutlineOf(r), nullptr);
  g->ChangeColor(g->dragColor);
  ASSERT_NE(g->OutlineOf(r), nullptr);
  EXPECT_EQ(g->OutlineOf(r)->materials.size(), 1u);
  EXPECT_EQ(g->OutlineOf(bare_r), nullptr);
  // One outline material serves all the outlined meshes of the object.
  EXPECT_EQ(g->OutlineOf(R(g))->materials[0], g->OutlineOf(r)->materials[0]);
}

TEST_F(GrabbableTest, AssetCountStaysFlatOverManyHovers) {
  for (bool outline : {true, false}) {
    SCOPED_TRACE(outline);
    TearDown();
    SetUp();
    Make({0, 1, 1}, Body::None, outline);
    auto cycle = [&] {
      Hand(1, {0, 1, 1});
      Step();
      Trigger(1, 0.8f);
      Step();
      Trigger(1, 0);
      Step();
      Park(1);
      Step();
    };
    // The first round loads whatever is made once and kept, so the baseline already includes it.
    cycle();
    // Both counts are taken at the same point of the cycle. A single asset left behind per hover
    // would add 100 by the second count.
    const size_t assets = engine::AssetCount();
    for (int i = 0; i < 100; ++i) cycle();
    EXPECT_EQ(engine::AssetCount(), assets);
  }
}

TEST_F(GrabbableTest, DestroyingTheComponentDropsItsCopies) {
  GrabbableObject* g = Make({0, 1, 1}, Body::None, false);
  // The renderer is fetched now because the grabbable cannot be asked for it once it is destroyed.
  engine::MeshRenderer* r = R(g);
  const std::vector<engine::Material*> originals = r->materials;
  g->ChangeColor(g->highlightColor);
  Step();
  const size_t tinted_assets = engine::AssetCount();
  // Destroys the component but not its node, so the renderer lives on and must get its own
  // materials back.
  engine::Destroy(g);
  Step();
  EXPECT_EQ(r->materials, originals);
  // The difference is two: one tint copy for each of the block's two material slots.
  EXPECT_EQ(engine::AssetCount(), tinted_assets - 2);
}

TEST_F(GrabbableTest, SubclassReceivesTheEventsThroughItsOverrides) {
  auto* g = Make<CountingGrabbable>({0, 1, 1});
  Hand(1, {0, 1, 1});
  Step();
  Trigger(1, 0.8f);
  Step();
  Trigger(1, 0);
  Step();
  // The hand stays inside the box through press and release, so the enter must not be repeated.
  EXPECT_EQ(g->enters, 1);
  EXPECT_EQ(g->ups, 1);
  // The base step still ran: the highlight is back after the release.
  ASSERT_NE(g->OutlineOf(R(g)), nullptr);
  EXPECT_EQ(g->OutlineOf(R(g))->materials[0]->GetColor("g_vOutlineColor"), g->highlightColor);
}

}  // namespace
}  // namespace fabtest
