// The save file format: framing, the binary layout of structs and table slots, the value encodings, and
// a whole buffer read back by flatc from the schema alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "engine/math.h"
#include "engine/random.h"
#include "engine_fixture.h"
#include "save/save_format.h"
#include "save/sf_load.h"
#include "save/sf_save.h"

namespace fab {
namespace {

namespace fs = std::filesystem;
using engine::Quaternion;
using engine::Vector3;
using FabrikonSave::ConveyorItem;
using FabrikonSave::Rot;
using FabrikonSave::Vec3;

// Structs lie inline in tables and vectors with no field tags, so their size and alignment are
// part of the file format. A vector of ConveyorItem, for instance, steps 4 bytes per element; a
// wider field would make older files read from the wrong bytes.
static_assert(sizeof(Vec3) == 12 && alignof(Vec3) == 4);
static_assert(sizeof(Rot) == 8 && alignof(Rot) == 2);
static_assert(sizeof(ConveyorItem) == 4 && alignof(ConveyorItem) == 2);
// Both enums take one byte each, in a table slot or in a vector such as pole_segments.
static_assert(sizeof(FabrikonSave::ObjType) == 1 && sizeof(FabrikonSave::PoleSegment) == 1);

// Little-endian field of a struct at its byte offset.
template <class T>
T FieldAt(const void* s, size_t offset) {
  // Copying the bytes out avoids a misaligned or wrongly typed read. The value comes back in the
  // host's byte order, so the expected numbers hold on a little-endian machine.
  T v;
  std::memcpy(&v, static_cast<const char*>(s) + offset, sizeof v);
  return v;
}

// Reads each member back at a literal byte offset instead of through its accessor, so members
// swapped in the schema fail here even though accessors and constructor would still agree with
// each other. The negative values also pin the sign of the stored type.
TEST(SaveLayout, StructFieldsSitAtTheirByteOffsets) {
  Vec3 v(1.5f, -2.0f, 3.25f);
  EXPECT_EQ(FieldAt<float>(&v, 0), 1.5f);
  EXPECT_EQ(FieldAt<float>(&v, 4), -2.0f);
  EXPECT_EQ(FieldAt<float>(&v, 8), 3.25f);
  Rot r(1, -2, 3, -4);
  EXPECT_EQ(FieldAt<int16_t>(&r, 0), 1);
  EXPECT_EQ(FieldAt<int16_t>(&r, 2), -2);
  EXPECT_EQ(FieldAt<int16_t>(&r, 4), 3);
  EXPECT_EQ(FieldAt<int16_t>(&r, 6), -4);
  // 65535 fits only an unsigned 16-bit field; read as a signed one it would be -1.
  ConveyorItem item(7, 65535);
  EXPECT_EQ(FieldAt<uint16_t>(&item, 0), 7);
  EXPECT_EQ(FieldAt<uint16_t>(&item, 2), 65535);
}

// The slot of every field is the binary layout: a reordered schema breaks every save ever written.
TEST(SaveLayout, EveryTableKeepsItsSlotOrder) {
  struct Slot {
    const char* field;
    int vtable_offset;
    int slot;
  };
  using namespace FabrikonSave;
  // The expected slots are written out by hand so that regenerated code cannot move them along
  // with itself. FloatingItem goes from slot 1 to slot 3: slot 2 is retired and must not be given
  // to another field, since the later slots would then no longer match stored files.
  const Slot slots[] = {
      {"Save.item_descriptions", Save::VT_ITEM_DESCRIPTIONS, 0},
      {"Save.world", Save::VT_WORLD, 1},
      {"Save.player", Save::VT_PLAYER, 2},
      {"Save.title", Save::VT_TITLE, 3},
      {"Save.tutorial_progress", Save::VT_TUTORIAL_PROGRESS, 4},
      {"World.geometry_objects", World::VT_GEOMETRY_OBJECTS, 0},
      {"World.conveyors", World::VT_CONVEYORS, 1},
      {"World.floating_items", World::VT_FLOATING_ITEMS, 2},
      {"GeomObj.type", GeomObj::VT_TYPE, 0},
      {"GeomObj.pos", GeomObj::VT_POS, 1},
      {"GeomObj.rot", GeomObj::VT_ROT, 2},
      {"GeomObj.progress", GeomObj::VT_PROGRESS, 3},
      {"GeomObj.working_on_recipe", GeomObj::VT_WORKING_ON_RECIPE, 4},
      {"GeomObj.pole_segments", GeomObj::VT_POLE_SEGMENTS, 5},
      {"GeomObj.selected_recipe_or_id", GeomObj::VT_SELECTED_RECIPE_OR_ID, 6},
      {"GeomObj.total", GeomObj::VT_TOTAL, 7},
      {"GeomObj.current_inputs", GeomObj::VT_CURRENT_INPUTS, 8},
      {"GeomObj.flags", GeomObj::VT_FLAGS, 9},
      {"GeomObj.input_info", GeomObj::VT_INPUT_INFO, 10},
      {"GeomObj.output_info", GeomObj::VT_OUTPUT_INFO, 11},
      {"GeomObj.highlight", GeomObj::VT_HIGHLIGHT, 12},
      {"GeomObj.linked", GeomObj::VT_LINKED, 13},
      {"GeomObj.text", GeomObj::VT_TEXT, 14},
      {"Conveyor.source_gobj", Conveyor::VT_SOURCE_GOBJ, 0},
      {"Conveyor.source_conn_index", Conveyor::VT_SOURCE_CONN_INDEX, 1},
      {"Conveyor.target_gobj", Conveyor::VT_TARGET_GOBJ, 2},
      {"Conveyor.target_conn_index", Conveyor::VT_TARGET_CONN_INDEX, 3},
      {"Conveyor.items", Conveyor::VT_ITEMS, 4},
      {"FloatingItem.pos", FloatingItem::VT_POS, 0},
      {"FloatingItem.type_index", FloatingItem::VT_TYPE_INDEX, 1},
      {"FloatingItem.velocity", FloatingItem::VT_VELOCITY, 3},
      {"Player.position", Player::VT_POSITION, 0},
      {"Player.scene", Player::VT_SCENE, 1},
  };
  // A vtable opens with two 16-bit sizes, so slot 0 sits at offset 4 and each further slot 2 bytes
  // on: offset 10 gives (10 - 4) / 2 = 3.
  for (const Slot& s : slots) EXPECT_EQ((s.vtable_offset - 4) / 2, s.slot) << s.field;
}

// Files hold the number and not the name, so a kind inserted in the middle or renumbered would
// turn stored objects into another kind. New kinds can only take unused numbers.
TEST(SaveLayout, EnumValuesAreFixed) {
  using FabrikonSave::ObjType;
  const std::pair<ObjType, int> kinds[] = {
      {ObjType::Unknown, 0},
      {ObjType::Mine, 1},
      {ObjType::Goal, 2},
      {ObjType::Constructor, 3},
      {ObjType::Assembler, 4},
      {ObjType::Splitter, 5},
      {ObjType::Merger, 6},
      {ObjType::Detector, 7},
      {ObjType::Pole, 8},
      {ObjType::Magnet, 9},
      {ObjType::MagnetCollector, 10},
      {ObjType::Forge, 11},
      {ObjType::Portal, 12},
      {ObjType::InfoSheet, 13},
  };
  for (auto [kind, value] : kinds)
    EXPECT_EQ(static_cast<int>(kind), value) << FabrikonSave::EnumNameObjType(kind);
  EXPECT_EQ(static_cast<int>(FabrikonSave::PoleSegment::Empty), 0);
  EXPECT_EQ(static_cast<int>(FabrikonSave::PoleSegment::Connectors), 1);
}

// --- encodings, through buffers built with the generated code ---

// A finished one-conveyor save holding `items`, as a reader sees it.
struct ConveyorBuffer {
  // Owns the bytes that `conveyor` points into, so the pointer is good only as long as this struct
  // lives and nothing more is built with `fbb`.
  flatbuffers::FlatBufferBuilder fbb;
  const FabrikonSave::Conveyor* conveyor = nullptr;

