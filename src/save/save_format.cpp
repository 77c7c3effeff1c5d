/*
 * Converts conveyor positions and rotations to the 16-bit integers of the save file, clamping
 * before the narrowing cast, and turns stored rotations back into unit quaternions.
 */
#include "save/save_format.h"

namespace fab {

uint16_t SaveFormat::EncodePosition01(float position01) {
  // For example, 0.5 gives 32767.5, which rounds to the even 32768.
  return static_cast<uint16_t>(engine::RoundHalfEven(engine::Clamp01(position01) * POSITION01_SCALE));
}

namespace {
int16_t EncodeRotComponent(float c) {
  return static_cast<int16_t>(engine::Clamp(engine::RoundHalfEven(c * SaveFormat::ROT_SCALE), -10000, 10000));
}
}  // namespace

FabrikonSave::Rot SaveFormat::EncodeRot(const engine::Quaternion& q) {
  return FabrikonSave::Rot(EncodeRotComponent(q.x), EncodeRotComponent(q.y), EncodeRotComponent(q.z),
                           EncodeRotComponent(q.w));
}

engine::Quaternion SaveFormat::DecodeRot(const FabrikonSave::Rot* stored) {
  if (!stored) return engine::QUATERNION_IDENTITY;
  // Normalising also removes the factor 10000, so no division by ROT_SCALE is needed.
  engine::Vector4 v = engine::Normalize(engine::Vector4(stored->x(), stored->y(), stored->z(), stored->w()));
  if (v == engine::Vector4(0.0f)) return engine::QUATERNION_IDENTITY;
  return engine::Quaternion(v.w, v.x, v.y, v.z);
}

}  // namespace fab
