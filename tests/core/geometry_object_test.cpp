// Geometry objects: the visible copy and its highlight projection, connectors by kind, freezing the rigid
// body by conveyor connections, destruction, the save hooks and the building templates.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/connector.h"
#include "core/conveyor.h"
#include "core/geometry_object.h"
#include "engine/content.h"
#include "engine/physics/rigidbody.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_renderer.h"
#include "save/sf_load.h"
#include "save/sf_save.h"
#include "core/saved_objects.h"
#include "test_world.h"

namespace fab {

// A kind whose save type, pose handling and highlight colour come from its fields; it counts the
// projection values it is asked for.
class GeomTestKind : public GeometryObject {
 public:
  // Held as an int, which the template content can supply by field name, and cast back to the enum
  // in SF_ObjType().
  int objType = 0;
  bool ignorePos = false;
  // Names the members whose values can come from content. The building templates used at the end
  // of these tests get their save type this way, since no test code sets it for them.
  template <class F>
  static void Fields(F& f) {
    f.Add("objType", &GeomTestKind::objType).Add("ignorePos", &GeomTestKind::ignorePos);
  }

  engine::Color color{0, 0, 0, 0};
  float own_progress = 0;  // saved after the common part
  // Mutable because NullProjExtra() is const and still has to count its calls.
  mutable int null_calls = 0;
  int highlight_calls = 0;

  // The neutral value has w = 1 and the highlight value below has w = 0, so a test can tell from a
  // renderer's property block which of the two was written last.
  engine::Vector4 NullProjExtra() const override {
    ++null_calls;
    return {0, 0, 0, 1};
  }
  // Passes the highlight through in x, so the value read back from a renderer shows which
  // highlight it was computed from. The view is not needed for that.
  engine::Vector4 ComputeHighlightProjExtra(engine::Node* view) override {
    ++highlight_calls;
    return {highlight, 0, 0, 0};
  }
  FabrikonSave::ObjType SF_ObjType() const override { return static_cast<FabrikonSave::ObjType>(objType); }
  engine::Color HighlightedColor() const override { return color; }
  bool SF_Load_IgnorePos() const override { return ignorePos; }
  // The common part must come first: after it, save.geom_obj is the builder of this object's
  // table, and the kind's own field goes into that same table before it is finished.
  void SF_Emit(SFSave& save) override {
    GeometryObject::SF_Emit(save);
    save.geom_obj->add_progress(own_progress);
  }
};
REGISTER_COMPONENT(GeomTestKind);

namespace {

using engine::Node;
using engine::Quaternion;
using engine::Vector3;
using engine::Vector4;

// Each test begins with a started world. Objects are either made ready through MakeReadyObject(),
// which gives them a visible copy, or created bare where a test needs just the component.
class GeometryObjectTest : public fabtest::TestWorld {
 protected:
  // An object with a child "Body" drawn with a material taking the projection and a child "Plain" drawn
  // without it (or neither when `renderers` is false), made ready in a loaded world.
  GeomTestKind* MakeReadyObject(const std::string& name, bool renderers = true) {
    Node* n = Node::Create(name);
    auto* obj = n->AddComponent<GeomTestKind>();
    obj->objType = static_cast<int>(FabrikonSave::ObjType::Constructor);
    if (renderers) {
      // The two children differ in their material alone, so any difference in how they are treated
      // comes from whether the material takes ProjectionExtra.
      AddRenderer(Node::Create("Body", n),
                  engine::Content::Load<engine::Material>("GeometryObjectTest/materials/takes_projection"));
      AddRenderer(Node::Create("Plain", n),
                  engine::Content::Load<engine::Material>("FabrikonItems/materials/iron_ore"));
    }
    Step(1);  // starts, queues and runs its readiness step
    return obj;
  }

  // The mesh is the same for all callers; the material is what a test chooses.
  static void AddRenderer(Node* n, engine::Material* material) {
    n->AddComponent<engine::MeshFilter>()->mesh =
        engine::Content::Load<engine::Mesh>("FabrikonItems/meshes/iron_ore");
    n->AddComponent<engine::MeshRenderer>()->materials = {material};
  }

