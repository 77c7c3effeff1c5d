// The save file's value encodings, shared by the writer and the reader: positions along a conveyor as
// 16-bit fractions, rotations as 16-bit quaternion components, vectors as stored. The schema itself is
// fabrikon_save.fbs (generated accessors in save/fabrikon_save_generated.h).
#pragma once

#include <cstdint>

#include "engine/math.h"
#include "save/fabrikon_save_generated.h"

namespace fab {

struct SaveFormat {
  static constexpr float POSITION01_SCALE = 65535.0f;
  static constexpr float ROT_SCALE = 10000.0f;

  // Clamped to 0..1, times 65535, halves to even.
  static uint16_t EncodePosition01(float position01);
  static float DecodePosition01(uint16_t stored) { return stored / POSITION01_SCALE; }

  // Each component times 10000, halves to even, kept within -10000..10000.
  static FabrikonSave::Rot EncodeRot(const engine::Quaternion& q);
  // Normalised; absent gives the identity, and so does an all-zero Rot, which no writer stores and whose
  // zero quaternion would collapse the pose.
  static engine::Quaternion DecodeRot(const FabrikonSave::Rot* stored);

  static FabrikonSave::Vec3 EncodeVec3(const engine::Vector3& v) { return FabrikonSave::Vec3(v.x, v.y, v.z); }
  // Absent gives the zero vector.
  static engine::Vector3 DecodeVec3(const FabrikonSave::Vec3* stored) {
    return stored ? engine::Vector3(stored->x(), stored->y(), stored->z()) : engine::ZERO3;
  }
};

}  // namespace fab