  explicit ConveyorBuffer(const std::vector<ConveyorItem>& items) {
    // Object 1, connector 0 feeds object 2, connector 0. FlatBuffers are built from the leaves up:
    // items and conveyor first, then the world, then the save that refers to it.
    auto conv = FabrikonSave::CreateConveyorDirect(fbb, 1, 0, 2, 0, &items);
    std::vector<flatbuffers::Offset<FabrikonSave::Conveyor>> convs{conv};
    auto world = FabrikonSave::CreateWorldDirect(fbb, nullptr, &convs, nullptr);
    FabrikonSave::FinishSaveBuffer(fbb, FabrikonSave::CreateSave(fbb, 0, world));
    // The accessors follow offsets without checking them, so the buffer is verified before
    // `conveyor` is taken from it.
    flatbuffers::Verifier verifier(fbb.GetBufferPointer(), fbb.GetSize());
    EXPECT_TRUE(FabrikonSave::VerifySaveBuffer(verifier));
    conveyor = FabrikonSave::GetSave(fbb.GetBufferPointer())->world()->conveyors()->Get(0);
  }
};

// Passes each position through a real buffer, then checks both the stored integer and the decoded
// float.
TEST(SaveEncoding, Position01IsClampedScaledAndRoundedHalfToEven) {
  struct Case {
    float position;
    uint16_t stored;
  };
  // The stored value is position * 65535, rounded. 0.1 gives 6553.5 and 0.9 gives 58981.5, which
  // go to the even neighbours 6554 and 58982. Positions outside 0 to 1 are clamped to the nearest
  // end, and NaN, which has no nearest end, is stored as 0.
  const Case cases[] = {
      {0.0f, 0},
      {1.0f, 65535},
      {0.5f, 32768} /* 32767.5 goes to the even neighbour */,
      {0.1f, 6554},
      {0.9f, 58982},
      {-0.25f, 0},
      {1.75f, 65535},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  std::vector<ConveyorItem> items;
  // One item per case in the same order, so index i of the stored vector belongs to cases[i]. The
  // constant type 3 shows that the position does not spill into the neighbouring field.
  for (const Case& c : cases) items.emplace_back(3, SaveFormat::EncodePosition01(c.position));
  ConveyorBuffer buf(items);
  ASSERT_EQ(buf.conveyor->items()->size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ConveyorItem* stored = buf.conveyor->items()->Get(static_cast<flatbuffers::uoffset_t>(i));
    EXPECT_EQ(stored->position01(), cases[i].stored) << "position " << cases[i].position;
    EXPECT_EQ(stored->type_index(), 3);
    float decoded = SaveFormat::DecodePosition01(stored->position01());
    EXPECT_FLOAT_EQ(decoded, cases[i].stored / 65535.0f);
    // Only positions within range can come back; the clamped ones cannot, and NaN fails both
    // comparisons and is skipped as well. Rounding loses at most half a step, 0.5 / 65535 or about
    // 0.0000076.
    if (cases[i].position >= 0.0f && cases[i].position <= 1.0f) {
      EXPECT_NEAR(decoded, cases[i].position, 0.5f / 65535.0f);
    }
  }
}

// A one-object save whose object carries `rot` (or none), as a reader sees it.
struct ObjectBuffer {
  // Holds the bytes behind `obj`, which is a view into this buffer and not a copy.
  flatbuffers::FlatBufferBuilder fbb;
  const FabrikonSave::GeomObj* obj = nullptr;

  // A null `rot` or `pos` leaves that field out of the table, which is how the tests get an object
  // with an absent field. `highlight` is handed to the builder each time, but the builder drops it
  // when it equals the default 0.
  explicit ObjectBuffer(const Rot* rot, const Vec3* pos = nullptr, float highlight = 0.0f) {
    FabrikonSave::GeomObjBuilder b(fbb);
    b.add_type(FabrikonSave::ObjType::Constructor);
    if (pos) b.add_pos(pos);
    if (rot) b.add_rot(rot);
    b.add_highlight(highlight);
    // Between the creation of `b` and Finish() nothing else may be built in `fbb`, because
    // FlatBuffers does not allow nested construction. The structs are no exception: add_pos and
    // add_rot copy them inline into the open table.
    std::vector<flatbuffers::Offset<FabrikonSave::GeomObj>> objs{b.Finish()};
    auto world = FabrikonSave::CreateWorldDirect(fbb, &objs);
    FabrikonSave::FinishSaveBuffer(fbb, FabrikonSave::CreateSave(fbb, 0, world));
    obj = FabrikonSave::GetSave(fbb.GetBufferPointer())->world()->geometry_objects()->Get(0);
  }
};

// Compares component by component, so q and -q count as different although they are the same
// rotation. A caller that cares only about the orientation must align the signs first.
void ExpectQuat(const Quaternion& got, const Quaternion& want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
}

// Mind the two orders: the Quaternion constructor takes w first, while Rot stores x, y, z, w.
// Quaternion(0.5, 0.5, -0.5, 0.5) therefore becomes 5000, -5000, 5000, 5000.
TEST(SaveEncoding, RotStoresComponentsTimesTenThousand) {
  struct Case {
    Quaternion q;  // w, x, y, z
    int16_t x, y, z, w;
  };
  // A turn of 90 degrees about y has y = w = sin 45° = 0.70711, stored as 7071. A component of
  // 1.0004 would scale to 10004 and is held at 10000. The sign is kept: -1 for w is stored as
  // -10000 and not flipped to the equal rotation with w = 1.
  const Case cases[] = {
      {Quaternion(1, 0, 0, 0), 0, 0, 0, 10000},
      {Quaternion(0.5f, 0.5f, -0.5f, 0.5f), 5000, -5000, 5000, 5000},
      {Quaternion(-1, 0, 0, 0), 0, 0, 0, -10000},
      {Quaternion(0, 0, -1, 0), 0, -10000, 0, 0},
      {engine::Euler(0, 90, 0), 0, 7071, 0, 7071},
      // Components just past unit length (sums of rounding) stay within the stored range.
      {Quaternion(1.0004f, 0, 0, -1.0004f), 0, 0, -10000, 10000},
  };
  SFSave save;
  for (const Case& c : cases) {
    Rot r = save.CreateRot(c.q);
    ObjectBuffer buf(&r);
    const Rot* stored = buf.obj->rot();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->x(), c.x);
    EXPECT_EQ(stored->y(), c.y);
    EXPECT_EQ(stored->z(), c.z);
    EXPECT_EQ(stored->w(), c.w);
  }
}

// Decoding scales the four integers to unit length instead of just dividing by 10000, since
// rounding leaves stored rotations slightly off it. An absent field and four zeros have no
// direction to scale, so both give the identity.
TEST(SaveEncoding, RotDecodesNormalised) {
  struct Case {
    const char* what;
    std::optional<Rot> stored;
    Quaternion want;
  };
  // In the short case (0, 0, 3, -4) has length 5, which gives z = 0.6 and w = -0.8. The last case
  // shows that even a single unit in y decodes to a full half turn about y.
  const Case cases[] = {
      {"identity", Rot(0, 0, 0, 10000), engine::QUATERNION_IDENTITY},
      {"absent", std::nullopt, engine::QUATERNION_IDENTITY},
      // No writer stores it; its zero quaternion would collapse the pose.
      {"all zero", Rot(0, 0, 0, 0), engine::QUATERNION_IDENTITY},
      {"halves", Rot(5000, -5000, 5000, 5000), Quaternion(0.5f, 0.5f, -0.5f, 0.5f)},
      {"short of unit length", Rot(0, 0, 3, -4), Quaternion(-0.8f, 0, 0, 0.6f)},
      {"one unit", Rot(0, 1, 0, 0), Quaternion(0, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty optional becomes a null pointer, so the table has no rot field, its accessor
    // returns null and Decode has to cope with that.
    ObjectBuffer buf(c.stored ? &*c.stored : nullptr);
    ExpectQuat(SFLoad::Decode(buf.obj->rot()), c.want);
  }
}

TEST(SaveEncoding, RotRoundTripKeepsOrientation) {
  // A fixed seed gives the same 200 rotations on every run, so a failing index can be reproduced.
  engine::Random::InitState(7);
  SFSave save;
  for (int i = 0; i < 200; ++i) {
    Quaternion q = engine::Random::rotationUniform();
    Rot r = save.CreateRot(q);
    ObjectBuffer buf(&r);
    Quaternion back = SFLoad::Decode(buf.obj->rot());
    // Same rotation up to sign, within the 1e-4 step of the encoding.
    if (glm::dot(back, q) < 0.0f) back = -back;
    SCOPED_TRACE(i);
    // Rounding shifts a component by up to half a step, 0.00005, and normalising moves it a little
    // more, so a whole step is allowed. The length has a much tighter bound because Decode
    // normalises after the rounding.
    ExpectQuat(back, q, 1e-4f);
    EXPECT_NEAR(glm::length(back), 1.0f, 1e-6f);
  }
}

TEST(SaveEncoding, Vec3AsStoredAndZeroWhenAbsent) {
  SFSave save;
  // Positions are stored as plain floats with no scaling, so the comparison is exact and even 1e-7
  // must survive.
  Vec3 p = save.CreateVec3(Vector3(1.25f, -3.5f, 1e-7f));
  ObjectBuffer with(nullptr, &p);
  Vector3 v = SFLoad::Decode(with.obj->pos());
  EXPECT_EQ(v, Vector3(1.25f, -3.5f, 1e-7f));
  // Without a pos field the accessor returns null, and Decode turns that into the zero vector.
  ObjectBuffer without(nullptr);
  EXPECT_EQ(without.obj->pos(), nullptr);
  EXPECT_EQ(SFLoad::Decode(without.obj->pos()), engine::ZERO3);
}

// Whether the buffer holds the field at all (generated tables hide their base).
template <class T>
bool Stored(const T* table, flatbuffers::voffset_t field) {
  // An accessor returns the default for an absent field, so it cannot tell absent from stored; the
  // vtable entry can. The cast works because generated tables add no data members to
  // flatbuffers::Table.
  return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

TEST(SaveEncoding, DefaultScalarsAreAbsentAndReadBackAsDefault) {
  // Highlight is added with its default value 0 and dropped by the builder, while progress, flags
  // and pole_segments are never added. Scalars then read as 0, but an absent vector reads as a
  // null pointer that must be checked before use.
  ObjectBuffer buf(nullptr, nullptr, 0.0f);
  EXPECT_FALSE(Stored(buf.obj, FabrikonSave::GeomObj::VT_HIGHLIGHT));
  EXPECT_FALSE(Stored(buf.obj, FabrikonSave::GeomObj::VT_PROGRESS));
  EXPECT_EQ(buf.obj->highlight(), 0.0f);
  EXPECT_EQ(buf.obj->flags(), 0);
  EXPECT_EQ(buf.obj->pole_segments(), nullptr);
  // Minus infinity differs from the default, so it takes up a slot and must come back unchanged.
  ObjectBuffer lit(nullptr, nullptr, -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(Stored(lit.obj, FabrikonSave::GeomObj::VT_HIGHLIGHT));
  EXPECT_EQ(lit.obj->highlight(), -std::numeric_limits<float>::infinity());
}

TEST(SaveFraming, RootOffsetThenIdentifierThenBuffer) {
  // Bytes 0 to 3 hold the offset of the root table, counted from the start of the buffer, and
  // bytes 4 to 7 the identifier. Both reads below need the 8 bytes asserted first. A size prefix
  // would push each of them back by 4 bytes.
  ObjectBuffer buf(nullptr);
  const uint8_t* bytes = buf.fbb.GetBufferPointer();
  ASSERT_GE(buf.fbb.GetSize(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 4, 4), "Fabr");
  uint32_t root = FieldAt<uint32_t>(bytes, 0);
  EXPECT_EQ(reinterpret_cast<const FabrikonSave::Save*>(bytes + root), FabrikonSave::GetSave(bytes))
      << "no size prefix: the root offset is the first word";
  EXPECT_TRUE(FabrikonSave::SaveBufferHasIdentifier(bytes));
}

TEST(SaveFraming, EmptyWorldStillStoresItsThreeVectors) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<FabrikonSave::GeomObj>> objs;
  std::vector<flatbuffers::Offset<FabrikonSave::Conveyor>> convs;
  std::vector<flatbuffers::Offset<FabrikonSave::FloatingItem>> floats;
  // A pointer to an empty vector stores a vector of length 0, whereas a null pointer would leave
  // the field out. Readers of such a world get non-null vectors and can loop over them directly.
  auto world = FabrikonSave::CreateWorldDirect(fbb, &objs, &convs, &floats);
  FabrikonSave::FinishSaveBuffer(fbb, FabrikonSave::CreateSave(fbb, 0, world));
  const FabrikonSave::World* w = FabrikonSave::GetSave(fbb.GetBufferPointer())->world();
  ASSERT_NE(w->geometry_objects(), nullptr);
  ASSERT_NE(w->conveyors(), nullptr);
  ASSERT_NE(w->floating_items(), nullptr);
  // The sizes are unsigned, so their sum is 0 only if all three are.
  EXPECT_EQ(w->geometry_objects()->size() + w->conveyors()->size() + w->floating_items()->size(), 0u);
}

// The recipe folder is a global setting, so each test's change to it is undone in TearDown, or
// later tests in the same process would look up recipes in the wrong folder.
class RecipeReferences : public fabtest::EngineTest {
 protected:
  void TearDown() override {
    CatalogueFolders::recipes = "FabrikonRecipes";
    EngineTest::TearDown();
  }
};

TEST_F(RecipeReferences, StoredAsIdsAndResolvedThroughTheCatalogue) {
  // The folder is switched before SetupRecipes so that the ids below resolve against the test
  // recipes.
  CatalogueFolders::recipes = "CoreTest/Recipes";
  SFLoad load;
  load.SetupRecipes();
  // Goes both ways for each id, from id to recipe and back, so a recipe filed under a wrong id is
  // noticed.
  for (int32_t id = 1; id <= 7; ++id) {
    Recipe* r = load.GetRecipe(id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(SFSave::ToInt(r), id);
  }
  EXPECT_TRUE(load.GetRecipe(3)->ignoreRecipe) << "ignored recipes still resolve";
  // 0 stands for no recipe in both directions: GetRecipe(0) gives null and ToInt(nullptr) gives 0.
  // An unknown id also gives null, so callers have to handle null for any id read from a file.
  EXPECT_EQ(load.GetRecipe(0), nullptr);
  EXPECT_EQ(load.GetRecipe(99), nullptr) << "an id the content no longer has";
  EXPECT_EQ(SFSave::ToInt(nullptr), 0);
}

// --- a whole save read by flatc from the schema ---

class FlatcDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // The folder is emptied first in case an earlier process with the same id left files behind.
    dir_ = fs::temp_directory_path() / ("fabrikon-save-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, so a failed clean-up
    // does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes the buffer, runs flatc on it and parses its JSON.
  nlohmann::json Decode(const flatbuffers::FlatBufferBuilder& fbb) {
    fs::path bin = dir_ / "game.save";
    {
      // The inner scope closes the stream, which flushes the bytes to disk before flatc opens the
      // file.
      std::ofstream out(bin, std::ios::binary);
      out.write(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
    }
    // flatc names its output after the input, so game.save becomes game.json in the -o folder.
    // What follows `--` is read as binary data, and what precedes it as schema. The quotes let the
    // paths contain spaces.
    std::string cmd = std::string("'") + FAB_FLATC + "' --json --strict-json --raw-binary -o '" +
                      dir_.string() + "' '" + FAB_SAVE_SCHEMA + "' -- '" + bin.string() + "' 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    std::ifstream in(dir_ / "game.json");
    EXPECT_TRUE(in.good()) << "flatc wrote no JSON";
    // With exceptions turned off a parse error yields a discarded value, which the caller must
    // test for before it looks up any key.
    return nlohmann::json::parse(in, nullptr, false);
  }

  fs::path dir_;
};

TEST_F(FlatcDecode, WholeSaveReadsBackWithItsNamesAndValues) {
  using namespace FabrikonSave;
  flatbuffers::FlatBufferBuilder fbb;
  // Used only to convert vectors and rotations; the save itself is built in `fbb`.
  SFSave enc;

  std::vector<PoleSegment> segments{PoleSegment::Connectors, PoleSegment::Empty, PoleSegment::Connectors};
  std::vector<int32_t> inputs{2, 0, 1};
  // The string and both vectors are finished before GeomObjBuilder opens its table, because
  // nothing with its own offset can be built while a table is open. As a shared string, "Level2"
  // is stored once and used again for the player's scene below.
  auto text = fbb.CreateSharedString("Level2");
  auto segs = fbb.CreateVector(segments);
  auto ins = fbb.CreateVector(inputs);
  GeomObjBuilder gb(fbb);
  gb.add_type(ObjType::Assembler);
  Vec3 pos = enc.CreateVec3(Vector3(1.5f, 2.0f, -0.25f));
  gb.add_pos(&pos);
  Rot rot = enc.CreateRot(Quaternion(0.5f, 0.5f, -0.5f, 0.5f));
  gb.add_rot(&rot);
  // 0.75, like most floats here, is an exact binary fraction, so the JSON numbers can be compared
  // with ==.
  gb.add_progress(0.75f);
  gb.add_working_on_recipe(4012);
  gb.add_pole_segments(segs);
  gb.add_selected_recipe_or_id(4011);
  gb.add_current_inputs(ins);
  gb.add_flags(1);
  gb.add_input_info(2);
  gb.add_output_info(3);
  gb.add_highlight(0.5f);
  gb.add_text(text);
  std::vector<flatbuffers::Offset<GeomObj>> objs{gb.Finish()};

  std::vector<ConveyorItem> items{ConveyorItem(1, SaveFormat::EncodePosition01(0.1f)),
                                  ConveyorItem(2, SaveFormat::EncodePosition01(0.5f))};
  // Source object 1 is stored, but the target index 0 equals the field's default and is left out,
  // which the JSON check relies on.
  std::vector<flatbuffers::Offset<Conveyor>> convs{CreateConveyorDirect(fbb, 1, 0, 0, 0, &items)};

  Vec3 fpos(0.5f, 1.0f, 2.0f);
  Vec3 fvel(0.0f, -1.5f, 0.25f);
  std::vector<flatbuffers::Offset<FloatingItem>> floats{CreateFloatingItem(fbb, &fpos, 2, &fvel)};

  auto world = CreateWorldDirect(fbb, &objs, &convs, &floats);
  Vec3 ppos(3.0f, 0.0f, -4.0f);
  // The string is an argument, so it is complete before CreatePlayer opens the player's table.
  auto player = CreatePlayer(fbb, &ppos, fbb.CreateSharedString("Level2"));
  std::vector<int32_t> ids{101, 205};
  auto idv = fbb.CreateVector(ids);
  auto title = fbb.CreateSharedString("2 of 5 goals");
  FinishSaveBuffer(fbb, CreateSave(fbb, idv, world, player, title, 6));

  nlohmann::json j = Decode(fbb);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["item_descriptions"], nlohmann::json({101, 205}));
  EXPECT_EQ(j["title"], "2 of 5 goals");
  EXPECT_EQ(j["tutorial_progress"], 6);
  EXPECT_EQ(j["player"]["position"], nlohmann::json({{"x", 3.0}, {"y", 0.0}, {"z", -4.0}}));
  EXPECT_EQ(j["player"]["scene"], "Level2");

  const nlohmann::json& o = j["world"]["geometry_objects"][0];
  EXPECT_EQ(o["type"], "Assembler");
  EXPECT_EQ(o["pos"], nlohmann::json({{"x", 1.5}, {"y", 2.0}, {"z", -0.25}}));
  // Rotation components stay scaled integers in the JSON, since the schema knows nothing of the
  // factor 10000.
  EXPECT_EQ(o["rot"], nlohmann::json({{"x", 5000}, {"y", -5000}, {"z", 5000}, {"w", 5000}}));
  EXPECT_EQ(o["progress"], 0.75);
  EXPECT_EQ(o["working_on_recipe"], 4012);
  // flatc prints enum values by the names in the schema, so this checks names as well as numbers.
  EXPECT_EQ(o["pole_segments"], nlohmann::json({"Connectors", "Empty", "Connectors"}));
  EXPECT_EQ(o["selected_recipe_or_id"], 4011);
  EXPECT_EQ(o["current_inputs"], nlohmann::json({2, 0, 1}));
  EXPECT_EQ(o["flags"], 1);
  EXPECT_EQ(o["input_info"], 2);
  EXPECT_EQ(o["output_info"], 3);
  EXPECT_EQ(o["text"], "Level2");
  EXPECT_EQ(o["highlight"], 0.5);
  // Neither field was set above, and flatc prints only what the buffer holds.
  EXPECT_FALSE(o.contains("total"));
  EXPECT_FALSE(o.contains("linked"));

  const nlohmann::json& c = j["world"]["conveyors"][0];
  EXPECT_EQ(c["source_gobj"], 1);
  EXPECT_FALSE(c.contains("target_gobj")) << "an unattached end stores nothing";
  // The positions are the encoded 0.1 and 0.5: 0.1 * 65535 = 6553.5 becomes 6554, and 32767.5
  // becomes 32768.
  EXPECT_EQ(c["items"], nlohmann::json::parse(R"([{"type_index":1,"position01":6554},
                                                  {"type_index":2,"position01":32768}])"));

  const nlohmann::json& f = j["world"]["floating_items"][0];
  EXPECT_EQ(f["type_index"], 2);
  EXPECT_EQ(f["pos"], nlohmann::json({{"x", 0.5}, {"y", 1.0}, {"z", 2.0}}));
  EXPECT_EQ(f["velocity"], nlohmann::json({{"x", 0.0}, {"y", -1.5}, {"z", 0.25}}));
  EXPECT_EQ(f.size(), 3u) << "the retired slot has no field";
}

}  // namespace
}  // namespace fab