  // Reads the value back from the renderer's own property block, so it shows what the last update
  // wrote rather than what the object computed.
  static Vector4 ProjectionOf(const engine::MeshRenderer* r) {
    engine::MaterialPropertyBlock block;
    r->GetPropertyBlock(block);
    return block.GetVector("ProjectionExtra");
  }

  void SetUp() override {
    TestWorld::SetUp();
    StartWorld();
  }
};

TEST_F(GeometryObjectTest, VisibleCopyFollowsThePhysicsCopy) {
  GeomTestKind* obj = MakeReadyObject("Machine");
  Node* view = obj->GetExternalTransform();
  ASSERT_NE(view, nullptr);
  // The copy hangs under the world node, while the object itself keeps its place in the physics
  // scene.
  EXPECT_TRUE(view->IsChildOf(world_node));
  obj->node()->SetLocalPositionAndRotation(Vector3(1, 2, 3), engine::Euler(0, 45, 0));
  obj->node()->SetLocalScale(Vector3(2, 2, 2));
  // Called directly rather than through Step(), so the pose is copied without a frame passing that
  // could move the object.
  obj->LateControllersUpdate();
  EXPECT_EQ(view->localPosition(), Vector3(1, 2, 3));
  EXPECT_EQ(view->localRotation(), engine::Euler(0, 45, 0));
  EXPECT_EQ(view->localScale(), Vector3(2, 2, 2));
  // The highlight was not touched since the object became ready, so neither projection method may
  // have been asked for a value.
  EXPECT_EQ(obj->null_calls + obj->highlight_calls, 0) << "no highlight: nothing to update";
}

TEST_F(GeometryObjectTest, HighlightOffGivesOneNeutralUpdateThenNone) {
  GeomTestKind* obj = MakeReadyObject("Machine");
  obj->color = engine::Color(1, 0.5f, 0, 1);
  engine::MeshRenderer* body = obj->GetRenderer("Body");
  engine::MeshRenderer* plain = obj->GetRenderer("Plain");

  obj->highlight = 0.7f;
  obj->LateControllersUpdate();
  // A live highlight is computed again on each update, hence two calls for two updates even though
  // the value stayed at 0.7.
  obj->LateControllersUpdate();
  EXPECT_EQ(obj->highlight_calls, 2);
  EXPECT_EQ(ProjectionOf(body), Vector4(0.7f, 0, 0, 0));
  engine::MaterialPropertyBlock block;
  body->GetPropertyBlock(block);
  EXPECT_EQ(block.GetColor("HighlightColor"), engine::Color(1, 0.5f, 0, 1));
  EXPECT_FALSE(plain->HasPropertyBlock()) << "its material has no ProjectionExtra";

  obj->highlight = 0.0f;
  // The first of the three updates sees 0, writes the neutral value and sets the highlight to
  // NO_HIGHLIGHT; the other two see that mark and do nothing. This gives one neutral call in all.
  for (int i = 0; i < 3; ++i) obj->LateControllersUpdate();
  EXPECT_EQ(obj->null_calls, 1);
  EXPECT_EQ(obj->highlight_calls, 2);
  EXPECT_EQ(obj->highlight, GeometryObject::NO_HIGHLIGHT);
  EXPECT_EQ(ProjectionOf(body), Vector4(0, 0, 0, 1));

  // After the neutral update the object is idle. Invalidating makes it due for one more, so the
  // count goes from 1 to 2 over three updates and not to 4.
  obj->InvalidateProjColor();
  for (int i = 0; i < 3; ++i) obj->LateControllersUpdate();
  EXPECT_EQ(obj->null_calls, 2) << "invalidating forces exactly one more neutral update";

  obj->highlight = 0.3f;
  obj->InvalidateProjColor();
  EXPECT_EQ(obj->highlight, 0.3f) << "a live highlight is left alone";
}

TEST_F(GeometryObjectTest, WithoutProjectionRenderersHighlightChangesAreIgnored) {
  GeomTestKind* bare = MakeReadyObject("Bare", false);
  // No child has a renderer, so no visible copy was made and the update has to cope with a null
  // view.
  EXPECT_EQ(bare->GetExternalTransform(), nullptr);
  bare->highlight = 0.5f;
  EXPECT_NO_THROW(bare->LateControllersUpdate());
  EXPECT_EQ(bare->highlight_calls, 0) << "no visible copy: nothing to do";

  // The second case has a visible copy but no renderer that takes the projection, so the update
  // gets further than it did for the bare object and finds an empty renderer list.
  Node* n = Node::Create("PlainOnly");
  auto* obj = n->AddComponent<GeomTestKind>();
  AddRenderer(Node::Create("Plain", n),
              engine::Content::Load<engine::Material>("FabrikonItems/materials/iron_ore"));
  Step(1);
  ASSERT_NE(obj->GetExternalTransform(), nullptr);
  EXPECT_TRUE(obj->GetProjRenderers().empty());
  // Plain does have a renderer, so this shows that the first renderer is picked from those taking
  // the projection.
  EXPECT_EQ(obj->GetFirstRenderer(), nullptr);
  obj->highlight = 0.5f;
  EXPECT_NO_THROW(obj->LateControllersUpdate());
  // Going back to 0 also sends the neutral update over the empty list.
  obj->highlight = 0.0f;
  EXPECT_NO_THROW(obj->LateControllersUpdate());
  EXPECT_FALSE(obj->GetRenderer("Plain")->HasPropertyBlock());
}

TEST_F(GeometryObjectTest, GetRendererNamesTheObjectAndPathWhenMissing) {
  GeomTestKind* obj = MakeReadyObject("Machine");
  // Body is the one renderer that takes the projection, so lookup by path and the first renderer
  // must agree.
  EXPECT_EQ(obj->GetRenderer("Body"), obj->GetFirstRenderer());
  // Caught by hand because the message is compared too: it must name both the object and the path
  // asked for.
  try {
    obj->GetRenderer("Nope/Body");
    FAIL() << "expected an error";
  } catch (const engine::ContentError& e) {
    EXPECT_STREQ(e.what(), "GetRenderer(): Machine has no renderer with path Nope/Body");
  }
  EXPECT_THROW(obj->GetRenderer(""), engine::ContentError) << "the root has no renderer";
}

TEST_F(GeometryObjectTest, DestroyingTheObjectDestroysItsVisibleCopy) {
  GeomTestKind* obj = MakeReadyObject("Machine");
  // The Ref watches the copy without a raw pointer being read after the node is gone.
  engine::Ref<Node> view(obj->GetExternalTransform());
  ASSERT_TRUE(view);
  engine::Destroy(obj->node());
  // Destruction is carried out during the step, so the copy and the registry are checked after it.
  Step(1);
  EXPECT_FALSE(view);
  // This was the one geometry object in the world, so the registry must end up empty.
  EXPECT_TRUE(geometry->geom_objs.empty());
}

TEST_F(GeometryObjectTest, ConnectorsByKindInSceneOrder) {
  Node* n = Node::Create("Machine");
  auto* obj = n->AddComponent<GeomTestKind>();
  auto* out0 = Node::Create("Out0", n)->AddComponent<OutputConnector>();
  auto* in0 = Node::Create("In0", n)->AddComponent<InputConnector>();
  Node* arm = Node::Create("Arm", n);
  auto* out1 = Node::Create("Out1", arm)->AddComponent<OutputConnector>();
  // The inactive node checks that connectors are found whether or not their node is active.
  Node* off = Node::Create("Off", arm);
  auto* in1 = off->AddComponent<InputConnector>();
  off->SetActive(false);

  // The order is that of a depth-first walk: the children of the machine in order of creation,
  // with those of Arm visited when Arm is reached. Code that addresses connectors by position
  // relies on this order staying the same.
  EXPECT_EQ(obj->GetAllConnectors(), (std::vector<Connector*>{out0, in0, out1, in1}));
  EXPECT_EQ(obj->GetOutputConnectors(), (std::vector<OutputConnector*>{out0, out1}));
  EXPECT_EQ(obj->GetInputConnectors(), (std::vector<InputConnector*>{in0, in1}));
  // The singular getters return the first connector of their kind in that same order, and null
  // when there is none, as for the lone object below.
  EXPECT_EQ(obj->GetOutputConnector(), out0);
  EXPECT_EQ(obj->GetInputConnector(), in0);

  auto* lone = Node::Create("Lone")->AddComponent<GeomTestKind>();
  EXPECT_TRUE(lone->GetAllConnectors().empty());
  EXPECT_EQ(lone->GetInputConnector(), nullptr);
  EXPECT_EQ(lone->GetOutputConnector(), nullptr);
}

// Sets up a machine with a rigid body and one connector of each kind, plus the connectors of a
// second node to join it to. Tests change the connections and call UpdateRigidbody() themselves,
// so the effect of each change is seen separately.
class RigidbodyTest : public GeometryObjectTest {
 protected:
  void SetUp() override {
    GeometryObjectTest::SetUp();
    Node* n = Node::Create("Machine");
    obj = n->AddComponent<GeomTestKind>();
    body = n->AddComponent<engine::Rigidbody>();
    // The drag that the expectations are measured against: 0.5 is the plain value and 1.0 the
    // doubled one.
    body->SetDrag(0.5f);
    out = Node::Create("Out", n)->AddComponent<OutputConnector>();
    in = Node::Create("In", n)->AddComponent<InputConnector>();
    Node* other = Node::Create("Other");
    other_in = Node::Create("In", other)->AddComponent<InputConnector>();
    other_out = Node::Create("Out", other)->AddComponent<OutputConnector>();
  }

  // Builds a conveyor between two connectors without registering it with the world. Either end may
  // be null, which gives a stub. A connector that already had a conveyor is pointed at the new
  // one, and the caller must hold the result for as long as the connection is needed.
  static std::shared_ptr<Conveyors::Conveyor> Join(OutputConnector* source, InputConnector* target) {
    auto c = std::make_shared<Conveyors::Conveyor>();
    c->source = source;
    c->target = target;
    if (source) source->conveyor = c;
    if (target) target->conveyor = c;
    return c;
  }

  GeomTestKind* obj = nullptr;
  engine::Rigidbody* body = nullptr;
  OutputConnector* out = nullptr;
  InputConnector* in = nullptr;
  InputConnector* other_in = nullptr;
  OutputConnector* other_out = nullptr;
};

TEST_F(RigidbodyTest, DragDoublesWithOneConveyorAndReturnsWithTwo) {
  // Both connectors now carry a conveyor, but each of these has a single end, so they don't count
  // as connections and the body stays frozen.
  auto stub_out = Join(out, nullptr);
  auto stub_in = Join(nullptr, in);
  obj->UpdateRigidbody();
  EXPECT_TRUE(body->isKinematic) << "stubs attach nothing";

  // Replaces the stub on out, while in still holds its stub, so there is exactly one real
  // connection.
  auto first = Join(out, other_in);
  obj->UpdateRigidbody();
  EXPECT_FALSE(body->isKinematic);
  EXPECT_FLOAT_EQ(body->drag, 1.0f);
  // A threshold of 0 keeps the physics from putting the freed body to sleep while it hangs on one
  // conveyor.
  EXPECT_EQ(body->sleepThreshold, 0.0f);
  EXPECT_FALSE(body->IsSleeping());

  // Replaces the other stub, and with two real connections the drag is back at its starting value.
  auto second = Join(other_out, in);
  obj->UpdateRigidbody();
  EXPECT_FLOAT_EQ(body->drag, 0.5f);

  // One connection is left, so the drag is 2 * 0.5 = 1.0 again. Repeated changes must not let the
  // doubling build up.
  in->conveyor.reset();
  obj->UpdateRigidbody();
  EXPECT_FLOAT_EQ(body->drag, 1.0f) << "doubles the drag first read, not the current one";

  out->conveyor.reset();
  obj->UpdateRigidbody();
  EXPECT_TRUE(body->isKinematic);
}

TEST_F(RigidbodyTest, QueuedUpdateOfADestroyedObjectDoesNothing) {
  auto first = Join(out, other_in);
  // The queued action holds a Ref, not the raw pointer, because it runs in a later step, when the
  // object is already gone.
  engine::Ref<GeomTestKind> ref(obj);
  World::OneShotEvent([ref] {
    if (ref) ref->UpdateRigidbody();
  });
  engine::Destroy(obj->node());
  // Destroy() has been called but no step has run, so the pointer can still be used here. The
  // update must see that the object is going away and leave the body alone.
  EXPECT_NO_THROW(obj->UpdateRigidbody());
  EXPECT_FALSE(body->isKinematic);
  // With one connection a live object would have its drag doubled to 1.0, so 0.5 shows that the
  // update was skipped.
  EXPECT_EQ(body->drag, 0.5f);
  EXPECT_NO_THROW(Step(2));

  // An object without a rigid body has nothing to freeze, and the update must accept that.
  auto* without_body = Node::Create("NoBody")->AddComponent<GeomTestKind>();
  EXPECT_NO_THROW(without_body->UpdateRigidbody());
}

// --- saving and loading ---

TEST_F(GeometryObjectTest, SaveHooksWriteTheCommonPartAndReadItBack) {
  // The first object has its own field and a pose but no highlight, the second a highlight and the
  // default pose, so each record lacks something that the other one has.
  auto* a = Node::Create("A")->AddComponent<GeomTestKind>();
  a->objType = static_cast<int>(FabrikonSave::ObjType::Splitter);
  a->node()->SetPositionAndRotation(Vector3(1.5f, -2, 3), engine::Euler(10, 20, 30));
  a->own_progress = 0.25f;
  auto* b = Node::Create("B")->AddComponent<GeomTestKind>();
  b->objType = static_cast<int>(FabrikonSave::ObjType::Magnet);
  b->highlight = 0.6f;

  SFSave save;
  SavedObjects saved(save, {a, b});
  EXPECT_FALSE(save.geom_obj) << "the table builder is done with";
  const FabrikonSave::GeomObj* sa = saved.Get(0);
  EXPECT_EQ(sa->type(), FabrikonSave::ObjType::Splitter);
  // A FlatBuffers accessor returns null for a struct field that was not stored, so both are
  // checked before the record is loaded.
  ASSERT_NE(sa->pos(), nullptr);
  ASSERT_NE(sa->rot(), nullptr);
  EXPECT_EQ(sa->progress(), 0.25f) << "a kind's own field after the common part";
  EXPECT_EQ(saved.Get(1)->highlight(), 0.6f);

  // a's record loads into a fresh object: the pose comes back, the absent highlight reads as 0, which
  // gives one neutral projection update.
  GeomTestKind* fresh = MakeReadyObject("Fresh");
  SFLoad load;
  fresh->SF_Load(load, sa);
  EXPECT_NEAR(engine::Distance(fresh->node()->position(), Vector3(1.5f, -2, 3)), 0.0f, 1e-6f);
  // A quaternion and its negative are the same rotation, so the absolute value of the dot product
  // is compared with 1.
  EXPECT_GT(std::abs(glm::dot(fresh->node()->rotation(), engine::Euler(10, 20, 30))), 0.99999f);
  EXPECT_EQ(fresh->highlight, 0.0f);
  fresh->LateControllersUpdate();
  fresh->LateControllersUpdate();
  EXPECT_EQ(fresh->null_calls, 1);
  EXPECT_EQ(ProjectionOf(fresh->GetRenderer("Body")), Vector4(0, 0, 0, 1));

  auto* kept = Node::Create("Kept")->AddComponent<GeomTestKind>();
  // With ignorePos set, loading must leave the pose alone. The record of b has the default pose,
  // so applying it would move the node away from (7, 0, 0).
  kept->ignorePos = true;
  kept->node()->SetPosition(Vector3(7, 0, 0));
  kept->SF_Load(load, saved.Get(1));
  EXPECT_EQ(kept->node()->position(), Vector3(7, 0, 0)) << "keeps its scene pose";
  // Ignoring the position skips the pose and nothing else; the highlight is still loaded.
  EXPECT_EQ(kept->highlight, 0.6f);
}

TEST_F(GeometryObjectTest, NoHighlightIsNotStoredAndUnknownKindsAreIgnored) {
  auto* obj = Node::Create("A")->AddComponent<GeomTestKind>();
  obj->objType = static_cast<int>(FabrikonSave::ObjType::Pole);
  EXPECT_FALSE(obj->SF_Ignored());
  SFSave save;
  SavedObjects saved(save, {obj});
  // The accessor returns the default for a field that is absent, so it can't show whether one was
  // stored; CheckField() looks in the table itself. The cast is needed because the generated type
  // inherits from Table privately.
  EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(saved.Get(0))
                   ->CheckField(FabrikonSave::GeomObj::VT_HIGHLIGHT));
  obj->objType = static_cast<int>(FabrikonSave::ObjType::Unknown);
  EXPECT_TRUE(obj->SF_Ignored());
}

// A list too short to hold the type's slot grows to the type's value plus 8, and a list that
// already reaches it keeps its size. InfoSheet has the value 13: with 13 entries the last index is
// 12, so the list grows to 21, while 14 entries just suffice.
TEST_F(GeometryObjectTest, SetupPrefabGrowsAShortListToTypePlusEight) {
  struct Case {
    size_t size_before;
    FabrikonSave::ObjType type;
    size_t size_after;
  };
  const Case cases[] = {
      {5, FabrikonSave::ObjType::InfoSheet, 21},  {0, FabrikonSave::ObjType::Unknown, 8},
      {13, FabrikonSave::ObjType::InfoSheet, 21}, {14, FabrikonSave::ObjType::InfoSheet, 14},
      {21, FabrikonSave::ObjType::Mine, 21},
  };
  auto* other = Node::Create("Other")->AddComponent<GeomTestKind>();
  for (const Case& c : cases) {
    auto* obj = Node::Create("Tpl")->AddComponent<GeomTestKind>();
    obj->objType = static_cast<int>(c.type);
    // The list starts out full of another object, so an entry that was overwritten or moved by the
    // call would show.
    std::vector<GeometryObject*> prefabs(c.size_before, other);
    obj->SF_SetupPrefab(prefabs);
    ASSERT_EQ(prefabs.size(), c.size_after) << "type " << obj->objType << " into " << c.size_before;
    for (size_t i = 0; i < prefabs.size(); ++i) {
      // The type's own slot holds the new object, earlier entries keep what they had, and the
      // slots added by growing are null. Code that reads the table must expect null for types
      // without a template.
      GeometryObject* want = i == static_cast<size_t>(c.type) ? obj : (i < c.size_before ? other : nullptr);
      EXPECT_EQ(prefabs[i], want) << "entry " << i;
    }
  }
}

TEST_F(GeometryObjectTest, BuildingTemplatesFillTheTableBySaveType) {
  std::set<FabrikonSave::ObjType> shipped;
  // Called without a path, it loads the buildings of the game itself; only their types are
  // collected, so other buildings may be added without changing this test.
  for (GeometryObject* prefab : GeometryObject::LoadAllBuildingPrefabs()) shipped.insert(prefab->SF_ObjType());
  for (auto t : {FabrikonSave::ObjType::Constructor, FabrikonSave::ObjType::Forge, FabrikonSave::ObjType::Mine,
                 FabrikonSave::ObjType::Goal})
    EXPECT_TRUE(shipped.count(t)) << "a shipped building of type " << FabrikonSave::EnumNameObjType(t);

  std::vector<GeometryObject*> all = GeometryObject::LoadAllBuildingPrefabs("GeometryObjectTest/Buildings");
  // A template without a geometry object is reported in the log and left out, and the others are
  // still loaded.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(LoggedContaining("Scenery has no geometry object"));
  SFLoad load;
  for (GeometryObject* prefab : all) prefab->SF_SetupPrefab(load.prefabs_by_objtype);
  // The size follows from the InfoSheet template: slot 13 was out of reach, so the list grew to 13
  // + 8 = 21.
  ASSERT_EQ(load.prefabs_by_objtype.size(), 21u);
  GeometryObject* constructor = load.prefabs_by_objtype[static_cast<int>(FabrikonSave::ObjType::Constructor)];
  ASSERT_NE(constructor, nullptr);
  EXPECT_EQ(constructor->node()->name, "ConstructorBuilding");
  EXPECT_EQ(constructor->GetOutputConnectors().size(), 1u);
  EXPECT_EQ(load.prefabs_by_objtype[static_cast<int>(FabrikonSave::ObjType::InfoSheet)]->node()->name,
            "InfoSheetBuilding");

  // A template's object makes a working object.
  Node* copy = engine::Instantiate(constructor->node(), registry_node);
  auto* made = copy->GetComponent<GeomTestKind>();
  ASSERT_NE(made, nullptr);
  // The save type is a field of the component, so this also shows that field values carry over
  // from the template to the copy.
  EXPECT_EQ(made->SF_ObjType(), FabrikonSave::ObjType::Constructor);
}

}  // namespace
}  // namespace fab
